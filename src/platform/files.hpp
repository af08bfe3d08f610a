#pragma once
// Files the user owns: which file a path names, new files made exclusively, a replace in one step.
// Backends: files_posix.cpp, files_windows.cpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zafro::platform {

// Device and inode on POSIX; volume serial and file index on Windows. Links are followed.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// nullopt when nothing can be opened at `path`.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// What tells that the file at a path is no longer the one read before: its identity, size and last change.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // POSIX: nanoseconds; Windows: the file time's 100 ns steps
    bool operator==(const FileVersion&) const = default;
};

// nullopt when nothing can be opened at `path`. Links are followed.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// True only when both versions were read and are equal: a file whose version could not be read, at either
// time, is never taken for the same one.
inline bool same_version(const std::optional<FileVersion>& before, const std::optional<FileVersion>& after) {
    return before && after && *before == *after;
}

// Who may read a file we make: a document the user owns (the usual permissions of a new one), or a
// temporary file for us alone.
enum class NewFile { document, ours_alone };

// Creates an empty file that did not exist (a file, a link, a pipe or anything else in its place fails) and
// answers the identity of the file made. Errors: the system's text, in FFmpeg's words for the causes a
// user can act on.
std::expected<FileIdentity, std::string> create_new_file(const std::filesystem::path& path,
                                                         NewFile kind = NewFile::document);

// True when the file or folder at `path` itself (not what a link there names) belongs to the user running us.
bool owned_by_user(const std::filesystem::path& path);

// True when the link at `link` may be followed: the link belongs to the user, in a folder that is the
// user's and that nobody else may write to (the kernel's rule for shared folders, made strict). False for
// anything that is not a link (Windows: a reparse point).
bool may_follow_link(const std::filesystem::path& link);

// Puts `from` in the place of `to` in one step, replacing a file there. Errors: the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace zafro::platform
