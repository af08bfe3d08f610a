#pragma once
// The export's destination: the checks before FFmpeg starts, the new temporary file beside it that FFmpeg
// writes, the journal that lets a later start remove it after a crash, and the final replace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view same_file_text =
    "Le fichier de destination est la vidéo d'origine : choisissez un autre nom.";
inline constexpr std::string_view relative_output_text =
    "Le fichier de destination doit être un chemin complet.";
inline constexpr std::string_view not_a_file_text =
    "La destination n'est pas un fichier ordinaire : choisissez un autre nom.";
inline constexpr std::string_view gif_extension_text = "Le nom du fichier doit se terminer par .gif.";
inline constexpr std::string_view png_extension_text =
    "Le nom du fichier doit se terminer par .png ou .apng.";

// ".zafro-gif-<pid>-<n><extension>": hidden on Linux, our pid and a counter, the destination's extension.
std::string destination_temp_name(std::int64_t pid, std::uint64_t number, std::string_view extension);

// The pid in a name made by destination_temp_name with an extension of ".gif", ".png" or ".apng" (any case).
std::optional<std::int64_t> destination_temp_owner(std::string_view name);

// Removes the files a dead process `pid` listed in `journal` that still are regular files named as its
// temporary destination files; then the journal itself.
void remove_journaled_temp_files(const std::filesystem::path& journal, std::int64_t pid);

// The journal's suffix after "zafro-gif-<pid>-<n>" in the temporary folder.
inline constexpr std::string_view journal_suffix = ".journal";

// A checked destination and the temporary file that stands in for it until commit(). The temporary file
// is removed by the destructor unless committed.
class PendingOutput {
  public:
    // Errors: the refusal texts above (nothing touched), or, when the temporary file cannot be made, the
    // conversion failure text and "<folder>: <cause>".
    static std::expected<PendingOutput, std::string> prepare(const core::ExportOptions& options);

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&&) = delete;
    ~PendingOutput();

    // The path FFmpeg writes, as UTF-8 text.
    const std::string& temp_text() const { return temp_text_; }
    const std::filesystem::path& temp_path() const { return temp_; }

    // Replaces the destination by the finished temporary file. Errors: the system's text (the temporary
    // file is removed, the destination untouched).
    std::expected<void, std::string> commit();

  private:
    PendingOutput(std::filesystem::path destination, std::filesystem::path temp);
    void discard();

    std::filesystem::path destination_;
    std::filesystem::path temp_;
    std::string temp_text_;
    bool live_ = true;
};

}  // namespace zafro::ffmpeg
