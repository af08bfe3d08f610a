#pragma once
// comctl32 6's task dialog (our manifest asks for it), looked up at run time so that a system or a build
// without it still starts and falls back to a message box; null where it is missing.

#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

namespace zafro::shell::webview2 {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogFunction task_dialog_function();

}  // namespace zafro::shell::webview2
