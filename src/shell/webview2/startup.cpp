/*
 * Turns start-up failures into French notices and shows them, and makes the checks that can
 * produce such failures. An error goes through failure_notice, which picks the wording by kind,
 * and then show_failure, which prefers a task dialog and falls back to a message box fed by
 * plain_text. An HRESULT from the web view is first sorted into a kind by failure_of. The sidecar
 * and data folder checks return their errors with the kind already set and the system error code
 * in the description.
 */
#include "shell/webview2/startup.hpp"

// after windows.h (through sdk.hpp), which it builds on
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "platform/windows_errors.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"
#include "shell/webview2/recovery.hpp"
#include "shell/webview2/task_dialog.hpp"

namespace zafro::shell::webview2 {
namespace {

constexpr wchar_t title[] = L"ZAFRO GIF";

// The address is both the target and the visible text, so plain_text can drop the tags and still
// leave a usable address. It is inserted unescaped and must not contain a double quote.
std::wstring link(const wchar_t* url) {
    return std::wstring(L"<a href=\"") + url + L"\">" + url + L"</a>";
}

// The task dialog reports a link click but does not open anything itself, so without this callback
// the links would do nothing.
HRESULT CALLBACK on_dialog_event(HWND, UINT event, WPARAM, LPARAM lparam, LONG_PTR) {
    // Only our own links are in the text; the system's browser opens them.
    if (event == TDN_HYPERLINK_CLICKED && lparam != 0)
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    // S_OK also answers the button notification, where it lets the dialog close; S_FALSE would
    // keep it open.
    return S_OK;
}

}  // namespace

// Builds the texts only; nothing is shown here. The result owns its strings, so the error can go
// away afterwards.
FailureNotice failure_notice(const StartupError& error) {
    FailureNotice notice;
    notice.details = L"Détails techniques : " + platform::wide_from_utf8(error.description);
    // There is no default case: a kind added to StartupFailure without a case here would give a
    // notice with details but an empty heading and content.
    switch (error.kind) {
        case StartupFailure::runtime_missing:
            notice.heading = L"Le runtime Microsoft Edge WebView2 est nécessaire";
            notice.content =
                L"ZAFRO GIF affiche son interface avec Microsoft Edge WebView2, qui n'est pas installé sur "
                L"cet "
                L"ordinateur.\n\nTéléchargez le « runtime Evergreen » de WebView2 sur " +
                link(runtime_download_url) + L" puis relancez ZAFRO GIF.";
            break;
        case StartupFailure::runtime_outdated:
            notice.heading = L"Le runtime Microsoft Edge WebView2 doit être mis à jour";
            // The version is wrapped in a std::wstring because two wide character arrays can't be
            // joined with +.
            notice.content =
                L"La version de Microsoft Edge WebView2 installée sur cet ordinateur est trop "
                L"ancienne pour ZAFRO GIF (il faut la version " +
                std::wstring(minimum_runtime_version) +
                L" ou plus récente).\n\nLancez Windows Update, ou installez le « runtime "
                L"Evergreen » de WebView2 depuis " +
                link(runtime_download_url) + L", puis relancez ZAFRO GIF.";
            break;
        case StartupFailure::loader_missing:
            notice.heading = L"Un fichier de ZAFRO GIF est introuvable";
            notice.content =
                L"Le fichier WebView2Loader.dll doit se trouver à côté de zafro-gif.exe.\n\n"
                L"Décompressez l'archive ou réinstallez ZAFRO GIF.";
            break;
        case StartupFailure::sidecar_missing:
            notice.heading = L"Un fichier de ZAFRO GIF est introuvable";
            notice.content =
                L"Le fichier ffmpeg.exe, qui fait tout le travail sur les vidéos, doit se trouver "
                L"à côté de zafro-gif.exe.\n\nDécompressez l'archive ou réinstallez ZAFRO GIF.";
            break;
        case StartupFailure::data_folder:
            notice.heading = L"Le dossier de données de ZAFRO GIF est inaccessible";
            notice.content =
                L"ZAFRO GIF ne peut pas écrire dans son dossier de données, dans le dossier « AppData\\Local "
                L"» "
                L"de votre compte.\n\nVérifiez que ce dossier existe, qu'il vous appartient et que le disque "
                L"n'est pas plein, puis relancez ZAFRO GIF.";
            break;
        case StartupFailure::window:
            notice.heading = L"La fenêtre de ZAFRO GIF n'a pas pu être créée";
            notice.content =
                L"Windows a refusé de créer la fenêtre du programme. Fermez quelques programmes "
                L"ou redémarrez l'ordinateur, puis relancez ZAFRO GIF.";
            break;
        case StartupFailure::web_view_failing:
            notice.heading = L"L'affichage de ZAFRO GIF s'arrête sans cesse";
            notice.content =
                L"Le composant Microsoft Edge WebView2, qui affiche le programme, s'est arrêté plusieurs "
                L"fois "
                L"de suite. ZAFRO GIF va se fermer.\n\nRelancez-le ; si cela se reproduit, redémarrez "
                L"l'ordinateur, ou réparez le runtime WebView2 (Paramètres > Applications > Microsoft Edge "
                L"WebView2 Runtime > Modifier > Réparer).";
            break;
        case StartupFailure::other:
            notice.heading = L"ZAFRO GIF n'a pas pu démarrer";
            notice.content =
                L"Une erreur inattendue a empêché le démarrage de l'interface. Relancez ZAFRO GIF ; "
                L"si l'erreur revient, réinstallez le programme et joignez les détails ci-dessous "
                L"à votre demande d'aide.";
            break;
    }
    return notice;
}

// Copies the text between links unchanged and replaces each link by its visible text, not by its
// href. That gives the address only because link() writes the same address in both places.
std::wstring plain_text(const FailureNotice& notice) {
    // <a href="URL">URL</a> -> URL
    std::wstring content;
    // For "sur <a href="u">u</a> puis", open is 4, text 14 and close 17: "sur " is copied, then
    // one character from 16, and the scan resumes at 21 with " puis".
    for (std::size_t at = 0; at < notice.content.size();) {
        const auto open = notice.content.find(L"<a href=\"", at);
        if (open == std::wstring::npos) {
            content += notice.content.substr(at);
            break;
        }
        content += notice.content.substr(at, open - at);
        const auto text = notice.content.find(L"\">", open);
        const auto close = notice.content.find(L"</a>", open);
        // A link without its end is copied as it stands, tags included, so no words are lost;
        // stopping here also keeps the offsets below valid.
        if (text == std::wstring::npos || close == std::wstring::npos) {
            content += notice.content.substr(open);
            break;
        }
        // The 2 skips the quote and bracket that end the opening tag.
        content += notice.content.substr(text + 2, close - text - 2);
        at = close + 4;
    }
    return notice.heading + L".\n\n" + content + L"\n\n" + notice.details;
}

// The dialog structure points into notice, which must stay alive until the modal call returns.
void show_failure(HWND owner, const FailureNotice& notice) {
    const TaskDialogFunction task_dialog = task_dialog_function();
    if (task_dialog) {
        TASKDIALOGCONFIG dialog{};
        dialog.cbSize = sizeof dialog;
        dialog.hwndParent = owner;
        // Positioning relative to a window needs an owner; without one the flag is left out.
        // TDF_ENABLE_HYPERLINKS makes the anchors in the content clickable instead of showing them
        // as text.
        dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS |
                         (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
        dialog.dwCommonButtons = TDCBF_OK_BUTTON;
        dialog.pszWindowTitle = title;
        dialog.pszMainIcon = TD_ERROR_ICON;
        dialog.pszMainInstruction = notice.heading.c_str();
        dialog.pszContent = notice.content.c_str();
        dialog.pszExpandedInformation = notice.details.c_str();
        dialog.pszExpandedControlText = L"Masquer les détails";
        dialog.pszCollapsedControlText = L"Afficher les détails";
        dialog.pfCallback = &on_dialog_event;
        // Success means the user has seen and closed the dialog, so returning here avoids telling
        // the failure twice.
        if (SUCCEEDED(task_dialog(&dialog, nullptr, nullptr, nullptr))) return;
    }
    // A message box doesn't render anchors, hence the flattened text, which also carries the
    // details since there is nothing to expand.
    const std::wstring text = plain_text(notice);
    MessageBoxW(owner, text.c_str(), title, MB_OK | MB_ICONERROR);
}

// Only web_view_failing, runtime_missing, data_folder and other come out of here; the remaining
// kinds must be set by whoever detects them.
StartupFailure failure_of(HRESULT code) {
    if (code == repeated_failures_code) return StartupFailure::web_view_failing;
    // The loader's answers when no runtime is installed (or it was removed under us).
    if (code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || code == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return StartupFailure::runtime_missing;
    // The runtime refuses a data folder it cannot write.
    if (code == E_ACCESSDENIED || code == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
        code == HRESULT_FROM_WIN32(ERROR_DISK_FULL))
        return StartupFailure::data_folder;
    // An unknown code still reaches the user through the description that failure_notice puts in
    // the details.
    return StartupFailure::other;
}

std::expected<void, StartupError> check_sidecar(const std::filesystem::path& folder,
                                                const std::wstring& name) {
    const std::wstring path = platform::long_path((folder / name).wstring());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A folder that happens to bear the sidecar's name does not pass; existence alone is not
    // enough.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    // When the attributes were read, the call succeeded and GetLastError has nothing to tell, so
    // the folder case supplies ERROR_DIRECTORY itself.
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    return std::unexpected(StartupError{StartupFailure::sidecar_missing,
                                        "no " + platform::utf8_from_wide(name) + " beside the executable (" +
                                            platform::error_code_text(static_cast<long>(error)) + ")"});
}

// Works in two steps: create the levels that are missing, then prove by a real file that the
// folder takes writes. Existing levels are left as they are.
std::expected<void, StartupError> prepare_data_folder(const std::wstring& folder) {
    // The error code is an argument so that it is read at the call, before the string building
    // here can change the thread's last error.
    const auto refused = [&folder](const char* what, DWORD error) {
        return std::unexpected(StartupError{
            StartupFailure::data_folder, std::string(what) + " " + platform::utf8_from_wide(folder) + " (" +
                                             platform::error_code_text(static_cast<long>(error)) + ")"});
    };
    // Stops before any path is built from an empty name, where the probe would land outside a data
    // folder.
    if (folder.empty()) return refused("no local application data folder for", ERROR_PATH_NOT_FOUND);
    const std::wstring path = platform::long_path(folder);
    // Each missing level from the top down; one that exists already (as a folder) is fine.
    for (std::size_t at = path.find(L'\\', path.starts_with(L"\\\\?\\") ? 4 : 0);;
         at = path.find(L'\\', at + 1)) {
        // For C:\a\b the levels are C:, C:\a and C:\a\b; the last one, with no separator after it,
        // is the whole path.
        const std::wstring level = at == std::wstring::npos ? path : path.substr(0, at);
        // Drives can't be created: the length test skips C: and C:\, and the colon test skips the
        // longer \\?\C: form. The search starts at 4 for that form so its prefix is not taken for
        // levels.
        if (level.size() > 3 && level.back() != L':' && !CreateDirectoryW(level.c_str(), nullptr)) {
            // Must be read before GetFileAttributesW, which can overwrite it.
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(level.c_str());
            // Access denied is not final yet: a parent the user may not create can exist all the
            // same, and the attributes below settle it.
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
                return refused("cannot create the data folder", error);
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return refused("cannot create the data folder",
                               error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
        }
        // Leaves after the full path has been handled, before the loop would search on from npos.
        if (at == std::wstring::npos) break;
    }
    // Writable: a file made and gone again. Its name is this thread's own: programs started together (two
    // files opened at once) would otherwise find each other's probe in use and take that for a refusal.
    const std::wstring probe = path + L"\\.zafro-gif-write-test-" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(GetCurrentThreadId());
    // No sharing is allowed while the probe is open, and FILE_FLAG_DELETE_ON_CLOSE leaves its
    // removal to the system, so there is no separate delete that could fail.
    HANDLE file =
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refused("cannot write in the data folder", GetLastError());
    // Closing the handle is what removes the probe.
    CloseHandle(file);
    return {};
}

}  // namespace zafro::shell::webview2
