#pragma once
// The times of a video's real frames near an instant, read from its packets without decoding, so the
// editor steps through the frames the file holds (a variable-rate file's too).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::ffmpeg {

// Seconds read before and after the instant asked.
inline constexpr double frame_times_reach = 3;

// FFmpeg's list that prints the packets of the first video stream from `from` for `length` seconds
// (framecrc, times counting from `from`).
std::vector<std::string> build_frame_times_args(const std::string& input, double from, double length);

// The frames' times in seconds of the video from that output, `from` added back: sorted, each once.
std::vector<double> frame_times_from(std::string_view framecrc, double from);

// The frames of `input` within frame_times_reach of `around` (and a few before, where the keyframe the
// read starts from is earlier). Errors: check_input's texts, the runner's texts, frame_times_failed_text.
std::expected<std::vector<double>, std::string> frame_times(const std::string& input, double around);

inline constexpr std::string_view frame_times_failed_text = "Impossible de lire les images de cette vidéo.";

}  // namespace zafro::ffmpeg
