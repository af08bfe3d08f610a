#include "app/temp_cleanup.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ffmpeg/export/output_file.hpp"
#include "ffmpeg/run/numbers.hpp"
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

std::string_view name_of(const std::filesystem::path& path, std::u8string& storage) {
    storage = path.filename().u8string();
    return std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size());
}

// What processes that no longer run left in the temporary folder: only the user's own entries (another
// user may plant names there), never a link, never our own or a running copy's.
std::vector<StaleEntry> stale_entries() {
    const std::int64_t own = platform::process_id();
    std::vector<StaleEntry> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(platform::temp_dir(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& path = entries->path();
        std::u8string storage;
        const std::string_view name = name_of(path, storage);
        std::optional<std::int64_t> owner = temp_folder_owner(name);
        const bool folder = owner.has_value();
        if (folder) {
            if (!platform::is_own_private_folder(path)) continue;
        } else {
            owner = temp_file_owner(name);
            if (!owner || !platform::is_own_regular_file(path)) continue;
        }
        if (*owner == own || platform::process_is_running(*owner)) continue;
        // The same pid may be a live copy in another pid namespace: its lock on the folder tells.
        if (folder && platform::private_folder_in_use(path)) continue;
        found.push_back({path, *owner, folder});
    }
    return found;
}

// A journal lists private folders made beside destinations, a few hundred bytes each.
constexpr std::size_t journal_limit = 256 * 1024;

// What one line of a dead process's journal names: a private folder beside a destination (only our staged
// files in it go), or, from earlier versions, its temporary destination file itself.
void remove_listed(std::string_view line, std::int64_t pid) {
    const std::filesystem::path listed = platform::path_from_text(line);
    if (!listed.has_root_directory()) return;
    std::u8string storage;
    const std::string_view name = name_of(listed, storage);
    if (ffmpeg::is_staging_folder_name(name)) {
        platform::remove_own_files_in(listed, ffmpeg::is_staged_file_name);
    } else if (ffmpeg::destination_temp_owner(name) == pid && platform::is_own_regular_file(listed)) {
        std::error_code ignored;
        std::filesystem::remove(listed, ignored);
    }
}

// An export interrupted by its process's end left its private folder beside its destination; the journals
// in that process's folder list them.
void remove_journaled_exports(const StaleEntry& entry) {
    std::error_code error;
    std::filesystem::directory_iterator files(entry.path, error);
    for (; !error && files != std::filesystem::directory_iterator(); files.increment(error)) {
        std::u8string storage;
        const std::string_view name = name_of(files->path(), storage);
        if (!name.ends_with(ffmpeg::journal_suffix) || temp_file_owner(name) != entry.owner) continue;
        const auto text = platform::read_own_small_file(files->path(), journal_limit);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            if (const auto listed = ffmpeg::journal_entry(line); listed && !listed->empty())
                remove_listed(*listed, entry.owner);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        std::error_code ignored;
        std::filesystem::remove(files->path(), ignored);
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
