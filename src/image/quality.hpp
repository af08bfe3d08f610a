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
    // About 0.02 of Oklab is a just noticeable difference; quality 90 allows about half of it.
    return {loss * lab_one / 2000, loss * lab_one * 3 / 2000};
}

}  // namespace zafro::image
