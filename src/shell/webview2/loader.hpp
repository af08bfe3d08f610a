#pragma once
// The SDK's loader, WebView2Loader.dll, shipped beside our executable and loaded from there alone, and the
// runtime version check made with it before the window.

#include <expected>
#include <filesystem>

#include "shell/webview2/application.hpp"
#include "shell/webview2/startup.hpp"

namespace zafro::shell::webview2 {

struct LoaderEntries {
    using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    using Compare = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);
    Create create = nullptr;
    Version version = nullptr;  // GetAvailableCoreWebView2BrowserVersionString
    Compare compare = nullptr;  // CompareBrowserVersions
};

// Errors: loader_missing (no WebView2Loader.dll in `folder`, or one without the three entries).
std::expected<LoaderEntries, StartupError> load_loader(const std::filesystem::path& folder);

// The installed runtime is at least minimum_runtime_version. Errors: runtime_missing, runtime_outdated.
std::expected<void, StartupError> check_runtime(const LoaderEntries& loader);

// Environments made by the loader, with the user-data folder given.
EnvironmentFactory loader_environment_factory(const LoaderEntries& loader);

}  // namespace zafro::shell::webview2
