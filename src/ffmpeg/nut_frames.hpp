#pragma once
// Where the frames lie in a NUT file of one raw video stream, as the parallel export's first run writes its
// chunks: the palette is counted from those frames without another FFmpeg run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zafro::ffmpeg {

struct NutFrames {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    struct Frame {
        std::uint64_t offset = 0;  // of its data in the file
        std::uint64_t size = 0;
    };
    std::vector<Frame> frames;  // in the file's order
};

// Reads the headers and every frame header of `path`, skipping the frames' data. Error: a short text
// saying what in the file could not be read.
std::expected<NutFrames, std::string> read_nut_frames(const std::filesystem::path& path);

}  // namespace zafro::ffmpeg
