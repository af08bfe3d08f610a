/*
 * Keeps the settings object in a small versioned JSON envelope. Loading checks size, syntax,
 * version and shape in turn, and gives nothing at the first failure; saving builds the same
 * envelope and replaces the file atomically.
 */
#include "shell/preferences.hpp"

#include "core/json_input.hpp"
#include "platform/paths.hpp"
#include "platform/small_files.hpp"

namespace zafro::shell {

std::optional<nlohmann::json> FilePreferences::load() {
    auto bytes = platform::read_small_file(file_, preferences_size_limit);
    if (!bytes) return std::nullopt;
    auto parsed = core::parse_outside_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto version = parsed->find("version");
    // The number must be stored as an integer: 1 passes, while 1.0 and "1" are refused.
    if (version == parsed->end() || !version->is_number_integer() || *version != preferences_version)
        return std::nullopt;
    const auto stored = parsed->find("preferences");
    if (stored == parsed->end() || !stored->is_object()) return std::nullopt;
    return std::move(*stored);
}

std::expected<void, std::string> FilePreferences::save(const nlohmann::json& object) {
    const nlohmann::json file = {{"version", preferences_version}, {"preferences", object}};
    // Invalid UTF-8 in a string becomes U+FFFD; the default handler would throw here.
    const std::string text = file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The final newline counts: 65536 bytes in all are written, 65537 are refused.
    if (text.size() > preferences_size_limit) return std::unexpected(std::string("trop volumineux"));
    return platform::write_file_atomically(file_, text);
}

std::unique_ptr<PreferencesService> user_preferences() {
    auto folder = platform::config_dir();
    if (!folder) return nullptr;
    return std::make_unique<FilePreferences>(*folder / "zafro-gif" / "preferences.json");
}

}  // namespace zafro::shell
