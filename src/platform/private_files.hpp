#pragma once
// This process's private temporary folder and the files we make in it: each made exclusively, and read
// back only while it is still the very file we made (another local user may plant links, files or pipes).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"  // FileIdentity

namespace zafro::platform {

// "zafro-gif-<pid>-XXXXXX" in the system temporary folder, for us alone (0700 on POSIX; under the per-user
// temporary folder on Windows). Made atomically on first use, from any thread; removed at exit when empty.
// On POSIX a lock is held on it while we run (see private_folder_in_use). Errors: the system's text.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// Files in it are made with create_new_file(path, NewFile::ours_alone) (files.hpp).

// For a quit: removes that folder and everything in it, when it was made; private_temp_dir() refuses from
// now on, so a task still running cannot make it again.
void remove_private_temp_dir();

// The bytes of the file at `path` when it is still the regular file `made` names; nullopt otherwise. Never
// follows a link at `path` and never waits on a pipe.
std::optional<std::string> read_identified_file(const std::filesystem::path& path, const FileIdentity& made);

// Removes a private folder another run of ours left: the entries in it (a link itself, never what it
// points to), then the folder. Does nothing when `path` is a link or, on POSIX, belongs to someone else.
void remove_private_folder(const std::filesystem::path& path);

// True when `path` itself is a folder of the user running us, no link, and on POSIX of mode 0700.
bool is_own_private_folder(const std::filesystem::path& path);

// True when a running process holds the lock private_temp_dir takes on its folder (POSIX; whatever pid
// namespace it runs in). Windows: false, the pid tells.
bool private_folder_in_use(const std::filesystem::path& path);

// True when `path` itself is a regular file of the user running us (no link).
bool is_own_regular_file(const std::filesystem::path& path);

// The bytes of a regular file of ours (never through a link, never waiting on a pipe) of at most `limit`
// bytes; nullopt for anything else.
std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit);

// In a folder for which is_own_private_folder holds, removes the regular files of ours whose names
// `matches` accepts (nothing through a link), then the folder if it is empty.
void remove_own_files_in(const std::filesystem::path& folder,
                         const std::function<bool(std::string_view name)>& matches);

}  // namespace zafro::platform
