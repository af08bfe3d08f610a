/*
 * Compares a mapped frame with the canvas and applies it, treating the transparent index as "leave
 * this pixel as it was"; needs_clear has to see the canvas before draw changes it.
 */
#include "image/transparency.hpp"

#include <algorithm>

namespace zafro::image {

std::optional<Rect> changed_rect(std::span<const std::uint8_t> indices, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t transparent) {
    std::uint32_t left = width, right = 0, top = height, bottom = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto row = indices.subspan(std::size_t{y} * width, width);
        const auto first =
            std::find_if(row.begin(), row.end(), [&](std::uint8_t i) { return i != transparent; });
        if (first == row.end()) continue;
        const auto last =
            std::find_if(row.rbegin(), row.rend(), [&](std::uint8_t i) { return i != transparent; });
        left = std::min(left, static_cast<std::uint32_t>(first - row.begin()));
        // `right` is one past the last drawn column, as `bottom` is for rows: pixels drawn at
        // columns 1 and 3 give left 1, right 4 and a width of 3.
        right = std::max(right, static_cast<std::uint32_t>(row.rend() - last));
        top = std::min(top, y);
        bottom = y + 1;
    }
    // A row that draws anything sets `bottom` to at least 1, so 0 means that none did.
    if (bottom == 0) return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

bool needs_clear(const Canvas& canvas, std::span<const Pixel> frame) {
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (canvas.shown[i] && is_transparent(frame[i])) return true;
    return false;
}

void draw(Canvas& canvas, std::span<const std::uint8_t> indices, const Rect& rect,
          const FramePalette& palette) {
    for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y)
        for (std::uint32_t x = rect.x; x < rect.x + rect.width; ++x) {
            // `indices` covers the whole canvas, not just `rect`, so one offset serves both.
            // Colour, Lab and shown flag are updated together to keep describing the same pixel.
            const std::size_t i = std::size_t{y} * canvas.width + x;
            const std::uint8_t index = indices[i];
            if (index == palette.transparent()) continue;
            canvas.color[i] = palette.colors()[index];
            canvas.lab[i] = palette.labs()[index];
            canvas.shown[i] = 1;
        }
}

}  // namespace zafro::image
