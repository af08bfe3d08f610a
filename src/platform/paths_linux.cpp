// Linux: our own executable is read from /proc/self/exe.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace zafro::platform {

std::expected<std::filesystem::path, std::string> executable_dir() {
    std::error_code error;
    // The link holds the full path of the running program, whatever the working directory or
    // argv[0].
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("emplacement de l'exécutable introuvable : " + error.message());
    return self.parent_path();
}

std::filesystem::path temp_dir() {
    std::error_code error;
    auto dir = std::filesystem::temp_directory_path(error);
    // An error, such as TMPDIR naming something that is no directory, gives /tmp.
    return error ? std::filesystem::path("/tmp") : dir;
}

std::int64_t process_id() {
    return static_cast<std::int64_t>(::getpid());
}

bool process_is_running(std::int64_t pid) {
    // kill gives 0 and negative ids a meaning of their own, process groups or every process, so
    // they must not reach it.
    if (pid <= 0) return false;
    // EPERM means it exists but belongs to someone else: still running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<std::filesystem::path, std::string> config_dir() {
    // As the XDG base directory rules say: a relative value is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg);
    // HOME comes first; the user database is asked only when HOME is unset, empty or relative.
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        // pw_dir lies in storage the C library reuses on the next lookup; the path built below
        // copies it in time.
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return std::unexpected(std::string("dossier personnel inconnu"));
    return std::filesystem::path(home) / ".config";
}

std::string executable_suffix() {
    return "";
}

std::string path_text(const std::filesystem::path& path) {
    // Goes through bytes_text, and back through text_bytes below: the two must stay each other's
    // inverse, or a name that is not UTF-8 would no longer lead to its file.
    return bytes_text(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(text_bytes(text));
}

}  // namespace zafro::platform
