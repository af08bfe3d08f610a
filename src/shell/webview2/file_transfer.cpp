// The finished file on the clipboard as Explorer copies a file: CF_HDROP (a DROPFILES block with the
// wide path), the "Preferred DropEffect" of a copy, and the path as text; or dragged out with the same
// CF_HDROP block.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <string>

#include "platform/windows_long_paths.hpp"
#include "shell/services.hpp"
#include "shell/webview2/drag_out.hpp"
#include "shell/webview2/file_block.hpp"

namespace zafro::shell::webview2 {
namespace {

// A regular file (or a link to one), at any length of path.
bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(platform::long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class Transfer final : public FileTransferService {
  public:
    void attach_window(void* native_window) override { owner_ = static_cast<HWND>(native_window); }

    void copy_file(const std::string& path, Done done) override {
        const std::wstring wide = windows_path(path);
        if (!is_file(wide)) return done(std::unexpected(std::string("Fichier introuvable : ") + path));
        if (!OpenClipboard(owner_))
            return done(std::unexpected(std::string("Le presse-papiers est indisponible.")));
        EmptyClipboard();
        bool placed = false;
        if (HGLOBAL files = drop_files(wide)) {
            placed = SetClipboardData(CF_HDROP, files) != nullptr;
            if (!placed) GlobalFree(files);
        }
        const DWORD effect = DROPEFFECT_COPY;
        const UINT preferred = RegisterClipboardFormatW(L"Preferred DropEffect");
        if (HGLOBAL memory = preferred ? global_copy(&effect, sizeof effect) : nullptr)
            if (SetClipboardData(preferred, memory) == nullptr) GlobalFree(memory);
        if (HGLOBAL text = global_copy(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)))
            if (SetClipboardData(CF_UNICODETEXT, text) == nullptr) GlobalFree(text);
        CloseClipboard();
        if (!placed) return done(std::unexpected(std::string("Le presse-papiers est indisponible.")));
        done({});
    }

    bool drags_files() const override { return true; }

    void drag_file(const std::string& path, Done done) override {
        std::wstring wide = windows_path(path);
        if (!is_file(wide)) return done(std::unexpected(std::string("Fichier introuvable : ") + path));
        drag_file_later(owner_, std::move(wide), std::move(done));
    }

  private:
    HWND owner_ = nullptr;
};

}  // namespace
}  // namespace zafro::shell::webview2

namespace zafro::shell {
std::unique_ptr<FileTransferService> native_file_transfer() {
    return std::make_unique<webview2::Transfer>();
}
}  // namespace zafro::shell
