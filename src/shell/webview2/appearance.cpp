/*
 * Reads the system's light or dark setting and applies a given mode to the page background and the
 * title bar, and picks the menu items for text fields.
 */
#include "shell/webview2/appearance.hpp"

namespace zafro::shell::webview2 {

bool system_uses_dark_mode() {
    DWORD light = 1;
    DWORD size = sizeof light;
    // Values of another registry type are refused too, and a failed read counts as light.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

COLORREF page_background(bool dark) {
    return dark ? RGB(0x1c, 0x1c, 0x1e) : RGB(0xf5, 0xf5, 0xf7);
}

void apply_title_bar(HWND window, bool dark) {
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // dwmapi is loaded from the system folder only, and only when asked for.
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwm == nullptr) return;
    auto set =
        reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
    const BOOL value = dark ? TRUE : FALSE;
    // DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 on 1809 to 1909.
    if (set && FAILED(set(window, 20, &value, sizeof value))) set(window, 19, &value, sizeof value);
}

// The comparison is exact, case included.
bool kept_in_text_fields(const std::wstring& item_name) {
    return item_name == L"cut" || item_name == L"copy" || item_name == L"paste" ||
           item_name == L"pasteAndMatchStyle" || item_name == L"selectAll" || item_name == L"undo" ||
           item_name == L"redo";
}

}  // namespace zafro::shell::webview2
