#pragma once
// The remembered settings on disk: "<configuration folder>/zafro-gif/preferences.json", the JSON text
// {"version": 1, "preferences": OBJECT}. Anything else there (damaged, another version, over the size cap,
// a link or no regular file) reads as nothing stored, and the next save replaces it.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "shell/services.hpp"

namespace zafro::shell {

inline constexpr int preferences_version = 1;
// Far above what the page stores (a few hundred bytes), far below anything worth reading at start-up.
inline constexpr std::size_t preferences_size_limit = 64 * 1024;

class FilePreferences final : public PreferencesService {
  public:
    // `file`: the full path of the preferences file.
    explicit FilePreferences(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<nlohmann::json> load() override;
    // Errors: "trop volumineux" past the size cap (nothing written), or the system's text.
    std::expected<void, std::string> save(const nlohmann::json& object) override;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// The file in the user's configuration folder; null when that folder is unknown.
std::unique_ptr<PreferencesService> user_preferences();

}  // namespace zafro::shell
