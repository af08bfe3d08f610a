// The finished file on the clipboard as Explorer copies a file: CF_HDROP (a DROPFILES block with the
// wide path), the "Preferred DropEffect" of a copy, and the path as text.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstring>
#include <string>

#include "platform/windows_text.hpp"
#include "shell/services.hpp"

namespace zafro::shell::webview2 {
namespace {

// Global memory holding `size` bytes copied from `data`, for SetClipboardData (which then owns it).
HGLOBAL global_copy(const void* data, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (memory == nullptr) return nullptr;
    void* at = GlobalLock(memory);
    if (at == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(at, data, size);
    GlobalUnlock(memory);
    return memory;
}

// DROPFILES, then the path, its terminator and the list's own terminator.
HGLOBAL drop_files(const std::wstring& path) {
    std::string block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), '\0');
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof(DROPFILES), path.data(), path.size() * sizeof(wchar_t));
    return global_copy(block.data(), block.size());
}

class Transfer final : public FileTransferService {
  public:
    void attach_window(void* native_window) override { owner_ = static_cast<HWND>(native_window); }

    void copy_file(const std::string& path, Done done) override {
        std::wstring wide = platform::wide_from_utf8(path);
        for (auto& c : wide)
            if (c == L'/') c = L'\\';
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return done(std::unexpected(std::string("Fichier introuvable : ") + path));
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
