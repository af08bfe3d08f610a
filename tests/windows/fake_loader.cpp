// WebView2Loader.dll for the product under test: the fake runtime behind the loader's three entries, so
// zafro-gif.exe itself meets each start-up case. Told what to do by ZAFRO_FAKE_WEBVIEW2 in its environment,
// ';'-separated: "version=TEXT" (empty: no runtime), "fail=STEP:HRESULT" (environment-call, environment,
// controller, script, navigate; hexadecimal), "fail=window:ERROR" (the main window's creation refused with
// that Win32 error, hexadecimal), "log=PATH" (each navigation written there, one a line).

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fake_webview2.hpp"
#include "platform/windows_text.hpp"

namespace {

namespace fake = zafro::tests::fake_webview2;

std::wstring log_path;
DWORD window_error = 0;

// Refuses the creation of the product's main window, as the system does when it is out of resources: the
// product's own CreateWindowExW returns null with this error.
LRESULT CALLBACK refuse_main_window(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        wchar_t type[64] = {};
        GetClassNameW(reinterpret_cast<HWND>(wparam), type, 64);
        if (std::wstring_view(type) == L"ZafroGifWindow") {
            SetLastError(window_error);
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void configure() {
    static bool done = false;
    if (done) return;
    done = true;
    fake::reset();
    wchar_t buffer[4096] = {};
    const DWORD length = GetEnvironmentVariableW(L"ZAFRO_FAKE_WEBVIEW2", buffer, 4096);
    const std::wstring settings(buffer, length < 4096 ? length : 0);
    for (std::size_t at = 0; at <= settings.size();) {
        auto end = settings.find(L';', at);
        if (end == std::wstring::npos) end = settings.size();
        const std::wstring item = settings.substr(at, end - at);
        at = end + 1;
        const auto equals = item.find(L'=');
        if (equals == std::wstring::npos) continue;
        const std::wstring name = item.substr(0, equals), value = item.substr(equals + 1);
        if (name == L"version") {
            fake::set_version(value);
        } else if (name == L"log") {
            log_path = value;
        } else if (name == L"fail") {
            const auto colon = value.find(L':');
            const std::wstring step = value.substr(0, colon);
            const long code = colon == std::wstring::npos
                                  ? E_FAIL
                                  : static_cast<long>(std::wcstoul(value.c_str() + colon + 1, nullptr, 16));
            // The product asks for the runtime's version on its UI thread, before it makes its window.
            if (step == L"window") {
                window_error = static_cast<DWORD>(code);
                SetWindowsHookExW(WH_CBT, &refuse_main_window, nullptr, GetCurrentThreadId());
                continue;
            }
            const std::pair<const wchar_t*, fake::Step> steps[] = {
                {L"environment-call", fake::Step::environment_call},
                {L"environment", fake::Step::environment},
                {L"controller", fake::Step::controller},
                {L"script", fake::Step::script},
                {L"navigate", fake::Step::navigate}};
            for (const auto& [known, which] : steps)
                if (step == known) fake::fail_at(which, code);
        }
    }
}

// Navigations are seen from the message loop: a timer writes whatever was recorded since.
void CALLBACK write_log(HWND, UINT, UINT_PTR, DWORD) {
    static std::size_t written = 0;
    const auto& navigations = fake::recorded().navigations;
    if (log_path.empty() || written == navigations.size()) return;
    std::ofstream log(std::filesystem::path(log_path), std::ios::app | std::ios::binary);
    for (; written < navigations.size(); ++written) log << "navigate " << navigations[written] << "\n";
    if (fake::recorded().navigated_early) log << "navigated before the script was added\n";
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, void*, void* handler) {
    configure();
    SetTimer(nullptr, 0, 100, &write_log);
    return fake::create_environment(user_data_folder, handler);
}

extern "C" __declspec(dllexport) HRESULT
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    configure();
    return fake::available_version(folder, version);
}

extern "C" __declspec(dllexport) HRESULT CompareBrowserVersions(PCWSTR first, PCWSTR second, int* order) {
    configure();
    return fake::compare_versions(first, second, order);
}
