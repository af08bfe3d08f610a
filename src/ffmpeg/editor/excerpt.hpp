#pragma once
// A short stretch of the selection encoded as the export encodes it, for the editor's frame, animated
// preview and estimate; in one run, or two passes where the palette graph would not fit in memory.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "ffmpeg/run/newest_first.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view excerpt_failed_text = "Encodage de l'extrait impossible.";

// The bytes of `options` encoded from `start` for `duration` seconds (only the first frame when
// `single_frame`); with `two_passes`, a palette graph runs as a palette pass and a mapping pass, which
// write the same bytes. Errors: check_input's texts, the runner's texts, excerpt_failed_text, or
// temp_folder_full_text for an empty file in a temporary folder without room. Leaves no temporary file.
std::expected<std::string, std::string> encode_excerpt(const core::ExportOptions& options, double start,
                                                       double duration, bool single_frame,
                                                       NewestFirst::Request* request = nullptr,
                                                       bool two_passes = false);

struct ExcerptAndFrame {
    std::expected<std::string, std::string> excerpt;
    std::expected<std::string, std::string> frame;
};

// What encode_excerpt gives without and with `single_frame`, byte for byte, from one FFmpeg run, so the
// stretch of video is decoded once. A run that cannot start or fails gives both answers its text; a file
// that cannot be read fails its own answer only; with `two_passes`, a failed palette pass fails both.
// Leaves no temporary file.
ExcerptAndFrame encode_excerpt_and_frame(const core::ExportOptions& options, double start, double duration,
                                         NewestFirst::Request* request = nullptr, bool two_passes = false);

// A list of build_ffmpeg_args with a second output: the graph's result split to the list's own output and
// to `frame_output`, which takes the same output options and "-frames:v" "1".
std::vector<std::string> with_frame_output(const std::vector<std::string>& args,
                                           const std::string& frame_output);

}  // namespace zafro::ffmpeg
