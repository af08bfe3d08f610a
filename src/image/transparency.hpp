#pragma once
// What a mapped frame changes on the screen: the smallest rectangle holding every pixel it draws, whether
// the screen must be cleared before it (a pixel that becomes transparent where a colour is shown), and the
// screen after it.

#include <optional>
#include <span>

#include "image/canvas.hpp"
#include "image/frame_palette.hpp"

namespace zafro::image {

// The rectangle around every index that is not `transparent`; nullopt when there is none.
std::optional<Rect> changed_rect(std::span<const std::uint8_t> indices, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t transparent);

// Whether `frame` shows nothing at a pixel where the canvas shows a colour: only a cleared screen gives it.
bool needs_clear(const Canvas& canvas, std::span<const Pixel> frame);

// Draws the `rect` of `indices` (width × height of the canvas, row after row) on the canvas.
void draw(Canvas& canvas, std::span<const std::uint8_t> indices, const Rect& rect,
          const FramePalette& palette);

}  // namespace zafro::image
