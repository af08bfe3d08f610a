#pragma once
// The memory blocks a file is handed over in, for the clipboard and for a drag alike.

#include <windows.h>

#include <cstddef>
#include <string>

namespace zafro::shell::webview2 {

// Movable global memory holding `size` bytes copied from `data`; nullptr when out of memory.
HGLOBAL global_copy(const void* data, std::size_t size);
// CF_HDROP's block: DROPFILES, then the wide path, its terminator and the list's own. The path is whole,
// whatever its length.
HGLOBAL drop_files(const std::wstring& path);
// The page's path in the system's spelling (backslashes).
std::wstring windows_path(const std::string& path);

}  // namespace zafro::shell::webview2
