/*
 * Turns counted colours into a small palette and measures how well a palette fits them. The usual
 * path runs from samples that drop what a GIF would not show, through a median cut that gives a
 * first palette, to rounds that shift its entries; very large inputs are first merged into coarse
 * buckets. Distances and splits are taken in Oklab, while entries are averaged in 8-bit RGB.
 * Nothing is kept between calls, so each result depends on the arguments alone.
 */
#include "image/quantize.hpp"

#include <algorithm>
#include <array>

#include "image/nearest.hpp"
#include "image/oklab.hpp"

namespace zafro::image {
namespace {

// One opaque colour in both forms: `lab` is an array so that an axis number can index it, `color`
// is what the averages use. samples_of never makes one with a weight of zero.
struct Sample {
    std::array<std::int32_t, 3> lab;
    Pixel color;
    std::uint64_t weight;
};

// A half-open range of the shared sample vector. It stays valid while other boxes are split,
// because a split sorts only the samples within its own range.
struct Box {
    std::size_t begin;
    std::size_t end;
    double error;  // weighted squared deviation along its widest axis
    int axis;
};

// Measures each Oklab axis and keeps the one with the largest deviation. A box of fewer than two
// samples keeps an error of 0, which marks it as not worth splitting.
Box make_box(const std::vector<Sample>& samples, std::size_t begin, std::size_t end) {
    Box box{begin, end, 0, 0};
    if (end - begin < 2) return box;
    for (int axis = 0; axis < 3; ++axis) {
        double w = 0, sum = 0, squares = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double v = samples[i].lab[axis];
            const double weight = static_cast<double>(samples[i].weight);
            w += weight;
            sum += weight * v;
            squares += weight * v * v;
        }
        // The weighted sum of squares about the mean, found in one pass. Values 0 and 10 with
        // weights 1 and 3 give w = 4, sum = 30, squares = 300, so 300 - 900 / 4 = 75.
        const double deviation = squares - sum * sum / w;
        if (deviation > box.error) {
            box.error = deviation;
            box.axis = axis;
        }
    }
    return box;
}

Pixel mean_color(std::span<const Sample> samples) {
    std::uint64_t w = 0, r = 0, g = 0, b = 0;
    for (const auto& s : samples) {
        w += s.weight;
        r += s.weight * red(s.color);
        g += s.weight * green(s.color);
        b += s.weight * blue(s.color);
    }
    if (w == 0) return samples.empty() ? opaque(0, 0, 0) : samples.front().color | 0xFF000000u;
    // Adding w / 2 rounds to nearest instead of down: red 10 with weight 3 and red 13 with weight
    // 1 sum to 43, and (43 + 2) / 4 = 11.
    return opaque(static_cast<std::uint32_t>((r + w / 2) / w), static_cast<std::uint32_t>((g + w / 2) / w),
                  static_cast<std::uint32_t>((b + w / 2) / w));
}

std::vector<Sample> samples_of(std::span<const WeightedColor> counted) {
    std::vector<Sample> samples;
    samples.reserve(counted.size());
    for (const auto& c : counted) {
        if (is_transparent(c.color) || c.count == 0) continue;
        const Lab lab = to_lab(c.color);
        samples.push_back({{lab.l, lab.a, lab.b}, c.color | 0xFF000000u, c.count});
    }
    return samples;
}

}  // namespace

// Starts with one box around all samples and halves the one with the largest error until there are
// enough boxes. A `count` of 0 is treated as 1.
std::vector<Pixel> median_cut(std::span<const WeightedColor> counted, std::uint32_t count) {
    std::vector<Sample> samples = samples_of(counted);
    if (samples.empty()) return {};
    std::vector<Box> boxes{make_box(samples, 0, samples.size())};
    while (boxes.size() < std::max<std::uint32_t>(count, 1)) {
        const auto widest = std::max_element(boxes.begin(), boxes.end(),
                                             [](const Box& x, const Box& y) { return x.error < y.error; });
        // No box has any measured spread left, so the palette may end up with fewer than `count`
        // entries.
        if (widest->error <= 0) break;
        // A copy, because the element behind the iterator is overwritten with the lower half
        // before box.end is needed for the upper one.
        const Box box = *widest;
        // A total order (the colours differ), so every sort gives the same sequence.
        std::sort(samples.begin() + box.begin, samples.begin() + box.end,
                  [&](const Sample& x, const Sample& y) {
                      return x.lab[box.axis] != y.lab[box.axis] ? x.lab[box.axis] < y.lab[box.axis]
                                                                : x.color < y.color;
                  });
        std::uint64_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += samples[i].weight;
        std::uint64_t seen = 0;
        std::size_t split = box.begin;
        // Moves the split up while the lower half holds at most half the weight. Weights 1, 1, 6
        // put the first two below the split; weights 6, 1, 1 stop at once, and the clamp then
        // moves the split up by one so that neither half is empty.
        while (split < box.end - 1 && (seen + samples[split].weight) * 2 <= total)
            seen += samples[split++].weight;
        split = std::clamp(split, box.begin + 1, box.end - 1);
        *widest = make_box(samples, box.begin, split);
        boxes.push_back(make_box(samples, split, box.end));
    }
    std::vector<Pixel> palette;
    for (const auto& box : boxes)
        palette.push_back(mean_color(std::span(samples).subspan(box.begin, box.end - box.begin)));
    // Different boxes can round to the same mean; sorting brings such entries together so that
    // unique can drop them.
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    return palette;
}

