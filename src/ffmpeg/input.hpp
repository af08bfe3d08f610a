#pragma once
// The one video a job reads: checked before FFmpeg starts, and named to FFmpeg so that it reads that very
// file, whatever the name holds.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::ffmpeg {

inline constexpr std::string_view input_missing_text = "La vidéo est introuvable : choisissez un fichier.";
inline constexpr std::string_view input_not_file_text =
    "Ce n'est pas un fichier vidéo : choisissez un fichier.";
inline constexpr std::string_view truncated_input_text =
    "La vidéo est incomplète (son index manque) : elle a sans doute été coupée pendant une copie ou un "
    "téléchargement.";

// Accepts only an absolute path to an existing regular file, so that "-", "pipe:0", a URL, a device or a
// FIFO never reaches FFmpeg (which would wait on it for ever). Errors: input_missing_text when nothing is
// there, input_not_file_text for anything else.
std::expected<void, std::string> check_input(const std::string& path);

// "-i" and `path` in a form FFmpeg opens as that file: "file:" stops protocol prefixes ("concat:", "http:"),
// and "-pattern_type none" before them stops the image demuxer reading "%d", "*", "?" or "{" in the name as
// a sequence or glob pattern.
// For a file note_vp9_alpha() named (and that has not changed since), "-c:v libvpx-vp9" comes first.
std::vector<std::string> input_arguments(const std::string& path);

// The probe saw the file at `path` declare VP9 with an alpha plane: FFmpeg's own VP9 decoder drops that
// plane, libvpx's keeps it, so every later run that reads this file (export, excerpts, frames) asks for it.
// Thread-safe.
void note_vp9_alpha(const std::string& path);

// `report` with every echo of the input's name (as `input_arguments` gave it, in the form FFmpeg's log
// prints it) replaced by a neutral word, so nothing read from the report can come from the name.
std::string without_input_name(std::string_view report, const std::string& path);

// truncated_input_text when FFmpeg's lines `report` (its name left out) say the input at `path` is cut
// short; nullopt for any other failure.
std::optional<std::string> input_failure_text(std::string_view report, const std::string& path);

}  // namespace zafro::ffmpeg
