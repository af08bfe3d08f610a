#include "shell/webview2/loader.hpp"

#include "platform/paths.hpp"

namespace zafro::shell::webview2 {

EnvironmentFactory loader_environment_factory() {
    return [](const std::wstring& user_data_folder,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
        using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
        auto folder = platform::executable_dir();
        if (!folder) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        // By full path: a DLL of that name elsewhere on the search path is never picked up.
        const std::wstring path = (*folder / L"WebView2Loader.dll").wstring();
        HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (loader == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        auto create = reinterpret_cast<Create>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return create(nullptr, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), nullptr, done);
    };
}

bool runtime_missing(HRESULT code) {
    return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           code == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
           code == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

}  // namespace zafro::shell::webview2
