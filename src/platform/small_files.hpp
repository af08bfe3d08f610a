#pragma once
// Small files of our own (the remembered settings): read whole with a size cap, never through a link;
// written in one step (a new file beside it, flushed to the disk, then put in its place), so a crash
// leaves the old file or the new one, never a mix. Backends: small_files_posix.cpp, small_files_windows.cpp.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zafro::platform {

enum class SmallFileRefusal { missing, not_regular, too_large, unreadable };

// The bytes of the regular file at `path` if it holds at most `limit` bytes; a link, a folder or a device
// there is not_regular.
std::expected<std::string, SmallFileRefusal> read_small_file(const std::filesystem::path& path,
                                                             std::size_t limit);

// Makes `path`'s folder (and its parents) when missing, the folder for us alone (one already there keeps its
// mode), then replaces `path` with `bytes`.
// A link at `path` is replaced, not followed. Errors: the system's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace zafro::platform
