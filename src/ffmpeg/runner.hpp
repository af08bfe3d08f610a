#pragma once
// Running FFmpeg: the tool command, a run to its end, temporary file names, and excerpt encoding.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/records.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view excerpt_failed_text = "Encodage de l'extrait impossible.";

using ToolOutput = platform::ProcessOutput;

// The sidecar `ffmpeg` beside our own executable (existence not checked).
// Errors: the text of a failure to find our own location.
std::expected<platform::Command, std::string> ffmpeg_command();

// Errors: the text of a failure to start the process.
std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command);

// "zafro-gif-<pid>-<n><suffix>" in our private temporary folder, made there empty and exclusively, so the
// tool overwrites a file of ours ("-y"); n counts from 0 for the whole process and is taken even when this
// fails. Errors: the system's text when the folder or the file cannot be made.
std::expected<std::filesystem::path, std::string> temp_file_path(std::string_view suffix);

// The bytes of `options` encoded from `start` for `duration` seconds (only the first frame when
// `single_frame`). Errors: check_input's texts, the runner's texts, or excerpt_failed_text. Leaves no temporary file.
std::expected<std::string, std::string> encode_excerpt(const app::ExportOptions& options, double start,
                                                       double duration, bool single_frame);

// Reads back a whole file temp_file_path made; nullopt when it cannot be read or is no longer that
// regular file (replaced by a link, a pipe or another file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Deletes a file temp_file_path made (a failure is ignored) and forgets it.
void remove_temp_file(const std::filesystem::path& path);

}  // namespace zafro::ffmpeg
