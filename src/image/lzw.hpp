#pragma once
// GIF's variable-length LZW (GIF89a, appendix F): codes packed from the low bit, a clear code first and
// whenever the table is full, the end code last. The lossy mode lets a string go on through a pixel whose
// index differs, where the colour the string brings is within the tolerance of the pixel's own colour (and
// no worse than the mapped one by more than it): longer strings, fewer codes. The transparent entry is
// never given or taken that way.

#include <cstdint>
#include <span>
#include <string>

#include "image/oklab.hpp"

namespace zafro::image {

struct LossyLzw {
    std::span<const Lab> wanted;   // each pixel's own colour, as `indices`
    std::span<const Lab> palette;  // the entries' colours
    std::uint8_t transparent = 0;
    std::int32_t tolerance = 0;  // Oklab distance, in lab_one units; 0 is lossless
};

// The smallest code size (2 to 8) for a palette of `entries` entries.
std::uint8_t minimum_code_size(std::size_t entries);

// The code stream of `indices` (each below 1 << code_size). With `lossy`, the indices are changed to what
// the codes decode to.
std::string lzw_encode(std::span<std::uint8_t> indices, std::uint8_t code_size,
                       const LossyLzw* lossy = nullptr);

// The indices a code stream decodes to (a plain decoder, for tests and checks); empty on a broken stream.
std::basic_string<std::uint8_t> lzw_decode(std::string_view codes, std::uint8_t code_size);

}  // namespace zafro::image
