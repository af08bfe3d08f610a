#pragma once
// This process's private temporary folder and the files we make in it: each made exclusively, and read
// back only while it is still the very file we made (another local user may plant links, files or pipes).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"  // FileIdentity

namespace zafro::platform {

// "zafro-gif-<pid>-XXXXXX" in the system temporary folder, for us alone (0700 on POSIX; under the per-user
// temporary folder on Windows). Made atomically on first use, from any thread; removed at exit when empty.
// Errors: the system's text.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// Files in it are made with create_new_file(path, NewFile::ours_alone) (files.hpp).

// The bytes of the file at `path` when it is still the regular file `made` names; nullopt otherwise. Never
// follows a link at `path` and never waits on a pipe.
std::optional<std::string> read_identified_file(const std::filesystem::path& path, const FileIdentity& made);

// Removes a private folder another run of ours left: the entries in it (a link itself, never what it
// points to), then the folder. Does nothing when `path` is a link or, on POSIX, belongs to someone else.
void remove_private_folder(const std::filesystem::path& path);

}  // namespace zafro::platform
