#pragma once
// Maps one frame onto a palette, against what is already on the screen. A pixel whose colour is unchanged
// since the frame before, or whose shown colour is within the tolerance of its own (and no worse than the
// nearest entry by more than it), stays as it is: the transparent entry. The others get the nearest entry
// to their colour plus the dither's share: error diffusion (Floyd–Steinberg, Sierra's two-row and Lite
// kernels), a 16 × 16 Bayer matrix, none, or the automatic choice — diffusion whose strength follows the
// local contrast: full on smooth gradients and fine texture, none on flat areas and sharp edges such as text.
// Kept pixels pass on no error, so a still area gets the same pixels frame after frame. The error of a
// diffusion stays within a stripe of 32 rows, so stripes are mapped on several threads.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image/canvas.hpp"
#include "image/frame_palette.hpp"

namespace zafro::image {

enum class Dither { automatic, none, ordered, floyd_steinberg, sierra2, sierra2_4a };

// The page's names; "bayer" is the ordered one, anything unknown today's default, Sierra Lite.
Dither dither_from_name(std::string_view name);

struct MapSettings {
    Dither dither = Dither::automatic;
    std::int32_t keep_tolerance = 0;  // Oklab distance, in lab_one units
    unsigned threads = 1;             // stripes of 32 rows mapped at once; the result is the same
};

struct MappedFrame {
    std::vector<std::uint8_t> indices;  // one per canvas pixel; the palette's transparent entry where kept
    std::vector<Lab> wanted;            // each pixel's own colour (unset where it is transparent)
};

// `previous` is the frame before (empty for none), the same size as `frame`.
MappedFrame map_frame(std::span<const Pixel> frame, std::span<const Pixel> previous, const Canvas& canvas,
                      const FramePalette& palette, const MapSettings& settings);

}  // namespace zafro::image
