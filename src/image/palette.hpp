#pragma once
// The palette of a GIF (or of an APNG with one), computed as FFmpeg's palettegen does with stats_mode=diff:
// the same colour counts, the same median cut, the same 256 entries. The parallel export counts its chunks'
// colours on several threads; palettegen would count them all on one, after every frame is decoded.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zafro::image {

// A pixel as FFmpeg holds a bgra frame in memory on a little-endian machine: 0xAARRGGBB.
using Bgra = std::uint32_t;

struct ColorRef {
    Bgra color = 0;
    std::uint64_t count = 0;
};

// Colours and how often they were counted, in the order they were first counted.
class ColorCount {
  public:
    // Every pixel of the first frame.
    void add_frame(std::span<const Bgra> frame);
    // The pixels of `before` that differ in `after` (the frame that follows it).
    void add_changes(std::span<const Bgra> before, std::span<const Bgra> after);
    // The counts of frames that come after these ones.
    void append(const ColorCount& later);

    const std::vector<ColorRef>& colors() const { return colors_; }

  private:
    void add(Bgra color);
    void grow();
    std::size_t slot_of(Bgra color) const;

    struct Slot {
        Bgra color = 0;
        std::uint32_t index = 0;  // into colors_, + 1; 0 is free
    };
    std::vector<ColorRef> colors_;
    std::vector<Slot> slots_;
    int shift_ = 64;
    Bgra last_ = 0;  // a run of one colour skips the look-up
    std::size_t last_index_ = 0;
    bool has_last_ = false;
};

// The 256 entries of the palette: the median cut of `counted` into at most `max_colors` colours (4 to 256,
// as palettegen takes them), one kept for transparency (entry 255) when `reserve_transparent`. Error when
// nothing was counted.
std::expected<std::array<Bgra, 256>, std::string> median_cut_palette(const ColorCount& counted,
                                                                     unsigned max_colors,
                                                                     bool reserve_transparent);

// Counts the colours of the chunk at `chunk` (a NUT file of bgra frames, as the parallel export writes
// them); `before`, the chunk that precedes it, gives the frame the first one is compared with. Stops early,
// with an empty text, once `stop` is set. Error: unreadable_frames_text (nut_frames.hpp).
std::expected<ColorCount, std::string> count_chunk_colors(const std::filesystem::path& chunk,
                                                          const std::optional<std::filesystem::path>& before,
                                                          const std::atomic<bool>& stop);

// Writes the palette as 16 × 16 raw bgra pixels (for `-f rawvideo -pix_fmt bgra -video_size 16x16`).
bool write_palette(const std::filesystem::path& path, const std::array<Bgra, 256>& palette);

}  // namespace zafro::image
