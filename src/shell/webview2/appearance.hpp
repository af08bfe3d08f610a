#pragma once
// The window's look before and around the page: the system's light or dark mode, the title bar drawn to
// match (DWM), and the page's own background behind it, so nothing flashes white while it loads.

#include <string>
#include <vector>

#include "shell/webview2/sdk.hpp"

namespace zafro::shell::webview2 {

// Windows' "default app mode" is dark (AppsUseLightTheme 0); light when unset.
bool system_uses_dark_mode();
// The page's background (--bg of its style sheet) in each mode.
COLORREF page_background(bool dark);
// The title bar dark or light (DwmSetWindowAttribute, looked up at run time; nothing before 1809).
void apply_title_bar(HWND window, bool dark);

// The context-menu items kept in a text field: the editing ones only.
bool kept_in_text_fields(const std::wstring& item_name);

}  // namespace zafro::shell::webview2
