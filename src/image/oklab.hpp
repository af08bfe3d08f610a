#pragma once
// Colours in Oklab (Björn Ottosson, 2020), in integer fixed point so that every machine and compiler gives
// the same values: the tables are built with IEEE basic operations only, and a pixel's conversion is
// integer arithmetic on them.

#include <cstdint>

#include "image/pixels.hpp"

namespace zafro::image {

// 1.0 of lightness; a and b lie within about ±0.4 of it.
inline constexpr std::int32_t lab_one = 1 << 13;

struct Lab {
    std::int32_t l = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    bool operator==(const Lab&) const = default;
};

// The colour part of `pixel` (alpha ignored).
Lab to_lab(Pixel pixel);

// Squared Euclidean distance; at most about 3 × (2 lab_one)², well within 32 bits.
constexpr std::int32_t distance(const Lab& x, const Lab& y) {
    const std::int32_t dl = x.l - y.l;
    const std::int32_t da = x.a - y.a;
    const std::int32_t db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

}  // namespace zafro::image
