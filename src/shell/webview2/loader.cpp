/*
 * Loads the WebView2 loader DLL, checks the installed runtime against the minimum version and
 * wraps environment creation in a callable. load_loader comes first, since the other two call
 * through the entries it found. Each failed check becomes a StartupError whose kind separates a
 * missing loader, a missing runtime and an outdated one, with the error code in the text where a
 * call supplied one.
 */
#include "shell/webview2/loader.hpp"

#include "platform/windows_errors.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"

namespace zafro::shell::webview2 {
namespace {

template <class Function>
Function entry(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string with_code(const std::string& text, HRESULT code) {
    return text + " (" + platform::error_code_text(code) + ")";
}

}  // namespace

std::expected<LoaderEntries, StartupError> load_loader(const std::filesystem::path& folder) {
    // By full path: a DLL of that name elsewhere on the search path is never picked up.
    const std::wstring path = platform::long_path((folder / L"WebView2Loader.dll").wstring());
    // This flag needs an absolute path and makes the DLL's own dependencies resolve from its
    // folder. The module is not freed, so the entries remain callable for the life of the process.
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr)
        return std::unexpected(StartupError{StartupFailure::loader_missing,
                                            with_code("cannot load WebView2Loader.dll beside the executable",
                                                      HRESULT_FROM_WIN32(GetLastError()))});
    LoaderEntries entries;
    entries.create = entry<LoaderEntries::Create>(loader, "CreateCoreWebView2EnvironmentWithOptions");
    entries.version = entry<LoaderEntries::Version>(loader, "GetAvailableCoreWebView2BrowserVersionString");
    entries.compare = entry<LoaderEntries::Compare>(loader, "CompareBrowserVersions");
    // All three or none: a caller that gets entries need not test them for null.
    if (!entries.create || !entries.version || !entries.compare)
        return std::unexpected(StartupError{
            StartupFailure::loader_missing,
            with_code("WebView2Loader.dll lacks an entry point", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND))});
    return entries;
}

std::expected<void, StartupError> check_runtime(const LoaderEntries& loader) {
    LPWSTR version = nullptr;
    const HRESULT found = loader.version(nullptr, &version);
    // Takes and frees the string before any return; a null version becomes an empty one.
    const std::wstring installed = take_co_string(version);
    // No runtime: a failure, or success with no version (as the documentation allows).
    if (FAILED(found) || installed.empty())
        return std::unexpected(
            StartupError{StartupFailure::runtime_missing,
                         with_code("no WebView2 runtime is installed",
                                   FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))});
    int order = 0;
    const HRESULT compared = loader.compare(installed.c_str(), minimum_runtime_version, &order);
    if (FAILED(compared))
        return std::unexpected(StartupError{
            StartupFailure::other,
            with_code("cannot compare the WebView2 runtime version " + platform::utf8_from_wide(installed),
                      compared)});
    // The order is negative when the installed version is the older one; an equal or newer runtime
    // passes.
    if (order < 0)
        return std::unexpected(StartupError{StartupFailure::runtime_outdated,
                                            "the WebView2 runtime " + platform::utf8_from_wide(installed) +
                                                " is older than " +
                                                platform::utf8_from_wide(minimum_runtime_version)});
    return {};
}

EnvironmentFactory loader_environment_factory(const LoaderEntries& loader) {
    // Captures the function pointer by value, so the factory may outlive the LoaderEntries it was
    // made from.
    return [create = loader.create](
               const std::wstring& user_data_folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
        // The first null selects the installed runtime, the same one check_runtime asked about. An
        // empty folder is passed as null, which leaves the choice of the user data folder to
        // WebView2.
        return create(nullptr, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), nullptr, done);
    };
}

}  // namespace zafro::shell::webview2
