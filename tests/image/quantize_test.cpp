#include "image/quantize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "image/oklab.hpp"

namespace {

using namespace zafro::image;

TEST(Palette, KeepsEveryColourWhenThereIsRoomAndLeavesTransparentOnesOut) {
    const std::vector<WeightedColor> counted{
        {0xFFFF0000, 5}, {0xFF00FF00, 1}, {0xFF0000FF, 100}, {0x00123456, 1000}, {0xFF101010, 3}};
    auto palette = make_palette(counted, 8);
    std::sort(palette.begin(), palette.end());
    EXPECT_EQ(palette, (std::vector<Pixel>{0xFF0000FF, 0xFF00FF00, 0xFF101010, 0xFFFF0000}));
    EXPECT_EQ(palette_error(counted, palette), 0);
    EXPECT_TRUE(make_palette(std::vector<WeightedColor>{{0x10FFFFFF, 4}}, 8).empty());
}

// A smooth gradient with noise: the refined palette's error is below the median cut's and the size holds.
TEST(Palette, RefinementLowersTheErrorOfTheMedianCut) {
    std::mt19937 random(3);
    std::vector<Pixel> pixels;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t x = random() % 256;
        pixels.push_back(opaque(x, (255 - x + random() % 40) % 256, (x / 2 + random() % 16) % 256));
    }
    const auto counted = count_colors(pixels);
    for (const std::uint32_t size : {4u, 31u, 255u}) {
        const auto cut = median_cut(counted, size);
        const auto refined = make_palette(counted, size);
        EXPECT_LE(cut.size(), size);
        EXPECT_LE(refined.size(), size);
        EXPECT_LT(palette_error(counted, refined), palette_error(counted, cut)) << size;
    }
}

TEST(Palette, CountsEachColourOnce) {
    const std::vector<Pixel> pixels{0xFF000001, 0xFF000002, 0xFF000001, 0x00FFFFFF, 0xFF000001};
    const auto counted = count_colors(pixels);
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[0].color, 0xFF000001u);
    EXPECT_EQ(counted[0].count, 3u);
    EXPECT_EQ(counted[1].count, 1u);
}

}  // namespace

namespace {

// Past max_distinct colours the palette is made from buckets: every count kept, each bucket once, and the
// palette still near every colour.
TEST(Palette, ManyColoursAreMergedIntoBucketsFirst) {
    std::vector<WeightedColor> counted;
    for (std::uint32_t c = 0; c < (1u << 24); c += 97) counted.push_back({0xFF000000u | c, 1 + c % 3});
    ASSERT_GT(counted.size(), max_distinct);
    const auto merged = merged_colors(counted);
    std::uint64_t before = 0, after = 0;
    for (const auto& c : counted) before += c.count;
    for (const auto& c : merged) after += c.count;
    EXPECT_EQ(after, before);
    auto colors = std::vector<Pixel>();
    for (const auto& c : merged) colors.push_back(c.color);
    std::sort(colors.begin(), colors.end());
    EXPECT_EQ(std::adjacent_find(colors.begin(), colors.end()), colors.end());
    EXPECT_LE(merged.size(), std::size_t{1} << 18);
    const auto palette = make_palette(counted, 255);
    EXPECT_EQ(palette.size(), 255u);
    // Uniform colours over the cube: about 0.05 of Oklab between a colour and its entry on average.
    EXPECT_LT(palette_error(counted, palette), (0.06 * lab_one) * (0.06 * lab_one));
}

}  // namespace
