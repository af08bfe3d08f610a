/*
 * Builds the global memory blocks that carry a file to other programs, and converts a UTF-8 path
 * to wide characters with backslashes.
 */
#include "shell/webview2/file_block.hpp"

// After windows.h, which it needs.
#include <shlobj.h>

#include <cstring>

#include "platform/windows_text.hpp"

namespace zafro::shell::webview2 {

HGLOBAL global_copy(const void* data, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (memory == nullptr) return nullptr;
    void* at = GlobalLock(memory);
    if (at == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    // On success the caller owns the block until the system or a receiver takes it.
    std::memcpy(at, data, size);
    GlobalUnlock(memory);
    return memory;
}

HGLOBAL drop_files(const std::wstring& path) {
    // The zero fill supplies both terminators. "C:\a.mp4" has 8 characters: a 20-byte header plus
    // (8 + 2) * 2 bytes makes 40.
    std::string block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), '\0');
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof(DROPFILES), path.data(), path.size() * sizeof(wchar_t));
    return global_copy(block.data(), block.size());
}

std::wstring windows_path(const std::string& path) {
    std::wstring wide = platform::wide_from_utf8(path);
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

}  // namespace zafro::shell::webview2
