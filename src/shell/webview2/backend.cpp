#include <atomic>
#include <filesystem>

#include "platform/paths.hpp"
#include "platform/quit_signals.hpp"
#include "platform/windows_errors.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/application.hpp"
#include "shell/webview2/dpi.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/startup.hpp"

namespace zafro::shell::webview2 {
namespace {

// A windowed program has no standard error a user sees: the dialog first, then the usual fatal end.
[[noreturn]] void fail_with(HWND owner, const StartupError& error) {
    show_failure(owner, failure_notice(error));
    fatal_setup_error(error.description);
}

}  // namespace
}  // namespace zafro::shell::webview2

namespace zafro::shell::backend {

std::expected<void, std::string> run(ShellParts& parts, const ShellConfig& config) {
    using namespace webview2;
    // Already per-monitor aware through the manifest; this covers an executable without it.
    dpi::make_process_aware();
    // Single-threaded apartment: the web view, the item dialogs and the shell's folder views need it.
    if (const HRESULT started = OleInitialize(nullptr); FAILED(started))
        fail_with(nullptr, {StartupFailure::other,
                            "cannot initialise COM (" + platform::error_code_text(started) + ")"});

    // Everything the window needs is checked before it exists: a failure shows its dialog alone.
    auto folder = platform::executable_dir();
    if (!folder) fail_with(nullptr, {StartupFailure::other, folder.error()});
    const auto sidecar = std::filesystem::path(config.sidecar).filename().wstring() +
                         std::filesystem::path(platform::executable_suffix()).wstring();
    if (auto found = check_sidecar(*folder, sidecar); !found) fail_with(nullptr, found.error());
    auto loader = load_loader(*folder);
    if (!loader) fail_with(nullptr, loader.error());
    if (auto checked = check_runtime(*loader); !checked) fail_with(nullptr, checked.error());
    if (auto prepared = prepare_data_folder(user_data_folder(config.identity.identifier)); !prepared)
        fail_with(nullptr, prepared.error());

    auto app = Application::create(parts, config, loader_environment_factory(*loader),
                                   [](HWND window, const std::string& description, HRESULT code) {
                                       fail_with(window, {failure_of(code), description});
                                   });
    if (!app) fail_with(nullptr, {StartupFailure::window, app.error()});

    AppContext& context = (*app)->context();
    (*app)->on_session_end([&parts, &context] { quit_process(parts, context, 0); });
    // A console's Ctrl+C, close, log-off or shut-down (when we have one) closes the window without asking.
    static std::atomic<int> status{0};
    platform::on_quit_signal([window = app->get()](int type) {
        status = 128 + type;
        window->close_now();
        Sleep(INFINITE);  // the UI thread ends the process
    });

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The window is gone; the clean-up is bounded, so a stuck task cannot hold the exit back.
    quit_process(parts, context, status);
}

}  // namespace zafro::shell::backend
