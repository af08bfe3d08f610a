#pragma once
// Where the frames lie in a NUT file of one raw video stream, as the parallel export's first run writes its
// chunks: the palette is counted from those frames without another FFmpeg run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::image {

inline constexpr std::string_view unreadable_frames_text = "fichier des images illisible";

struct NutFrames {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    struct Frame {
        std::uint64_t offset = 0;  // of its data in the file
        std::uint64_t size = 0;
    };
    std::vector<Frame> frames;  // in the file's order
};

// Reads the headers and every frame header of `path`, skipping the frames' data. Error:
// unreadable_frames_text.
std::expected<NutFrames, std::string> read_nut_frames(const std::filesystem::path& path);

}  // namespace zafro::image
