#include "image/dither.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <thread>

namespace zafro::image {
namespace {

struct Tap {
    int dx;
    int dy;
    int weight;
};
struct Kernel {
    std::vector<Tap> taps;
    int divisor;
};

const Kernel& kernel_of(Dither dither) {
    static const Kernel floyd{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16};
    static const Kernel sierra2{
        {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}, 16};
    static const Kernel lite{{{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4};
    if (dither == Dither::sierra2) return sierra2;
    if (dither == Dither::sierra2_4a) return lite;
    return floyd;
}

// The recursive Bayer matrix, 0 to 255.
std::array<std::uint8_t, 256> bayer16() {
    std::array<std::uint8_t, 256> m{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int value = 0;
            for (int bit = 0; bit < 4; ++bit) {
                const int bx = (x >> bit) & 1, by = (y >> bit) & 1;
                value |= (((bx ^ by) << 1) | by) << (2 * (3 - bit));
            }
            m[y * 16 + x] = static_cast<std::uint8_t>(value);
        }
    return m;
}

// Local contrast below `smooth` is a gradient or texture (full diffusion), above `sharp` an edge (none).
constexpr std::int32_t smooth = lab_one * 2 / 100;
constexpr std::int32_t sharp = lab_one * 6 / 100;
constexpr int cache_bits = 12;
constexpr std::size_t cache_slots = std::size_t{1} << cache_bits;
// Rows mapped on their own, whatever the number of threads: the same pixels with one thread or many.
constexpr std::uint32_t stripe_rows = 32;
// An entry this near a pixel's colour serves it as it is.
constexpr std::int32_t served = lab_one * 4 / 1000;

std::int32_t contrast(const MappedFrame& m, std::span<const Pixel> frame, std::uint32_t w, std::uint32_t h,
                      std::uint32_t x, std::uint32_t y) {
    const std::size_t i = std::size_t{y} * w + x;
    const Lab& c = m.wanted[i];
    std::int32_t most = 0;
    const auto look = [&](std::size_t j) {
        if (is_transparent(frame[j])) return;
        const Lab& n = m.wanted[j];
        most = std::max({most, std::abs(n.l - c.l), std::abs(n.a - c.a), std::abs(n.b - c.b)});
    };
    // The four nearest neighbours: enough to tell an edge from a gradient, at half the cost of eight.
    if (x > 0) look(i - 1);
    if (x + 1 < w) look(i + 1);
    if (y > 0) look(i - w);
    if (y + 1 < h) look(i + w);
    return most;
}

// 0 (no error taken) to 256 (all of it).
std::int32_t automatic_strength(std::int32_t local) {
    if (local == 0 || local >= sharp) return 0;
    if (local <= smooth) return 256;
    return 256 * (sharp - local) / (sharp - smooth);
}

std::int32_t clamp_part(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -lab_one, 2 * lab_one));
}

// Whether the shown colour may stay: near enough to the pixel's own, and not much worse than the best entry.
bool may_keep(std::int32_t shown_distance, std::int32_t best_distance, std::int32_t tolerance) {
    const double limit = std::sqrt(static_cast<double>(best_distance)) + tolerance;
    return static_cast<double>(shown_distance) <= limit * limit;
}

}  // namespace

Dither dither_from_name(std::string_view name) {
    if (name == "auto") return Dither::automatic;
    if (name == "none") return Dither::none;
    if (name == "bayer") return Dither::ordered;
    if (name == "floyd_steinberg") return Dither::floyd_steinberg;
    if (name == "sierra2") return Dither::sierra2;
    return Dither::sierra2_4a;
}

namespace {

// Rows `top` to `bottom` (a stripe: its error stays in it).
void map_rows(std::span<const Pixel> frame, std::span<const Pixel> previous, const Canvas& canvas,
              const FramePalette& palette, const MapSettings& settings, MappedFrame& m, std::uint32_t top,
              std::uint32_t bottom) {
    const std::uint32_t w = canvas.width, h = canvas.height;
    // Exact answers of the search, kept for colours that come again (flat areas, a still background).
    struct Slot {
        Lab lab;
        std::uint32_t index = UINT32_MAX;
    };
    std::vector<Slot> cache(cache_slots);
    const auto nearest = [&](const Lab& lab) {
        const std::uint32_t key = static_cast<std::uint32_t>(lab.l) * 73856093u ^
                                  static_cast<std::uint32_t>(lab.a) * 19349663u ^
                                  static_cast<std::uint32_t>(lab.b) * 83492791u;
        Slot& slot = cache[(key * 2654435761u) >> (32 - cache_bits)];
        if (slot.index == UINT32_MAX || !(slot.lab == lab)) slot = {lab, palette.nearest(lab)};
        return slot.index;
    };
    const bool diffuse = settings.dither != Dither::none && settings.dither != Dither::ordered;
    const Kernel& kernel = kernel_of(settings.dither);
    static const auto bayer = bayer16();
    // Two rows of error (this one and the next), two pixels of margin each side.
    std::vector<std::array<std::int32_t, 3>> error(2 * (std::size_t{w} + 4), {0, 0, 0});
    const auto err = [&](std::uint32_t row, std::int64_t x) -> std::array<std::int32_t, 3>& {
        return error[(row & 1) * (std::size_t{w} + 4) + static_cast<std::size_t>(x + 2)];
    };
    for (std::uint32_t y = top; y < bottom; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t{y} * w + x;
            auto incoming = err(y, x);
            err(y, x) = {0, 0, 0};
            if (is_transparent(frame[i])) continue;
            const bool shown = canvas.shown[i] != 0;
            if (shown && !previous.empty() && previous[i] == frame[i]) continue;
            const Lab& own = m.wanted[i];
            std::int32_t strength = 0;
            std::optional<std::uint32_t> plain;  // the nearest entry to the pixel's own colour
            if (settings.dither == Dither::automatic) {
                // Where an entry already matches (a flat area with a little noise), a pattern only adds
                // error.
                plain = nearest(own);
                if (distance(own, palette.labs()[*plain]) > served * served)
                    strength = automatic_strength(contrast(m, frame, w, h, x, y));
            } else if (diffuse) {
                strength = 256;
            }
            Lab want = own;
            if (strength > 0) {
                want = {clamp_part(own.l + std::int64_t{incoming[0]} * strength / 256),
                        clamp_part(own.a + std::int64_t{incoming[1]} * strength / 256),
                        clamp_part(own.b + std::int64_t{incoming[2]} * strength / 256)};
            } else if (settings.dither == Dither::ordered) {
                const std::int32_t t = 2 * bayer[(y & 15) * 16 + (x & 15)] + 1 - 256;  // -255 to 255
                const std::int32_t push = t * palette.spread() / 512;
                want = {own.l + push, own.a + push / 2, own.b + push / 2};
            }
            const std::uint32_t chosen = nearest(want);
            if (shown) {
                const std::uint32_t best = want == own ? chosen : plain ? *plain : nearest(own);
                if (may_keep(distance(own, canvas.lab[i]), distance(own, palette.labs()[best]),
                             settings.keep_tolerance))
                    continue;
            }
            m.indices[i] = static_cast<std::uint8_t>(chosen);
            if (!diffuse) continue;
            const Lab& got = palette.labs()[chosen];
            const std::array<std::int32_t, 3> left{want.l - got.l, want.a - got.a, want.b - got.b};
            for (const Tap& tap : kernel.taps) {
                const std::int64_t tx = static_cast<std::int64_t>(x) + tap.dx;
                if (tx < -2 || tx >= static_cast<std::int64_t>(w) + 2) continue;
                auto& target = err(y + tap.dy, tx);
                for (int c = 0; c < 3; ++c) target[c] += left[c] * tap.weight / kernel.divisor;
            }
        }
    }
}

}  // namespace

