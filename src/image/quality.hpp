#pragma once
// What `quality` (1 to 100) lets the encoder trade for bytes: how far a pixel may stay as shown, and how far
// the LZW may bend a pixel's index. 100 has no lossy step: a pixel stays only where its shown colour is as
// near as the best entry, and the LZW is exact.

#include <cstdint>

#include "image/oklab.hpp"

namespace zafro::image {

struct Tolerances {
    std::int32_t keep = 0;   // Oklab distance, lab_one units
    std::int32_t lossy = 0;  // likewise
};

constexpr Tolerances tolerances_for(std::uint32_t quality) {
    const std::int32_t loss = 100 - static_cast<std::int32_t>(quality < 1     ? 1
                                                              : quality > 100 ? 100
                                                                              : quality);
    // Quadratic in the loss: small errors spread over a whole smooth area cost far more than their size, so
    // the high qualities move little (90: 0.001 of Oklab), the low ones a visible step (50: 0.025; about 0.02
    // is a just noticeable difference).
    return {loss * loss * lab_one / 100000, loss * loss * lab_one * 3 / 200000};
}

}  // namespace zafro::image
