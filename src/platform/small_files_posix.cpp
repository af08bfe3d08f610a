/*
 * Reads a small regular file into a string under a byte cap, and replaces a file by renaming a
 * finished temporary one over it. Both functions work on raw descriptors that they close before
 * returning, and report failure through the returned std::expected. Writing keeps a strict order:
 * folder, temporary file, data, fsync, close, rename, fsync of the folder. The rename must not
 * come before the data is on the disk, or a crash could leave the final name on incomplete
 * content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/small_files.hpp"

namespace zafro::platform {
namespace {

std::string system_text(int error) {
    return std::strerror(error);
}

// write may take fewer bytes than asked: if 4096 of 10000 go through, the view shrinks to the
// other 5904 and the loop goes on. Empty input succeeds without a call. On false, errno still
// holds the cause.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<std::string, SmallFileRefusal> read_small_file(const std::filesystem::path& path,
                                                             std::size_t limit) {
    // O_NONBLOCK: a FIFO put there must not hold us; it is refused below as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::unexpected(SmallFileRefusal::missing);
        // O_NOFOLLOW gives ELOOP when the last component is a link; links among the folders above
        // it are still followed.
        if (errno == ELOOP) return std::unexpected(SmallFileRefusal::not_regular);
        return std::unexpected(SmallFileRefusal::unreadable);
    }
    struct stat info {};
    std::expected<std::string, SmallFileRefusal> result = std::string();
    if (::fstat(fd, &info) != 0) {
        result = std::unexpected(SmallFileRefusal::unreadable);
    } else if (!S_ISREG(info.st_mode)) {
        result = std::unexpected(SmallFileRefusal::not_regular);
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        result = std::unexpected(SmallFileRefusal::too_large);
    } else {
        // Read to the end with the cap, in case it grew since fstat.
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = std::unexpected(SmallFileRefusal::unreadable);
                break;
            }
            if (got == 0) break;
            result->append(buffer, static_cast<std::size_t>(got));
            // Checked after each block, so the string passes the cap by at most one buffer (8192
            // bytes) before it is refused; exactly `limit` bytes are accepted.
            if (result->size() > limit) {
                result = std::unexpected(SmallFileRefusal::too_large);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    const auto folder = path.parent_path();
    // Only a folder we make is made ours alone: one already there (a link to a folder elsewhere, one the
    // user made read-only) keeps its mode.
    std::error_code made;
    std::filesystem::create_directories(folder.parent_path(), made);
    if (made) return std::unexpected(made.message());
    // EEXIST counts as success, so two processes making the folder at the same time can both go
    // on.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));

    static std::atomic<unsigned> counter{0};
    // The second write by process 1234 to "a.conf" uses ".a.conf.1234-1.tmp". It sits in the
    // target's own folder because rename cannot cross file systems.
    const auto temp = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(system_text(errno));
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Saved here because close may overwrite errno.
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return std::unexpected(system_text(written ? errno : error));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(system_text(rename_error));
    }
    // The rename itself reaches the disk with its folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace zafro::platform
