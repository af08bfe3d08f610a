#pragma once
// Our encoder over the raw chunks' frames in segments of a fixed number of frames, each mapped and
// LZW-coded on a thread of its own and written in order. Each segment starts from a cleared screen, so its
// bytes depend only on its frames: the file is the same whatever the number of threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image/frame_palette.hpp"
#include "image/gif_encoder.hpp"

namespace zafro::ffmpeg {

inline constexpr std::uint64_t segment_frames = 30;

// One frame of a raw chunk file.
struct FrameRef {
    std::size_t chunk = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct SegmentJob {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<FrameRef> frames;
    std::vector<std::uint16_t> delays;  // one per frame
    std::function<std::filesystem::path(std::size_t)> chunk_path;
    std::shared_ptr<const image::FramePalette> global;
    std::uint32_t colors = 0;  // shown entries of a scene's palette
    image::EncoderSettings settings;
    bool alpha = false;  // frames with transparent pixels need the screen cleared between segments
};

// Writes the whole file to `out`; `held()` false stops it (error empty), `written(frames)` is told on this
// thread after each segment. Error: `unreadable_text` when a frame cannot be read, or the writer's text.
std::expected<void, std::string> encode_segments(const SegmentJob& job, unsigned threads,
                                                 const std::function<bool()>& held,
                                                 const std::function<void(std::uint64_t)>& written,
                                                 std::string_view unreadable_text, std::ostream& out);

}  // namespace zafro::ffmpeg
