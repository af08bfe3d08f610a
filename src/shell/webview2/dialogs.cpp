/*
 * Shows the system's open and save dialogs and hands the chosen path to a callback as UTF-8. Each
 * request creates and configures its dialog at once, then show() packs it with the callback and
 * the owner window into a job for the message loop. There run() blocks in the modal dialog and
 * chosen_path turns its outcome into a path, nothing when cancelled, or an error text. A dialog
 * that cannot be created reports through the same callback, before the request returns. COM must
 * already be initialised on the calling thread.
 */
#include <shobjidl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows_errors.hpp"
#include "platform/windows_text.hpp"
#include "shell/services.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/deferred.hpp"

namespace zafro::shell::webview2 {
namespace {

using platform::utf8_from_wide;
using platform::wide_from_utf8;

// "Vidéos" {mp4, mov} -> "*.mp4;*.mov"; the dialog's patterns ignore case.
struct Filters {
    // These two own the characters that types points into, so a Filters must outlive the
    // SetFileTypes call and its strings must not change once types is filled.
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    std::vector<COMDLG_FILTERSPEC> types;

    explicit Filters(const std::vector<FileFilter>& filters) {
        for (const auto& filter : filters) {
            std::wstring pattern;
            for (const auto& extension : filter.extensions) {
                if (!pattern.empty()) pattern += L';';
                pattern += L"*." + wide_from_utf8(extension);
            }
            names.push_back(wide_from_utf8(filter.name));
            patterns.push_back(pattern);
        }
        // A second pass, because the pointers hold only once both vectors have stopped growing: a
        // push_back may move the strings, and a short string keeps its characters inside the
        // object itself.
        for (std::size_t i = 0; i < names.size(); ++i)
            types.push_back({names[i].c_str(), patterns[i].c_str()});
    }
};

// Three outcomes: a path, nullopt when the user cancelled, or an error text. Cancelling arrives as
// a failure code too, so it is tested before FAILED; otherwise it would be reported as an error.
std::expected<std::optional<std::string>, std::string> chosen_path(IFileDialog* dialog, HRESULT shown) {
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
    if (FAILED(shown))
        return std::unexpected("Boîte de dialogue indisponible : " + platform::error_text(shown) + ".");
    ComPtr<IShellItem> item;
    PWSTR path = nullptr;
    // An item that is not in the file system has no SIGDN_FILESYSPATH name, and the call fails for
    // it.
    if (FAILED(dialog->GetResult(item.put())) || !item ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::unexpected(std::string("Le fichier choisi n'a pas de chemin local."));
    return utf8_from_wide(take_co_string(path));
}

class Dialogs final : public DialogService {
  public:
    void attach_window(void* native_window) override { owner_ = static_cast<HWND>(native_window); }

    void open_file(const OpenFileRequest& request, PathChosen chosen) override {
        ComPtr<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put()))))
            return chosen(std::unexpected(std::string("Boîte de dialogue indisponible.")));
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // The flags are added to the dialog's own defaults, which setting them alone would clear.
        dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
        dialog->SetTitle(wide_from_utf8(request.title.value_or("Ouvrir un fichier")).c_str());
        Filters filters(request.filters);
        if (!filters.types.empty())
            dialog->SetFileTypes(static_cast<UINT>(filters.types.size()), filters.types.data());
        if (request.folder) {
            std::wstring path = wide_from_utf8(*request.folder);
            for (auto& c : path)
                if (c == L'/') c = L'\\';
            // A folder that no longer exists gives no item: the dialog starts where it would have.
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                                      reinterpret_cast<void**>(folder.put()))))
                dialog->SetFolder(folder.get());
        }
        // share() takes a second reference for the job, because the local pointer releases its own
        // when this method returns, usually before the dialog is shown.
        show(ComPtr<IFileDialog>::share(dialog.get()), std::move(chosen));
    }

    void save_file(const SaveFileRequest& request, PathChosen chosen) override {
        ComPtr<IFileSaveDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                    reinterpret_cast<void**>(dialog.put()))))
            return chosen(std::unexpected(std::string("Boîte de dialogue indisponible.")));
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // With FOS_OVERWRITEPROMPT the dialog itself asks before an existing file is chosen.
        dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
        dialog->SetTitle(L"Enregistrer sous");
        Filters filters(request.filters);
        if (!filters.types.empty()) {
            // A non-empty types means request.filters is non-empty as well, which is what allows
            // front() below.
            dialog->SetFileTypes(static_cast<UINT>(filters.types.size()), filters.types.data());
            // The first filter's first extension is added when the user types a bare name.
            if (!request.filters.front().extensions.empty())
                dialog->SetDefaultExtension(
                    wide_from_utf8(request.filters.front().extensions.front()).c_str());
        }
        if (!request.default_path.empty()) {
            std::wstring path = wide_from_utf8(request.default_path);
            for (auto& c : path)
                if (c == L'/') c = L'\\';
            // "C:/Videos/clip.mp4" becomes folder "C:\Videos\" and name "clip.mp4". The folder
            // keeps its last backslash, so that "C:\clip.mp4" gives the root "C:\" and not "C:",
            // the drive's current folder. Without a backslash the whole text is the name and no
            // folder is set.
            const auto slash = path.find_last_of(L'\\');
            const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
            if (slash != std::wstring::npos) {
                ComPtr<IShellItem> folder;
                if (SUCCEEDED(SHCreateItemFromParsingName(path.substr(0, slash + 1).c_str(), nullptr,
                                                          IID_IShellItem,
                                                          reinterpret_cast<void**>(folder.put()))))
                    dialog->SetFolder(folder.get());
            }
            // A path that ends in a slash names only a folder, and the name field is left alone.
            if (!name.empty()) dialog->SetFileName(name.c_str());
        }
        show(ComPtr<IFileDialog>::share(dialog.get()), std::move(chosen));
    }

  private:
    struct Job {
        ComPtr<IFileDialog> dialog;
        PathChosen chosen;
        HWND owner;
    };

    // Shown from the thread's message loop, not inside the web view's event that asked for it: the dialog
    // runs a modal loop of its own, and the event loop goes on inside it.
    void show(ComPtr<IFileDialog> dialog, PathChosen chosen) {
        // Shared, so that the job is still held here when the timer is refused and the queued
        // function has been destroyed. The owner is the window attached at the time of the
        // request.
        auto job = std::make_shared<Job>(std::move(dialog), std::move(chosen), owner_);
        if (!run_from_message_loop([job] { run(*job); })) run(*job);
    }

    static void run(Job& job) {
        auto dialog = std::move(job.dialog);
        // Returns only once the dialog is closed; other messages of this thread are dispatched
        // meanwhile.
        const HRESULT shown = dialog->Show(job.owner);
        auto result = chosen_path(dialog.get(), shown);
        // The dialog is released before the callback runs, so that work started there, such as
        // another dialog, does not overlap with it.
        dialog = ComPtr<IFileDialog>();
        auto chosen = std::move(job.chosen);
        chosen(std::move(result));
    }

    // Null until attach_window is called; a dialog shown before that has no owner window to
    // disable.
    HWND owner_ = nullptr;
};

}  // namespace

}  // namespace zafro::shell::webview2

namespace zafro::shell {
std::unique_ptr<DialogService> native_dialogs() {
    return std::make_unique<webview2::Dialogs>();
}
}  // namespace zafro::shell
