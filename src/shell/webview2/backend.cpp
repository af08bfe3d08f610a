#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include "shell/shell.hpp"
#include "shell/webview2/application.hpp"
#include "shell/webview2/loader.hpp"

namespace zafro::shell::webview2 {
namespace {

constexpr wchar_t missing_title[] = L"ZAFRO GIF";
constexpr wchar_t missing_heading[] = L"Le runtime Microsoft Edge WebView2 est nécessaire";
constexpr wchar_t missing_text[] =
    L"ZAFRO GIF affiche son interface avec Microsoft Edge WebView2, qui n'est pas installé sur cet "
    L"ordinateur.\n\nTéléchargez le « runtime Evergreen » de WebView2 sur "
    L"https://developer.microsoft.com/microsoft-edge/webview2/ puis relancez ZAFRO GIF.";

// comctl32 version 6 (our manifest asks for it) has the task dialog; looked up at run time so a build
// without the manifest still starts and falls back to a message box.
void show_missing_runtime(HWND owner) {
    using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    auto task_dialog = controls ? reinterpret_cast<TaskDialogFunction>(
                                      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                                : nullptr;
    if (task_dialog) {
        TASKDIALOGCONFIG dialog{};
        dialog.cbSize = sizeof dialog;
        dialog.hwndParent = owner;
        dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        dialog.dwCommonButtons = TDCBF_OK_BUTTON;
        dialog.pszWindowTitle = missing_title;
        dialog.pszMainIcon = TD_ERROR_ICON;
        dialog.pszMainInstruction = missing_heading;
        dialog.pszContent = missing_text;
        if (SUCCEEDED(task_dialog(&dialog, nullptr, nullptr, nullptr))) return;
    }
    const std::wstring text = std::wstring(missing_heading) + L".\n\n" + missing_text;
    MessageBoxW(owner, text.c_str(), missing_title, MB_OK | MB_ICONERROR);
}

}  // namespace
}  // namespace zafro::shell::webview2

namespace zafro::shell::backend {

std::expected<void, std::string> run(ShellParts& parts, const ShellConfig& config) {
    using namespace webview2;
    // Already per-monitor aware through the manifest; this covers an executable without it.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // Single-threaded apartment: the web view, the item dialogs and the shell's folder views need it.
    if (FAILED(OleInitialize(nullptr))) return std::unexpected(std::string("cannot initialise COM"));

    auto app = Application::create(parts, config, loader_environment_factory(),
                                   [](HWND window, const std::string& description, HRESULT code) {
                                       if (runtime_missing(code)) show_missing_runtime(window);
                                       fatal_setup_error(description);
                                   });
    if (!app) fatal_setup_error(app.error());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The window is gone; a task still running (an export) must not hold the exit back.
    end_process(0);
}

}  // namespace zafro::shell::backend
