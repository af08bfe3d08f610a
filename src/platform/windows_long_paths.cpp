#include "platform/windows_long_paths.hpp"

#include <windows.h>

namespace zafro::platform {

std::wstring long_path(std::wstring_view path) {
    // Folder calls (CreateDirectoryW) stop 12 characters earlier than file calls: room for an 8.3 name.
    constexpr std::size_t classic_limit = MAX_PATH - 12;
    if (path.size() < classic_limit || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
        return std::wstring(path);
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc =
        path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
    if (!drive && !unc) return std::wstring(path);
    // GetFullPathNameW has no length limit: it resolves "." and "..", and turns slashes into backslashes.
    const std::wstring given(path);
    std::wstring full(given.size() + 1, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) return given;
    full.resize(length);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace zafro::platform
