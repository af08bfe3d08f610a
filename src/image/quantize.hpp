#pragma once
// A palette for counted colours: a median cut in Oklab (boxes split where their weighted error is largest,
// at the weighted median of their widest axis), then weighted k-means rounds in Oklab that move each entry to
// the mean of the colours nearest to it. Colours that a GIF shows as transparent are left out.

#include <cstdint>
#include <span>
#include <vector>

#include "image/pixels.hpp"

namespace zafro::image {

struct WeightedColor {
    Pixel color = 0;
    std::uint64_t count = 0;
};

// At most `count` colours (at least one), each colour of `counted` given once. Empty when nothing opaque
// was counted.
std::vector<Pixel> median_cut(std::span<const WeightedColor> counted, std::uint32_t count);

// `rounds` k-means rounds from `palette`; stops early once no entry moves.
std::vector<Pixel> refine_palette(std::span<const WeightedColor> counted, std::vector<Pixel> palette,
                                  std::uint32_t rounds);

// Above this many colours, make_palette works on merged_colors.
inline constexpr std::size_t max_distinct = 1 << 16;

// The colours merged into buckets of 6 bits a channel, each the weighted mean of its colours.
std::vector<WeightedColor> merged_colors(std::span<const WeightedColor> counted);

// The median cut refined: what the encoder uses.
std::vector<Pixel> make_palette(std::span<const WeightedColor> counted, std::uint32_t count);

// The counted colours' mean squared Oklab error on `palette`, per counted pixel.
double palette_error(std::span<const WeightedColor> counted, std::span<const Pixel> palette);

// Every colour of `pixels` once with how often it occurs (the transparent ones left out), in the order of
// the colour values.
std::vector<WeightedColor> count_colors(std::span<const Pixel> pixels);

}  // namespace zafro::image
