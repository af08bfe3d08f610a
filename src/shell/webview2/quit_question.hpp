#pragma once
// The question a close during an export asks, on the window it would close.

#include <windows.h>

namespace zafro::shell::webview2 {

// Task dialog (comctl32 6, looked up at run time) with "Quitter" and "Continuer l’exportation" (the
// default), else a message box with Yes and No. Modal on `owner`; its own loop keeps the window's other
// messages flowing. True: quit.
bool ask_to_quit(HWND owner);

// The task dialog's button ids.
inline constexpr int quit_button = 100;
inline constexpr int keep_button = 101;

}  // namespace zafro::shell::webview2
