#pragma once
// What a GIF decoder shows after the frames so far: the colour of every pixel, or nothing (transparent).

#include <cstdint>
#include <span>
#include <vector>

#include "image/oklab.hpp"
#include "image/pixels.hpp"

namespace zafro::image {

struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct Canvas {
    Canvas(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), color(std::size_t{w} * h), lab(color.size()), shown(color.size()) {}
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Pixel> color;
    std::vector<Lab> lab;
    std::vector<std::uint8_t> shown;  // 1 where a colour is shown

    void clear() { std::fill(shown.begin(), shown.end(), 0); }
};

}  // namespace zafro::image
