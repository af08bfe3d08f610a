/*
 * Puts the quit question in a modal task dialog, or in a message box when the dialog function is
 * missing or its call fails. Both paths end in one boolean that is true just for the explicit quit
 * answer.
 */
#include "shell/webview2/quit_question.hpp"

#include <commctrl.h>

#include <string>

#include "platform/windows_text.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/task_dialog.hpp"

namespace zafro::shell::webview2 {

bool ask_to_quit(HWND owner) {
    const std::wstring question = platform::wide_from_utf8(quit_question_text);
    const std::wstring quit = platform::wide_from_utf8(quit_answer_text);
    const std::wstring keep = platform::wide_from_utf8(keep_exporting_text);
    constexpr wchar_t title[] = L"ZAFRO GIF";
    const TaskDialogFunction task_dialog = task_dialog_function();
    if (task_dialog) {
        const TASKDIALOG_BUTTON buttons[] = {{quit_button, quit.c_str()}, {keep_button, keep.c_str()}};
        TASKDIALOGCONFIG dialog{};
        dialog.cbSize = sizeof dialog;
        dialog.hwndParent = owner;
        dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        dialog.pszWindowTitle = title;
        dialog.pszMainIcon = TD_WARNING_ICON;
        dialog.pszMainInstruction = question.c_str();
        dialog.cButtons = 2;
        dialog.pButtons = buttons;
        // Enter must not throw an export away.
        dialog.nDefaultButton = keep_button;
        int chosen = 0;
        // Escape or the close box leaves IDCANCEL in chosen, which is not quit_button, so
        // dismissing the dialog keeps the export running. A failed call falls through to the
        // message box.
        if (SUCCEEDED(task_dialog(&dialog, &chosen, nullptr, nullptr))) return chosen == quit_button;
    }
    // No is the second button and so the default, which keeps Enter harmless here as well.
    return MessageBoxW(owner, question.c_str(), title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace zafro::shell::webview2
