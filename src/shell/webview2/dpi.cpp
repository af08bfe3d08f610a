/*
 * Sets the process's DPI awareness, reads a window's DPI and sizes window frames for it. Each
 * function looks up the newer user32 entry by name and takes an older call when the entry is
 * absent or, for the two window functions, fails.
 */
#include "shell/webview2/dpi.hpp"

namespace zafro::shell::webview2::dpi {
namespace {

template <class Function>
Function user32_entry(const char* name) {
    // user32 is only looked up, not loaded, so there is no module reference to free.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                  : nullptr;
}

}  // namespace

void make_process_aware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static const auto set_context = user32_entry<SetContext>("SetProcessDpiAwarenessContext");
    if (set_context) {
        set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        return;
    }
    using SetAware = BOOL(WINAPI*)();
    if (const auto set_aware = user32_entry<SetAware>("SetProcessDPIAware")) set_aware();
}

UINT of_window(HWND window) {
    using ForWindow = UINT(WINAPI*)(HWND);
    // A static: the lookup happens once, and a null result is remembered too.
    static const auto for_window = user32_entry<ForWindow>("GetDpiForWindow");
    UINT dpi = for_window ? for_window(window) : 0;
    if (dpi == 0) {
        if (HDC screen = GetDC(nullptr)) {
            dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
            ReleaseDC(nullptr, screen);
        }
    }
    // Callers can divide by the result, which is never 0.
    return dpi ? dpi : 96;
}

void adjust_rect(RECT& rect, DWORD style, DWORD extended_style, UINT dpi) {
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust_for_dpi = user32_entry<AdjustForDpi>("AdjustWindowRectExForDpi");
    if (!adjust_for_dpi || !adjust_for_dpi(&rect, style, FALSE, extended_style, dpi))
        AdjustWindowRectEx(&rect, style, FALSE, extended_style);
}

}  // namespace zafro::shell::webview2::dpi
