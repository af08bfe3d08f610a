#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::platform {
namespace {

std::string system_error_text(int code) {
    return std::system_category().message(code);
}

// The folder once made; the mutex lets the first users race safely and a failed attempt be retried.
struct PrivateFolder {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
    int held = -1;  // the open folder whose shared lock tells a start-up's clean-up that we run
    bool removed = false;
    ~PrivateFolder() {
        // Files still in it (a task cut short by the exit) are left for the next start-up's clean-up.
        if (path) ::rmdir(path->c_str());
        if (held >= 0) ::close(held);
    }
};

PrivateFolder& private_folder() {
    static PrivateFolder folder;
    return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_temp_dir() {
    PrivateFolder& folder = private_folder();
    std::lock_guard guard(folder.lock);
    if (folder.path) return *folder.path;
    if (folder.removed)
        return std::unexpected(std::string("dossier temporaire supprimé : l'application se ferme"));
    std::string name = (temp_dir() / ("zafro-gif-" + std::to_string(process_id()) + "-XXXXXX")).native();
    // mkdtemp makes the folder atomically with mode 0700, under a name nobody could foresee.
    if (::mkdtemp(name.data()) == nullptr)
        return std::unexpected("dossier temporaire impossible à créer : " + system_error_text(errno));
    folder.path = std::filesystem::path(name);
    folder.held = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.held >= 0) ::flock(folder.held, LOCK_SH | LOCK_NB);
    return *folder.path;
}

void remove_private_temp_dir() {
    PrivateFolder& folder = private_folder();
    std::lock_guard guard(folder.lock);
    folder.removed = true;
    if (!folder.path) return;
    remove_private_folder(*folder.path);
    folder.path.reset();
    if (folder.held >= 0) ::close(folder.held);
    folder.held = -1;
}

std::optional<std::string> read_identified_file(const std::filesystem::path& path, const FileIdentity& made) {
    // O_NONBLOCK: opening a FIFO planted there returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)} ==
            made) {
        std::string data;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                bytes = std::move(data);
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

void remove_private_folder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    // Every entry is removed relative to the folder we opened, so a link put in the path's place
    // meanwhile leads nowhere.
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(entries);
    ::rmdir(path.c_str());
}

bool is_own_private_folder(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == 0700;
}

bool private_folder_in_use(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Our own exclusive try is let go at once; only another open lock makes it fail.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool is_own_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        static_cast<std::uint64_t>(status.st_size) <= limit) {
        std::string data(limit + 1, '\0');
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, data.data() + have, data.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            have += static_cast<std::size_t>(got);
            if (got == 0 || have > limit) {
                // Grown past the limit since the fstat: not the small file it claimed to be.
                if (have <= limit) {
                    data.resize(have);
                    bytes = std::move(data);
                }
                break;
            }
        }
    }
    ::close(fd);
    return bytes;
}

void remove_own_files_in(const std::filesystem::path& folder,
                         const std::function<bool(std::string_view name)>& matches) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) {
        ::close(fd);
        return;
    }
    const int listing = ::dup(fd);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr && listing >= 0) ::close(listing);
    while (entries != nullptr) {
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) break;
        struct stat file {};
        if (matches(entry->d_name) && ::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode) && file.st_uid == ::geteuid())
            ::unlinkat(fd, entry->d_name, 0);
    }
    if (entries != nullptr) ::closedir(entries);
    ::close(fd);
    ::rmdir(folder.c_str());
}

}  // namespace zafro::platform
