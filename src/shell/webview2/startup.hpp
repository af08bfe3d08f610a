#pragma once
// The start-up failures a user can act on, each told in one French task dialog before the process ends,
// and the checks made before the window: the sidecar beside us, the loader, the runtime's version, the
// web view's data folder.

#include <expected>
#include <filesystem>
#include <string>

#include "shell/webview2/sdk.hpp"

namespace zafro::shell::webview2 {

enum class StartupFailure {
    runtime_missing,
    runtime_outdated,
    loader_missing,
    data_folder,
    sidecar_missing,
    window,
    web_view_failing,  // the web view failed again and again after start
    other,
};

struct StartupError {
    StartupFailure kind = StartupFailure::other;
    std::string description;  // technical, with the code: goes to standard error and the details
};

struct FailureNotice {
    std::wstring heading;  // the task dialog's main instruction
    std::wstring content;  // may hold links as <a href="URL">text</a>
    std::wstring details;  // the expanded information: the technical cause and its code
};

// The web-message objects of drops (postMessageWithAdditionalObjects, ICoreWebView2File) came with SDK
// 1.0.1774.30, which needs this runtime; every other interface we use is older.
inline constexpr wchar_t minimum_runtime_version[] = L"113.0.1774.30";
inline constexpr wchar_t runtime_download_url[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

FailureNotice failure_notice(const StartupError& error);
// The message box's text when the task dialog is not there: the same words, links as plain URLs.
std::wstring plain_text(const FailureNotice& notice);
// Task dialog (comctl32 6, looked up at run time) or message box; `owner` may be null. Returns once closed.
void show_failure(HWND owner, const FailureNotice& notice);

// A failure of the web view's creation, by its code.
StartupFailure failure_of(HRESULT code);

// Errors: `name` (with the executable suffix) is not a file in `folder`.
std::expected<void, StartupError> check_sidecar(const std::filesystem::path& folder,
                                                const std::wstring& name);

// The folder is made if needed and a file can be created in it. Errors: data_folder.
std::expected<void, StartupError> prepare_data_folder(const std::wstring& folder);

}  // namespace zafro::shell::webview2
