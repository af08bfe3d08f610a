#pragma once
// Windows only: a path as a Win32 file call takes it past MAX_PATH. The manifest's longPathAware only helps
// where the system's long-path setting is on; the \\?\ form works everywhere since Windows XP.

#include <string>
#include <string_view>

namespace zafro::platform {

// An absolute path ("C:\…", "\\server\share\…", either slash) longer than the classic limit, in its \\?\ form
// ("\\?\C:\…", "\\?\UNC\server\share\…") with "." and ".." resolved, as that form takes none of them.
// Shorter, relative or already prefixed paths are returned as they are.
std::wstring long_path(std::wstring_view path);

}  // namespace zafro::platform
