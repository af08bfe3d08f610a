/*
 * Finds the times of the frames around an instant by having FFmpeg list packets and parsing the
 * text. frame_times picks the window, runs the list and gives the output to frame_times_from,
 * which must receive the same `from` as the list, since the printed times count from the seek.
 */
#include "ffmpeg/editor/frame_times.hpp"

#include <algorithm>
#include <cmath>

#include "ffmpeg/editor/thumbnail_seeks.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

std::vector<std::string> build_frame_times_args(const std::string& input, double from, double length) {
    // Placed before the input, "-ss" and "-t" bound what is read from it, not what is written.
    std::vector<std::string> args{"-hide_banner", "-nostats",           "-loglevel", "error",
                                  "-ss",          format_seconds(from), "-t",        format_seconds(length)};
    const auto in = input_arguments(input);
    args.insert(args.end(), in.begin(), in.end());
    args.insert(args.end(), {"-map", "0:v:0", "-c", "copy", "-f", "framecrc", "-"});
    return args;
}

std::vector<double> frame_times_from(std::string_view framecrc, double from) {
    // The packet list is the keyframe list's format, every packet in it.
    auto times = keyframe_times(framecrc);
    // Rounding to the microsecond makes nearly equal sums identical, so unique can drop them; it
    // only sees neighbours and relies on the sorted list. A packet at -0.04 becomes 6.96 when
    // `from` is 7, but is dropped when `from` is 0.
    for (auto& time : times) time = std::round((time + from) * 1e6) / 1e6;
    times.erase(std::remove_if(times.begin(), times.end(), [](double t) { return t < 0; }), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

std::expected<std::vector<double>, std::string> frame_times(const std::string& input, double around) {
    if (auto checked = check_input(input); !checked) return std::unexpected(checked.error());
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    const double from = std::max(0.0, around - frame_times_reach);
    // The window shrinks at the start of the video: around 10 it is 6 seconds from 7, around 1 it
    // is 4 seconds from 0.
    command->args = build_frame_times_args(input, from, around + frame_times_reach - from);
    const auto run = run_to_completion(*command);
    if (!run) return std::unexpected(run.error());
    if (run->exit_code != 0) return std::unexpected(std::string(frame_times_failed_text));
    return frame_times_from(run->stdout_bytes, from);
}

}  // namespace zafro::ffmpeg
