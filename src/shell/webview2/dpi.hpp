#pragma once
// The per-monitor DPI functions of Windows 10 1607/1703, looked up at run time so that the executable still
// loads on older systems, with the older system-wide forms as fallbacks.

#include <windows.h>

namespace zafro::shell::webview2::dpi {

// Per-monitor (v2) aware when the manifest did not make it so already; system aware on older systems.
void make_process_aware();
// The window's DPI; the screen's where the system has no per-window one; 96 when neither answers.
UINT of_window(HWND window);
// AdjustWindowRectEx for that DPI (the system's own scaling of the frame before 1607).
void adjust_rect(RECT& rect, DWORD style, DWORD extended_style, UINT dpi);

}  // namespace zafro::shell::webview2::dpi
