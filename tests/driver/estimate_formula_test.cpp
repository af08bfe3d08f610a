/*
 * Checks extrapolate_size, which scales the summed sizes of three excerpts (E) and of their single
 * frames (Q) up to a whole selection. The expected numbers follow (F × D − 1) × (E − Q) ÷ (3 × (F
 * − 1)) + Q ÷ 3, with F held within 1 to 50 and the divisor at least 3. The last two tests cover
 * results that a 64-bit integer cannot hold.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ffmpeg/editor/estimate.hpp"

namespace {

using zafro::ffmpeg::extrapolate_size;

TEST(ExtrapolateSize, Cases) {
    struct Case {
        const char* label;
        std::uint32_t fps;
        double duration;
        std::uint64_t excerpts, frames, expected;
    };
    const Case cases[] = {
        // 149 × (780 000 ÷ 42) + 40 000 = 2 807 142.857…
        {"worked example", 15, 10, 900000, 120000, 2807142},
        {"excerpts no larger than frames: Q / 3", 15, 10, 90000, 120000, 40000},
        {"equal sums: Q / 3", 15, 10, 120000, 120000, 40000},
        {"fraction of Q / 3 dropped", 15, 10, 100, 100, 33},
        // F = 1: (1 × 10 − 1) × (600 ÷ 3) + 100 = 1900
        {"fps 0 counts as 1", 0, 10, 900, 300, 1900},
        {"fps 1 divides by 3", 1, 10, 900, 300, 1900},
        // F = 50: 499 × (4 900 ÷ 147) + 100 = 16 733.33…
        {"fps 120 capped at 50", 120, 10, 5200, 300, 16733},
        {"fps 50 as is", 50, 10, 5200, 300, 16733},
        // F × D − 1 below 0 counts as 0
        {"short duration keeps Q / 3", 15, 0.05, 900000, 120000, 40000},
        {"nothing measured", 15, 10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extrapolate_size(c.fps, c.duration, c.excerpts, c.frames), c.expected);
    }
}

TEST(ExtrapolateSize, SaturatesAboveTheLargestU64) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // About 5e301 further frames at max ÷ 147 bytes each; converting so large a double to an
    // integer without a bound is undefined in C++.
    EXPECT_EQ(extrapolate_size(50, 1e300, max, 0), max);
    EXPECT_EQ(extrapolate_size(50, std::numeric_limits<double>::infinity(), 1000, 0), max);
}

TEST(ExtrapolateSize, NotANumberGivesZero) {
    // ∞ further frames × 0 bytes each is not a number.
    EXPECT_EQ(extrapolate_size(15, std::numeric_limits<double>::infinity(), 100, 100), 0u);
}

}  // namespace
