// The finished file on the clipboard as Explorer copies a file: CF_HDROP (a DROPFILES block with the
// wide path), the "Preferred DropEffect" of a copy, and the path as text; beside them the image itself in
// the registered "GIF" or "PNG" format, so a chat or a document pastes the animation. Or dragged out with
// the same CF_HDROP block.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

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

// Above this the image is left out (the clipboard keeps its own copy in memory): the file still pastes.
constexpr LONGLONG max_image_bytes = 512LL * 1024 * 1024;

// The file's bytes in movable memory with the registered format they are in ("GIF" or "PNG", from the
// bytes themselves: an APNG is a PNG whatever it is called); a null block when it is neither or unreadable.
std::pair<UINT, HGLOBAL> image_block(const std::wstring& path) {
    HANDLE file = CreateFileW(platform::long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {0, nullptr};
    LARGE_INTEGER size{};
    HGLOBAL memory = nullptr;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 8 && size.QuadPart <= max_image_bytes)
        memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart));
    bool whole = false;
    if (void* bytes = memory ? GlobalLock(memory) : nullptr) {
        auto* at = static_cast<char*>(bytes);
        LONGLONG left = size.QuadPart;
        DWORD got = 0;
        while (left > 0 &&
               ReadFile(file, at, static_cast<DWORD>(std::min<LONGLONG>(left, 1 << 24)), &got, nullptr) &&
               got > 0) {
            at += got;
            left -= got;
        }
        whole = left == 0;
        const std::string_view head(static_cast<const char*>(bytes), 8);
        const wchar_t* name = head.starts_with("GIF87a") || head.starts_with("GIF89a") ? L"GIF"
                              : head == std::string_view("\x89PNG\r\n\x1a\n", 8)       ? L"PNG"
                                                                                       : nullptr;
        GlobalUnlock(memory);
        CloseHandle(file);
        const UINT format = whole && name ? RegisterClipboardFormatW(name) : 0;
        if (format != 0) return {format, memory};
        GlobalFree(memory);
        return {0, nullptr};
    }
    if (memory) GlobalFree(memory);
    CloseHandle(file);
    return {0, nullptr};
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
        if (const auto [format, image] = image_block(wide); image != nullptr)
            if (SetClipboardData(format, image) == nullptr) GlobalFree(image);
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
