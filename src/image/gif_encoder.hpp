#pragma once
// Frames to a GIF: each frame mapped against the screen the frames before it leave (dither.hpp), shrunk to
// the rectangle it changes, an unchanged frame's time added to the frame before it; the screen cleared
// (disposal 2, the whole screen) only before a frame that shows nothing where a colour is shown. The
// mapping runs in frame order; the LZW of the mapped frames, which nothing later depends on, runs on
// `threads` threads, so the bytes are the same whatever their number.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "image/canvas.hpp"
#include "image/dither.hpp"
#include "image/frame_palette.hpp"
#include "image/gif_writer.hpp"

namespace zafro::image {

struct EncoderSettings {
    Dither dither = Dither::automatic;
    std::uint32_t quality = 100;  // 1 to 100
    std::int32_t loop_count = 0;  // -1 plays once, 0 forever, N plays N more times
    unsigned threads = 1;
    // A piece of a file encoded on its own: without the header or the trailer; `clear_at_end` clears the
    // screen after its last frame, so the next piece may start from a cleared screen.
    bool header = true;
    bool trailer = true;
    bool clear_at_end = false;
};

// A mapped frame waiting for its LZW.
struct FrameJob {
    GifFrameHeader header;
    std::shared_ptr<const FramePalette> palette;
    bool local = false;
    std::vector<std::uint8_t> indices;  // the rectangle's, row after row
    std::vector<Lab> wanted;
    std::int32_t lossy = 0;
};

// The frame's bytes (gif_writer.hpp); the job's indices become what they decode to.
std::string compress(FrameJob& job);

class GifEncoder {
  public:
    // `global` is the file's colour table; frames with another palette carry it as a local table.
    GifEncoder(std::ostream& out, std::uint32_t width, std::uint32_t height,
               std::shared_ptr<const FramePalette> global, const EncoderSettings& settings);
    // `frame` holds width × height pixels; `palette` null for the global one.
    void add(std::span<const Pixel> frame, std::uint16_t delay,
             std::shared_ptr<const FramePalette> palette = nullptr);
    // Writes what is left and the trailer. False when the stream failed.
    bool finish();
    // Frames given so far, whether written or merged.
    std::uint64_t frames() const { return added_; }

  private:
    struct Pending {
        MappedFrame mapped;
        std::optional<Rect> rect;
        std::uint32_t delay;
        std::shared_ptr<const FramePalette> palette;
    };
    void release(Pending& pending, bool clear_after);
    void flush_jobs();

    std::ostream& out_;
    Canvas canvas_;
    std::shared_ptr<const FramePalette> global_;
    EncoderSettings settings_;
    MapSettings map_;
    std::int32_t lossy_;
    std::vector<Pixel> previous_;
    std::optional<Pending> pending_;
    std::vector<FrameJob> jobs_;
    std::uint64_t added_ = 0;
    bool header_written_ = false;
};

// The whole file for `frames` (each width × height pixels) with one palette: for tests and short clips.
std::string encode_gif(std::span<const std::vector<Pixel>> frames, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint16_t> delays, const std::vector<Pixel>& palette,
                       const EncoderSettings& settings);

}  // namespace zafro::image
