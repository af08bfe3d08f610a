#pragma once
// The export's destination: the checks before FFmpeg starts, the private folder beside it where FFmpeg
// writes the new file, the journal that lets a later start remove that folder after a crash, and the final
// check and replace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/staging_folder.hpp"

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
inline constexpr std::string_view foreign_link_text =
    "La destination est un lien vers un fichier qui n'est pas une de vos animations : choisissez un autre "
    "nom.";
inline constexpr std::string_view shared_link_text =
    "La destination est un lien posé par un autre utilisateur ou dans un dossier où d'autres peuvent écrire "
    ": "
    "choisissez un autre nom.";
inline constexpr std::string_view incomplete_text =
    "Le fichier produit est incomplet : la destination n'a pas été modifiée.";
inline constexpr std::string_view disk_full_text =
    "Le disque de destination est plein : libérez de la place puis recommencez. La destination n'a pas été "
    "modifiée.";
inline constexpr std::string_view folder_gone_text =
    "Le dossier de destination a été supprimé ou renommé pendant la conversion : choisissez de nouveau où "
    "enregistrer.";

// The private folder's name in the destination's folder: this prefix and six random letters or digits.
inline constexpr std::string_view staging_prefix = ".zafro-gif-";

// True for a name staging_prefix and six letters or digits, as PendingOutput makes.
bool is_staging_folder_name(std::string_view name);

// The new file's name inside the private folder: "zafro-gif" and the destination's extension.
std::string staged_file_name(std::string_view extension);
// True for a name staged_file_name makes with ".gif", ".png" or ".apng" (any case).
bool is_staged_file_name(std::string_view name);

// The pid in ".zafro-gif-<pid>-<n><extension>", the temporary name beside the destination of earlier
// versions, with ".gif", ".png" or ".apng" (any case).
std::optional<std::int64_t> destination_temp_owner(std::string_view name);

// The journal's suffix after "zafro-gif-<pid>-<n>" in the temporary folder.
inline constexpr std::string_view journal_suffix = ".journal";

// For a quit: removes the new files of every private folder not finished with (each folder goes once it
// is empty) and the journal; from now on prepare() refuses and commit() never touches a destination.
void discard_pending_outputs();
// One journal line for a path's text: '%', a line feed and a carriage return as "%25", "%0A" and "%0D", so a
// name holding any byte stays one line.
std::string journal_line(std::string_view path_text);
// The path's text back from a line; nullopt for a '%' not followed by two hexadecimal digits.
std::optional<std::string> journal_entry(std::string_view line);

// A checked destination and the file in a private folder beside it that stands in for it until commit().
// The folder and the file are removed by the destructor unless committed.
class PendingOutput {
  public:
    // Errors: the refusal texts above (nothing touched), or, when the folder or the file cannot be made,
    // the conversion failure text and "<folder>: <cause>".
    static std::expected<PendingOutput, std::string> prepare(const core::ExportOptions& options);

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&&) = delete;
    ~PendingOutput();

    // The path FFmpeg writes, as text.
    const std::string& temp_text() const { return temp_text_; }
    const std::filesystem::path& temp_path() const { return temp_; }

    // The finished file's size. Errors: folder_gone_text when it is no longer there.
    std::expected<std::uint64_t, std::string> finished_size() const;

    // Checks that the finished file is whole and on the disk, then puts it in the destination's place.
    // Errors: incomplete_text, disk_full_text, folder_gone_text or the system's text; the destination is
    // untouched and the private folder removed.
    std::expected<void, std::string> commit();

    // What to answer for a failed run: disk_full_text or folder_gone_text when that is the cause, else
    // `cause`.
    std::string failure_text(std::string_view cause) const;

  private:
    PendingOutput(std::filesystem::path destination, platform::StagingFolder folder, std::string name,
                  core::ExportFormat format);
    void discard();

    std::filesystem::path destination_;
    std::optional<platform::StagingFolder> folder_;
    std::string name_;
    core::ExportFormat format_;
    std::filesystem::path temp_;
    std::string temp_text_;
};

}  // namespace zafro::ffmpeg
