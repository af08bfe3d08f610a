/*
 * Answers questions about files and makes or replaces them through POSIX calls. Identity and
 * version follow links, while the ownership checks look at the link itself. Failures come back as
 * values: an empty optional, false, or a text built from errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.hpp"
#include "platform/posix_files.hpp"

namespace zafro::platform {

// FFmpeg's words for the causes a user can act on, whatever our locale, so that a failure to make the
// output reads like FFmpeg's own.
std::string cause_text(int error) {
    switch (error) {
        case EACCES:
            return "Permission denied";
        case EPERM:
            return "Operation not permitted";
        case EROFS:
            return "Read-only file system";
        case ENOSPC:
            return "No space left on device";
        case ENOENT:
            return "No such file or directory";
        default:
            return std::strerror(error);
    }
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The time becomes one nanosecond count: 1 s and 5 ns give 1000000005.
std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{
        FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::expected<FileIdentity, std::string> create_new_file(const std::filesystem::path& path, NewFile kind) {
    // A document gets 0666 less the umask, as any editor's new one.
    const mode_t mode = kind == NewFile::document ? 0666 : 0600;
    // O_EXCL with O_CREAT makes the existence check and the creation one step, so a name taken in
    // the meantime fails instead of being opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(cause_text(errno));
    struct stat status {};
    // Asked of the descriptor, not the path, so the identity is that of the file just made even if
    // the name is changed meanwhile.
    const bool known = ::fstat(fd, &status) == 0;
    // Saved now, because close and unlink may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!known) {
        ::unlink(path.c_str());
        return std::unexpected(cause_text(error));
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool owned_by_user(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool may_follow_link(const std::filesystem::path& link) {
    struct stat self {
    }, folder{};
    // A bare name has no parent path; its folder is the current one.
    const std::filesystem::path parent = link.has_parent_path() ? link.parent_path() : ".";
    if (::lstat(link.c_str(), &self) != 0 || !S_ISLNK(self.st_mode) || ::stat(parent.c_str(), &folder) != 0)
        return false;
    // Another user who may write to the folder could swap the link after our check.
    const uid_t user = ::geteuid();
    // Either write bit for group or others is enough to refuse: mode 0755 passes, 0775 does not.
    return self.st_uid == user && folder.st_uid == user && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// rename swaps the name atomically but only within one file system; across two it fails and `to`
// is left alone.
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace zafro::platform
