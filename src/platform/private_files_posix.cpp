#include <dirent.h>
#include <fcntl.h>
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
    ~PrivateFolder() {
        // Files still in it (a task cut short by the exit) are left for the next start-up's clean-up.
        if (path) ::rmdir(path->c_str());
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
    std::string name = (temp_dir() / ("zafro-gif-" + std::to_string(process_id()) + "-XXXXXX")).native();
    // mkdtemp makes the folder atomically with mode 0700, under a name nobody could foresee.
    if (::mkdtemp(name.data()) == nullptr)
        return std::unexpected("dossier temporaire impossible à créer : " + system_error_text(errno));
    folder.path = std::filesystem::path(name);
    return *folder.path;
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

}  // namespace zafro::platform
