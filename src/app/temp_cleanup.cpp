#include "app/temp_cleanup.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "ffmpeg/output_file.hpp"
#include "platform/paths.hpp"

namespace zafro::app {
namespace {

// A decimal number without sign or leading zero ("0" itself allowed).
bool plain_decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The owner's pid when `name` is exactly "zafro-gif-<pid>-<n>" followed by ".gif", ".png", "-alpha.png"
// or the export journal's suffix.
std::optional<std::int64_t> temp_file_owner(std::string_view name) {
    constexpr std::string_view prefix = "zafro-gif-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::string_view stem;
    for (std::string_view suffix : {std::string_view("-alpha.png"), std::string_view(".gif"), std::string_view(".png"),
                                    ffmpeg::journal_suffix}) {
        if (name.ends_with(suffix)) {
            stem = name.substr(0, name.size() - suffix.size());
            break;
        }
    }
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = stem.substr(0, dash);
    if (!plain_decimal(pid) || !plain_decimal(stem.substr(dash + 1))) return std::nullopt;
    std::int64_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (parsed.ec != std::errc() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

void remove_stale_temp_files() {
    const std::int64_t own = platform::process_id();
    std::error_code error;
    std::filesystem::directory_iterator entries(platform::temp_dir(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        std::error_code ignored;
        // Only our own kind of file: never follow a link or touch a folder.
        if (entry.is_symlink(ignored) || !entry.is_regular_file(ignored)) continue;
        const auto name = entry.path().filename().u8string();
        const auto owner =
            temp_file_owner(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        if (!owner || *owner == own || platform::process_is_running(*owner)) continue;
        // An export interrupted by that process's end left its temporary file beside its destination.
        if (entry.path().filename().native().ends_with(std::filesystem::path(ffmpeg::journal_suffix).native())) {
            ffmpeg::remove_journaled_temp_files(entry.path(), *owner);
            continue;
        }
        std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace zafro::app
