#pragma once
// The thumbnail strip with each picture the frame at its own time: the video's keyframe times read from
// its packets, the pictures grouped by the keyframe each is decoded from, and one run that seeks to each
// group's keyframe and decodes only up to its last picture.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::ffmpeg {

// FFmpeg's list that prints the first video stream's keyframe packets (framecrc) to its output.
std::vector<std::string> build_keyframe_list_args(const std::string& input);

// The keyframes' times in seconds from that output (its "#tb 0:" line and each packet's pts), in order;
// empty when there are none or the text is not such a list.
std::vector<double> keyframe_times(std::string_view framecrc);

// Pictures decoded from one keyframe: the seek to it and the pictures' times, in seconds of the video.
struct SeekGroup {
    double keyframe = 0;
    std::vector<double> times;
};

// Picture i at i × duration / count, grouped under the last keyframe at or before it (the first keyframe
// when there is none before).
std::vector<SeekGroup> group_by_keyframe(const std::vector<double>& keyframes, double duration,
                                         std::uint32_t count);

// FFmpeg's list for the strip (pictures `height` pixels high, in one row) written to `output`: one input
// per group, read from its keyframe to just past its last picture; a picture past the video's end repeats
// its last frame.
std::vector<std::string> build_exact_thumbnail_args(const std::string& input,
                                                    const std::vector<SeekGroup>& groups,
                                                    std::uint32_t height, const std::string& output);

}  // namespace zafro::ffmpeg
