#include "image/dither.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zafro::image;

constexpr std::uint32_t w = 64, h = 16;

std::vector<Pixel> greys(std::uint32_t step) {
    std::vector<Pixel> colors;
    for (std::uint32_t v = 0; v < 256; v += step) colors.push_back(opaque(v, v, v));
    return colors;
}

std::vector<Pixel> gradient() {
    std::vector<Pixel> frame;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) frame.push_back(opaque(60 + x, 60 + x, 60 + x));
    return frame;
}

// Mean lightness of the columns from `x0` to `x0 + 8`, mapped against the source's: the banding left.
double band_error(const MappedFrame& m, const FramePalette& p, const std::vector<Pixel>& source) {
    double worst = 0;
    for (std::uint32_t x0 = 0; x0 + 8 <= w; x0 += 8) {
        double got = 0, want = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = x0; x < x0 + 8; ++x) {
                got += p.labs()[m.indices[y * w + x]].l;
                want += to_lab(source[y * w + x]).l;
            }
        worst = std::max(worst, std::abs(got - want) / (8 * h));
    }
    return worst;
}

// On a gradient between coarse entries, every dither but none keeps the local mean near the source's.
TEST(Dither, EveryDitherButNoneFollowsAGradient) {
    const FramePalette palette(greys(32));
    const Canvas empty(w, h);
    const auto frame = gradient();
    const double none = band_error(map_frame(frame, {}, empty, palette, {Dither::none, 0}), palette, frame);
    for (const Dither kind :
         {Dither::automatic, Dither::ordered, Dither::floyd_steinberg, Dither::sierra2, Dither::sierra2_4a}) {
        const double error = band_error(map_frame(frame, {}, empty, palette, {kind, 0}), palette, frame);
        EXPECT_LT(error, none / 2) << static_cast<int>(kind);
    }
}

// Flat areas and sharp edges in colours of the palette come out exact: no noise from any dither on text.
TEST(Dither, AutomaticLeavesFlatAreasAndEdgesAlone) {
    const std::vector<Pixel> colors{opaque(255, 255, 255), opaque(0, 0, 0), opaque(200, 30, 30)};
    // An off-palette flat grey beside the text: the nearest entry, never a pattern.
    std::vector<Pixel> frame;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            frame.push_back(x < 40 ? ((x / 3 + y / 2) % 3 ? colors[0] : colors[1]) : opaque(150, 150, 150));
    const FramePalette palette(colors);
    const auto m = map_frame(frame, {}, Canvas(w, h), palette, {Dither::automatic, 0});
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint32_t x = i % w;
        if (x < 40)
            ASSERT_EQ(palette.colors()[m.indices[i]], frame[i]) << i;
        else
            ASSERT_EQ(m.indices[i], m.indices[w * (h / 2) + 50]) << i;
    }
}

// The frame after: unchanged pixels stay (transparent entry), so a dithered still area does not crawl;
// changed ones are mapped; source-transparent ones are never drawn.
TEST(Dither, UnchangedPixelsStayAsShown) {
    const FramePalette palette(greys(32));
    const auto first = gradient();
    Canvas canvas(w, h);
    const auto m1 = map_frame(first, {}, canvas, palette, {Dither::floyd_steinberg, 0});
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_NE(m1.indices[i], palette.transparent());
        canvas.color[i] = palette.colors()[m1.indices[i]];
        canvas.lab[i] = palette.labs()[m1.indices[i]];
        canvas.shown[i] = 1;
    }
    auto second = first;
    for (std::uint32_t y = 4; y < 8; ++y)
        for (std::uint32_t x = 10; x < 20; ++x) second[y * w + x] = opaque(250, 250, 250);
    second[0] = 0;
    const auto m2 = map_frame(second, first, canvas, palette, {Dither::floyd_steinberg, 0});
    for (std::size_t i = 0; i < second.size(); ++i) {
        const bool changed = second[i] != first[i] && second[i] != 0;
        EXPECT_EQ(m2.indices[i] != palette.transparent(), changed) << i;
    }
}

// The tolerance: a shown colour near the pixel's own stays only within it.
TEST(Dither, ShownColourStaysOnlyWithinTheTolerance) {
    const FramePalette palette(greys(1));  // the first 255 greys
    Canvas canvas(1, 1);
    canvas.color[0] = opaque(100, 100, 100);
    canvas.lab[0] = to_lab(canvas.color[0]);
    canvas.shown[0] = 1;
    const std::vector<Pixel> frame{opaque(104, 104, 104)};
    const std::int32_t gap =
        static_cast<std::int32_t>(std::sqrt(double(distance(to_lab(frame[0]), canvas.lab[0]))));
    struct Row {
        std::int32_t tolerance;
        bool kept;
    };
    for (const Row row : {Row{0, false}, Row{gap - 2, false}, Row{gap + 2, true}}) {
        const auto m = map_frame(frame, std::vector<Pixel>{opaque(1, 1, 1)}, canvas, palette,
                                 {Dither::none, row.tolerance});
        EXPECT_EQ(m.indices[0] == palette.transparent(), row.kept) << row.tolerance;
    }
}

}  // namespace
