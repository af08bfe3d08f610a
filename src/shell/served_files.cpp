#include "shell/served_files.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::shell {
namespace {

namespace fs = std::filesystem;

// The path with every link and "." or ".." resolved, as far as it exists (a file chosen in the save
// dialog may not exist yet).
std::optional<std::string> resolved(std::string_view text) {
    std::error_code error;
    const fs::path path = fs::weakly_canonical(platform::path_from_text(text), error);
    if (error || !path.has_root_directory()) return std::nullopt;
    return platform::path_text(path);
}

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (path[folder.size()] == '/' || path[folder.size()] == '\\');
}

}  // namespace

void ServedFiles::allow(std::string_view path) {
    const auto real = resolved(path);
    std::lock_guard guard(lock_);
    files_.insert(std::string(path));
    if (real) files_.insert(*real);
}

bool ServedFiles::allows(std::string_view path) const {
    const auto real = resolved(path);
    // Only the file's final place counts: a link re-pointed since it was allowed leads nowhere allowed.
    if (!real) return false;
    {
        std::lock_guard guard(lock_);
        if (files_.contains(*real)) return true;
    }
    const auto own = platform::private_temp_dir();
    if (!own) return false;
    const auto folder = resolved(platform::path_text(*own));
    return folder && inside(*real, *folder);
}

ServedFiles& served_files() {
    static ServedFiles registry;
    return registry;
}

}  // namespace zafro::shell
