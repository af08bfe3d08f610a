/*
 * Checks the conversion from packed pixels to integer Lab values, first against reference colours
 * and then across the whole grey ramp.
 */
#include "image/oklab.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zafro::image::Lab;
using zafro::image::lab_one;
using zafro::image::to_lab;

// Oklab's published values for the sRGB primaries and greys.
TEST(Oklab, MatchesThePublishedValues) {
    struct Row {
        std::uint32_t pixel;
        double l, a, b;
    };
    const Row rows[] = {
        {0xFFFFFFFF, 1.0, 0.0, 0.0},
        {0xFF000000, 0.0, 0.0, 0.0},
        {0xFFFF0000, 0.62796, 0.22486, 0.12585},
        {0xFF00FF00, 0.86644, -0.23389, 0.17950},
        {0xFF0000FF, 0.45201, -0.03246, -0.31153},
        {0xFF808080, 0.59987, 0.0, 0.0},
    };
    for (const auto& row : rows) {
        // Lab holds integers scaled by lab_one, so the reference fractions are scaled the same
        // way; the tolerance is 0.002 of full scale.
        const Lab lab = to_lab(row.pixel);
        SCOPED_TRACE(row.pixel);
        EXPECT_NEAR(lab.l, row.l * lab_one, 0.002 * lab_one);
        EXPECT_NEAR(lab.a, row.a * lab_one, 0.002 * lab_one);
        EXPECT_NEAR(lab.b, row.b * lab_one, 0.002 * lab_one);
    }
}

TEST(Oklab, LightnessRisesWithEveryGreyStepAndAlphaIsIgnored) {
    // Starts below zero so that black, with lightness 0, passes the strict comparison.
    std::int32_t before = -1;
    for (std::uint32_t v = 0; v < 256; ++v) {
        const Lab lab = to_lab(0xFF000000u | v << 16 | v << 8 | v);
        EXPECT_GT(lab.l, before) << v;
        // A grey has no hue, so both axes together may be off by 4 integer units at most.
        EXPECT_LE(std::abs(lab.a) + std::abs(lab.b), 4) << v;
        before = lab.l;
        EXPECT_EQ(to_lab(0x00000000u | v << 16 | v << 8 | v), lab);
    }
}

}  // namespace
