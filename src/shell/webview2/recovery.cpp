/*
 * Maps a process failure to a recovery action, counts recent failures in a sliding time window,
 * and asks the user about a page that hangs. The count holds state between calls; the other two
 * functions keep none.
 */
#include "shell/webview2/recovery.hpp"

#include "shell/webview2/task_dialog.hpp"

// after windows.h (through sdk.hpp), which it builds on
#include <commctrl.h>

#include <string>

namespace zafro::shell::webview2 {

Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return Recovery::reload;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return Recovery::ask;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return Recovery::recreate;
        default:
            return Recovery::none;
    }
}

// Times must not go backwards: the subtraction is unsigned, so an earlier now_ms would wrap to a
// huge age and drop entries that are still recent.
bool FailureCount::one_too_many(std::uint64_t now_ms) {
    while (!times_.empty() && now_ms - times_.front() > window_ms) times_.pop_front();
    times_.push_back(now_ms);
    // The failure just noted counts too. Failures at 0, 30000 and 60000 ms give three entries and
    // true; with the last at 60001 the first has aged out, two remain and the result is false.
    return static_cast<int>(times_.size()) >= limit;
}

bool ask_reload_hung_page(HWND owner) {
    constexpr wchar_t title[] = L"ZAFRO GIF";
    constexpr wchar_t heading[] = L"ZAFRO GIF ne répond plus";
    constexpr wchar_t content[] =
        L"La page du programme est occupée depuis un moment. Vous pouvez attendre qu'elle réponde, ou la "
        L"recharger : la vidéo ouverte est rouverte.";
    constexpr int reload = 100, wait = 101;
    const TaskDialogFunction task_dialog = task_dialog_function();
    if (task_dialog) {
        const TASKDIALOG_BUTTON buttons[] = {{wait, L"Attendre"}, {reload, L"Recharger la page"}};
        TASKDIALOGCONFIG dialog{};
        dialog.cbSize = sizeof dialog;
        dialog.hwndParent = owner;
        dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
        dialog.pszWindowTitle = title;
        dialog.pszMainIcon = TD_WARNING_ICON;
        dialog.pszMainInstruction = heading;
        dialog.pszContent = content;
        dialog.cButtons = 2;
        dialog.pButtons = buttons;
        dialog.nDefaultButton = wait;
        int pressed = 0;
        // Cancelling yields neither button's id, so it counts as waiting.
        if (SUCCEEDED(task_dialog(&dialog, &pressed, nullptr, nullptr))) return pressed == reload;
    }
    // A message box can't name its buttons, so the text ends with a question that Yes and No can
    // answer.
    const std::wstring text =
        std::wstring(heading) + L".\n\n" + content + L"\n\nRecharger la page maintenant ?";
    return MessageBoxW(owner, text.c_str(), title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace zafro::shell::webview2
