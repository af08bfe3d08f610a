#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view unsupported_video_text = "Format vidéo non reconnu ou non pris en charge.";

// The refusal of a file whose video codec the sidecar cannot decode (a build without that decoder).
std::string missing_decoder_text(std::string_view codec);

// Errors: unsupported_video_text (also for a path with nothing there), check_input's input_not_file_text,
// missing_decoder_text, or the runner's text when FFmpeg cannot be made or started.
std::expected<core::VideoInfo, std::string> probe_video(const std::string& path);

// What the report of "ffmpeg -hide_banner -i FILE" says, read from its already decoded text.
struct ProbeReport {
    double duration = 0;
    std::uint32_t width = 0;  // after the rotation
    std::uint32_t height = 0;
    double fps = 0;
    bool variable_rate = false;       // the average rate ("fps") is no whole multiple of the base one ("tbr")
    bool alpha_pixel_format = false;  // the video line names an alpha-capable pixel format
    bool declared_alpha = false;      // alpha_mode set to 1 somewhere in the report
};

// Only FFmpeg's own lines count: the input's "Duration:" line and its "Stream #" lines at their depth, never
// a line inside a "Metadata:" block. Errors: unsupported_video_text when the report has no duration, no
// video line or an unreadable size, or states the duration or a stream twice.
std::expected<ProbeReport, std::string> parse_probe_report(std::string_view report);

// True for a PNG whose IHDR colour type carries alpha (4 or 6).
bool png_has_alpha(std::string_view bytes);

}  // namespace zafro::ffmpeg
