#pragma once
// Pixels as the raw frames hold them on a little-endian machine (bgra bytes): 0xAARRGGBB.

#include <cstdint>

namespace zafro::image {

using Pixel = std::uint32_t;

constexpr std::uint32_t red(Pixel p) {
    return (p >> 16) & 0xFF;
}
constexpr std::uint32_t green(Pixel p) {
    return (p >> 8) & 0xFF;
}
constexpr std::uint32_t blue(Pixel p) {
    return p & 0xFF;
}
constexpr std::uint32_t alpha(Pixel p) {
    return p >> 24;
}
constexpr Pixel opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
// A GIF pixel is either shown or not: below half opacity it is transparent.
constexpr bool is_transparent(Pixel p) {
    return alpha(p) < 128;
}

}  // namespace zafro::image
