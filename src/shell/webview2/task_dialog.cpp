/*
 * Loads comctl32.dll and looks up TaskDialogIndirect; the library is not released, so the returned
 * pointer stays callable.
 */
#include "shell/webview2/task_dialog.hpp"

namespace zafro::shell::webview2 {

TaskDialogFunction task_dialog_function() {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    return controls ? reinterpret_cast<TaskDialogFunction>(
                          reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
}

}  // namespace zafro::shell::webview2