// Each round assigns the samples by Oklab distance, then moves the entries to RGB means. With an
// empty palette or nothing opaque counted, the palette comes back as it was given.
std::vector<Pixel> refine_palette(std::span<const WeightedColor> counted, std::vector<Pixel> palette,
                                  std::uint32_t rounds) {
    const std::vector<Sample> samples = samples_of(counted);
    if (palette.empty() || samples.empty()) return palette;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        // Rebuilt in every round, since the entries may have moved. The order matches `palette`,
        // so an index found here also selects the right sums; that is why sorting waits until
        // after the last round.
        std::vector<Lab> labs;
        for (const Pixel p : palette) labs.push_back(to_lab(p));
        const NearestColor nearest(labs);
        std::vector<std::array<std::uint64_t, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (const auto& s : samples) {
            auto& sum = sums[nearest.find({s.lab[0], s.lab[1], s.lab[2]})];
            sum[0] += s.weight;
            sum[1] += s.weight * red(s.color);
            sum[2] += s.weight * green(s.color);
            sum[3] += s.weight * blue(s.color);
        }
        bool moved = false;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const auto& sum = sums[i];
            if (sum[0] == 0) continue;  // nothing is nearest to it: it stays
            const auto mean = [&](std::uint64_t part) {
                return static_cast<std::uint32_t>((part + sum[0] / 2) / sum[0]);
            };
            const Pixel next = opaque(mean(sum[1]), mean(sum[2]), mean(sum[3]));
            moved = moved || next != palette[i];
            palette[i] = next;
        }
        // With the entries unchanged, another round would assign the same samples and find the
        // same means.
        if (!moved) break;
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    return palette;
}

// The merged list has at most 262,144 colours, one per bucket, and feeds both the cut and the
// refinement.
std::vector<Pixel> make_palette(std::span<const WeightedColor> counted, std::uint32_t count) {
    if (counted.size() <= max_distinct) return refine_palette(counted, median_cut(counted, count), 8);
    const auto fewer = merged_colors(counted);
    return refine_palette(fewer, median_cut(fewer, count), 8);
}

std::vector<WeightedColor> merged_colors(std::span<const WeightedColor> counted) {
    // 6 bits a channel: each bucket's weighted mean lies in the bucket, so the colours stay distinct.
    std::vector<std::array<std::uint64_t, 4>> buckets(1 << 18, {0, 0, 0, 0});
    for (const auto& c : counted) {
        if (is_transparent(c.color) || c.count == 0) continue;
        // The top 6 bits of each channel form an 18-bit index: red 255, green 128, blue 3 give 63
        // << 12 | 32 << 6 | 0 = 260096.
        auto& b = buckets[(red(c.color) >> 2) << 12 | (green(c.color) >> 2) << 6 | blue(c.color) >> 2];
        b[0] += c.count;
        b[1] += c.count * red(c.color);
        b[2] += c.count * green(c.color);
        b[3] += c.count * blue(c.color);
    }
    std::vector<WeightedColor> merged;
    for (const auto& b : buckets) {
        if (b[0] == 0) continue;
        const auto mean = [&](std::uint64_t sum) {
            return static_cast<std::uint32_t>((sum + b[0] / 2) / b[0]);
        };
        merged.push_back({opaque(mean(b[1]), mean(b[2]), mean(b[3])), b[0]});
    }
    return merged;
}

// Also 0 when the palette is empty or nothing opaque was counted, so a 0 alone does not prove an
// exact match.
double palette_error(std::span<const WeightedColor> counted, std::span<const Pixel> palette) {
    if (palette.empty()) return 0;
    std::vector<Lab> labs;
    for (const Pixel p : palette) labs.push_back(to_lab(p));
    const NearestColor nearest(labs);
    double total = 0, weight = 0;
    for (const auto& c : counted) {
        if (is_transparent(c.color)) continue;
        const Lab lab = to_lab(c.color);
        total += static_cast<double>(c.count) * distance(lab, labs[nearest.find(lab)]);
        weight += static_cast<double>(c.count);
    }
    return weight > 0 ? total / weight : 0;
}

// Sorts the pixels and measures runs of equal values. Alpha is made full first, so 0x80102030 and
// 0xFF102030 count as one colour seen twice.
std::vector<WeightedColor> count_colors(std::span<const Pixel> pixels) {
    std::vector<Pixel> sorted;
    sorted.reserve(pixels.size());
    for (const Pixel p : pixels)
        if (!is_transparent(p)) sorted.push_back(p | 0xFF000000u);
    std::sort(sorted.begin(), sorted.end());
    std::vector<WeightedColor> counted;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        counted.push_back({sorted[i], j - i});
        i = j;
    }
    return counted;
}

}  // namespace zafro::image
