/*
 * Keeps two descriptors open for the life of a staging folder, its own and its parent's, and
 * creates, opens, moves and removes entries relative to them, so renaming either folder does not
 * redirect the work. make() opens both and hands them to the object; the destructor empties the
 * folder, removes it and closes them. A handle of -1 marks an object that was moved from and owns
 * nothing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/paths.hpp"
#include "platform/posix_files.hpp"
#include "platform/staging_folder.hpp"

namespace zafro::platform {
namespace {

std::string random_letters(std::size_t count) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Both ends of the range can be drawn, and sizeof counts the closing NUL: 62 characters make
    // 63 bytes, so the last index is 63 - 2 = 61, the '9'.
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += letters[pick(random)];
    return text;
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

StagedReader::StagedReader(StagedReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

StagedReader::~StagedReader() {
    if (handle_ >= 0) ::close(descriptor(handle_));
}

// An interrupted read is started again, so -1 means a real failure, with errno set.
std::ptrdiff_t StagedReader::read(std::span<char> into) {
    for (;;) {
        const ssize_t got = ::read(descriptor(handle_), into.data(), into.size());
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::expected<void, std::string> StagedReader::flush_to_disk() {
    if (::fsync(descriptor(handle_)) != 0) return std::unexpected(cause_text(errno));
    return {};
}

std::expected<StagingFolder, std::string> StagingFolder::make(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
    // Every step is relative to the parent we opened, so the folder is found and removed even after the
    // parent was renamed.
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return std::unexpected(cause_text(errno));
    // Starts as EEXIST only to enter the loop. Another mkdirat error ends it at the condition;
    // after 100 taken names the caller gets the text for EEXIST.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = std::string(prefix) + random_letters(6);
        if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
            error = errno;
            continue;
        }
        const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        // Someone who can write to the parent may have put their own folder there meanwhile.
        if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() ||
            (status.st_mode & 07777) != 0700) {
            // A folder that opened but did not pass the checks has no errno of its own to report,
            // hence EPERM.
            error = fd < 0 ? errno : EPERM;
            if (fd >= 0) ::close(fd);
            break;
        }
        // The object takes over fd here and parent_fd on the next line, so the close after the
        // loop runs only on failure.
        StagingFolder folder(parent / name, fd);
        folder.parent_ = parent_fd;
        folder.name_ = name;
        return folder;
    }
    ::close(parent_fd);
    return std::unexpected(cause_text(error));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      parent_(std::exchange(other.parent_, -1)),
      name_(std::move(other.name_)) {}

StagingFolder::~StagingFolder() {
    if (handle_ < 0) return;
    const int fd = descriptor(handle_);
    // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves fd
    // usable for unlinkat during the listing.
    const int listing = ::dup(fd);
    if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string_view name = entry->d_name;
            // Flags 0 removes a file or a link itself, never what the link leads to. The entries
            // must go first, since AT_REMOVEDIR below accepts only an empty folder.
            if (name != "." && name != "..") ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(entries);
    } else if (listing >= 0) {
        ::close(listing);
    }
    ::close(fd);
    ::unlinkat(descriptor(parent_), name_.c_str(), AT_REMOVEDIR);
    ::close(descriptor(parent_));
}

std::filesystem::path StagingFolder::entry_path(std::string_view name) const {
    // With process 1234 and descriptor 7, "a.tmp" becomes /proc/1234/fd/7/a.tmp. The process
    // number is spelled out because /proc/self would mean the other process once it opens the
    // path. The path works only while this object keeps the descriptor open.
    const std::string through = "/proc/" + std::to_string(process_id()) + "/fd/" + std::to_string(handle_);
    struct stat status {};
    if (::stat(through.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return std::filesystem::path(through) / std::string(name);
    // Where /proc does not offer the descriptor, the path by name is used, which depends on the
    // folder keeping its name.
    return path_ / std::string(name);
}

std::expected<void, std::string> StagingFolder::create(std::string_view name) const {
    // O_EXCL refuses a name already there, even a dangling link. Mode 0666 is cut by the umask
    // (022 gives 0644), so the file has ordinary permissions once moved out; until then the 0700
    // folder shields it.
    const int fd = ::openat(descriptor(handle_), std::string(name).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(cause_text(errno));
    ::close(fd);
    return {};
}

std::expected<StagedReader, std::string> StagingFolder::open(std::string_view name) const {
    // O_NONBLOCK keeps a FIFO from holding the open until a writer comes; the S_ISREG test then
    // refuses it.
    const int fd = ::openat(descriptor(handle_), std::string(name).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(cause_text(errno));
    // The reader owns fd from here, so the refusals below close it as they return.
    StagedReader reader(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(cause_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(cause_text(EINVAL));
    return reader;
}

// The file's data is not flushed here: call flush_to_disk() on a reader of it first, or a crash
// could leave the new name on incomplete content.
std::expected<void, std::string> StagingFolder::move_out(std::string_view name,
                                                         const std::filesystem::path& to) const {
    const int parent = descriptor(parent_);
    // `to`'s folder must still be the one opened at the start: renamed away, or another in its place (a
    // link), it is gone for this export.
    struct stat opened {
    }, named{};
    if (::fstat(parent, &opened) != 0 || ::stat(to.parent_path().c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return std::unexpected(cause_text(ENOENT));
    // Relative to the opened folder, so a swap after the check still cannot lead elsewhere.
    if (::renameat(descriptor(handle_), std::string(name).c_str(), parent, to.filename().c_str()) != 0)
        return std::unexpected(cause_text(errno));
    // The new name reaches the disk with its folder; a folder that cannot be flushed (some network file
    // systems) still holds the file.
    ::fsync(parent);
    return {};
}

}  // namespace zafro::platform