MappedFrame map_frame(std::span<const Pixel> frame, std::span<const Pixel> previous, const Canvas& canvas,
                      const FramePalette& palette, const MapSettings& settings) {
    const std::uint32_t h = canvas.height;
    MappedFrame m;
    m.indices.assign(frame.size(), palette.transparent());
    m.wanted.resize(frame.size());
    const std::uint32_t stripes = (h + stripe_rows - 1) / stripe_rows;
    const unsigned threads = std::clamp<unsigned>(settings.threads, 1, std::max(stripes, 1u));
    // Each thread takes every threads-th stripe: the colours first (the contrast looks one row across
    // stripe edges), then the mapping.
    const auto each_stripe = [&](auto work) {
        if (threads == 1) {
            for (std::uint32_t s = 0; s < stripes; ++s) work(s);
            return;
        }
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (std::uint32_t s = t; s < stripes; s += threads) work(s);
            });
    };
    const auto rows = [&](std::uint32_t s) {
        return std::pair{s * stripe_rows, std::min(h, (s + 1) * stripe_rows)};
    };
    each_stripe([&](std::uint32_t s) {
        const auto [top, bottom] = rows(s);
        for (std::size_t i = std::size_t{top} * canvas.width; i < std::size_t{bottom} * canvas.width; ++i)
            if (!is_transparent(frame[i])) m.wanted[i] = to_lab(frame[i]);
    });
    each_stripe([&](std::uint32_t s) {
        const auto [top, bottom] = rows(s);
        map_rows(frame, previous, canvas, palette, settings, m, top, bottom);
    });
    return m;
}

}  // namespace zafro::image
