#include "app/temp_cleanup.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "ffmpeg/numbers.hpp"
#include "ffmpeg/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::app {
namespace {

// The pid of "<pid>-<rest>" when the pid is a plain positive decimal; `rest` is what follows the dash.
std::optional<std::int64_t> leading_pid(std::string_view stem, std::string_view& rest) {
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = stem.substr(0, dash);
    if (!ffmpeg::plain_decimal(pid)) return std::nullopt;
    std::int64_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (parsed.ec != std::errc() || value <= 0) return std::nullopt;
    rest = stem.substr(dash + 1);
    return value;
}

constexpr std::string_view prefix = "zafro-gif-";

// The owner's pid when `name` is exactly "zafro-gif-<pid>-<n>" followed by ".gif", ".png", "-alpha.png" or
// the export journal's suffix (the flat files of earlier versions, and the journals in a private folder).
std::optional<std::int64_t> temp_file_owner(std::string_view name) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::string_view stem;
    for (std::string_view suffix : {std::string_view("-alpha.png"), std::string_view(".gif"),
                                    std::string_view(".png"), ffmpeg::journal_suffix}) {
        if (name.ends_with(suffix)) {
            stem = name.substr(0, name.size() - suffix.size());
            break;
        }
    }
    std::string_view number;
    const auto owner = leading_pid(stem, number);
    if (!owner || !ffmpeg::plain_decimal(number)) return std::nullopt;
    return owner;
}

// The owner's pid when `name` is exactly "zafro-gif-<pid>-" and six letters or digits: a private folder.
std::optional<std::int64_t> temp_folder_owner(std::string_view name) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::string_view tail;
    const auto owner = leading_pid(name, tail);
    if (!owner || tail.size() != 6) return std::nullopt;
    for (char c : tail) {
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z'))
            return std::nullopt;
    }
    return owner;
}

struct StaleEntry {
    std::filesystem::path path;
    std::int64_t owner = 0;
    bool folder = false;  // a private folder; otherwise one of the old flat files
};

// What processes that no longer run left in the temporary folder: never a link, never our own or a running
// copy's.
std::vector<StaleEntry> stale_entries() {
    const std::int64_t own = platform::process_id();
    std::vector<StaleEntry> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(platform::temp_dir(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        std::error_code ignored;
        if (entry.is_symlink(ignored)) continue;
        const auto name_bytes = entry.path().filename().u8string();
        const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
        std::optional<std::int64_t> owner;
        const bool folder = entry.is_directory(ignored);
        if (folder) {
            owner = temp_folder_owner(name);
        } else if (entry.is_regular_file(ignored)) {
            owner = temp_file_owner(name);
        }
        if (!owner || *owner == own || platform::process_is_running(*owner)) continue;
        found.push_back({entry.path(), *owner, folder});
    }
    return found;
}

// An export interrupted by its process's end left its temporary file beside its destination; the
// journals in that process's folder list them.
void remove_journaled_exports(const StaleEntry& entry) {
    std::error_code error;
    std::filesystem::directory_iterator files(entry.path, error);
    for (; !error && files != std::filesystem::directory_iterator(); files.increment(error)) {
        std::error_code ignored;
        if (files->is_symlink(ignored) || !files->is_regular_file(ignored)) continue;
        const auto name_bytes = files->path().filename().u8string();
        const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
        if (!name.ends_with(ffmpeg::journal_suffix)) continue;
        const auto owner = temp_file_owner(name);
        if (owner == entry.owner) ffmpeg::remove_journaled_temp_files(files->path(), entry.owner);
    }
}

void remove_stale_entry(const StaleEntry& entry) {
    if (entry.folder) {
        remove_journaled_exports(entry);
        platform::remove_private_folder(entry.path);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(entry.path, ignored);
}

}  // namespace

void remove_stale_temp_files() {
    for (const auto& entry : stale_entries()) remove_stale_entry(entry);
}

}  // namespace zafro::app
