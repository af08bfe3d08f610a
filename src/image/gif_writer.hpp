#pragma once
// The bytes of a GIF89a file: header, logical screen and global colour table, the NETSCAPE2.0 loop block,
// then per frame a graphic control extension (delay, disposal, the transparent entry) and an image with its
// optional local colour table and its LZW data in sub-blocks of at most 255 bytes; a trailer last.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/canvas.hpp"
#include "image/pixels.hpp"

namespace zafro::image {

enum class Disposal : std::uint8_t { keep = 1, clear = 2 };

struct GifFrameHeader {
    Rect rect;
    std::uint16_t delay = 0;  // hundredths of a second
    Disposal disposal = Disposal::keep;
    std::uint8_t transparent = 0;
    std::span<const Pixel> local_colors;  // empty: the global table
    std::uint8_t code_size = 8;
};

// Header, screen, global table (`colors`, padded to a power of two) and, for `loop_count` ≥ 0, the loop
// block (0 plays forever, N plays N more times).
std::string gif_header(std::uint32_t width, std::uint32_t height, std::span<const Pixel> colors,
                       std::int32_t loop_count);

// One frame: its control block, image descriptor, local table and the LZW `codes` in sub-blocks.
std::string gif_frame(const GifFrameHeader& header, std::string_view codes);

inline constexpr char gif_trailer = 0x3B;

// The entries of a colour table for `count` colours: a power of two, 2 to 256.
std::size_t table_entries(std::size_t count);

// Where a frame's delay lies in the bytes gif_frame returns.
inline constexpr std::size_t delay_offset = 4;

}  // namespace zafro::image
