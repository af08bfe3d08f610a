/*
 * Builds random palettes of several sizes and asks the search structure and the linear scan the
 * same questions, requiring equal answers. Fixed seeding makes a failing size and query number
 * reproducible.
 */
#include "image/nearest.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace zafro::image;

// The fast search against the plain scan, on palettes with repeated lightness and repeated entries.
TEST(NearestColor, AgreesWithTheScanOnEveryQuery) {
    std::mt19937 random(7);
    for (const std::size_t size : {1u, 2u, 16u, 255u}) {
        std::vector<Lab> palette;
        for (std::size_t i = 0; i < size; ++i) {
            const Pixel p = 0xFF000000u | (random() & 0xFFFFFF);
            // Every fifth entry is the same grey, so a palette of 16 repeats it at 4, 9 and 14.
            palette.push_back(to_lab(i % 5 == 4 ? 0xFF808080u : p));
        }
        const NearestColor nearest(palette);
        for (int q = 0; q < 4000; ++q) {
            // Odd queries are real colours; even ones are raw coordinates, which may lie where no
            // colour does, such as a negative lightness.
            const Lab wanted = q % 2 ? to_lab(0xFF000000u | (random() & 0xFFFFFF))
                                     : Lab{static_cast<std::int32_t>(random() % 12000) - 2000,
                                           static_cast<std::int32_t>(random() % 8000) - 4000,
                                           static_cast<std::int32_t>(random() % 8000) - 4000};
            const auto fast = nearest.find(wanted);
            const auto plain = nearest_by_scan(palette, wanted);
            ASSERT_EQ(fast, plain) << "size " << size << " query " << q;
        }
    }
}

}  // namespace
