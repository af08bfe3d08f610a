/*
 * Turns a list of colours into a palette ready for mapping. The list is first cut to fit; its Lab
 * values then feed both the nearest search and the typical gap, so an entry number means the same
 * colour throughout.
 */
#include "image/frame_palette.hpp"

#include <algorithm>
#include <cmath>

namespace zafro::image {
namespace {

std::vector<Pixel> at_most_255(std::vector<Pixel> colors) {
    if (colors.empty()) colors.push_back(opaque(0, 0, 0));
    if (colors.size() > 255) colors.resize(255);
    return colors;
}

std::vector<Lab> labs_of(const std::vector<Pixel>& colors) {
    std::vector<Lab> labs;
    for (const Pixel p : colors) labs.push_back(to_lab(p));
    return labs;
}

// distance gives a squared value, so the root is taken last: gaps of 4, 4, 9 and 100 give 3, the
// upper median.
std::int32_t median_gap(const std::vector<Lab>& labs) {
    if (labs.size() < 2) return lab_one / 8;
    std::vector<std::int32_t> gaps;
    for (std::size_t i = 0; i < labs.size(); ++i) {
        std::int32_t best = INT32_MAX;
        for (std::size_t j = 0; j < labs.size(); ++j)
            if (i != j) best = std::min(best, distance(labs[i], labs[j]));
        gaps.push_back(best);
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    // sqrt is correctly rounded everywhere.
    return static_cast<std::int32_t>(std::sqrt(static_cast<double>(gaps[gaps.size() / 2])));
}

}  // namespace

// Members are built in their order in the class, each from one before it, so that order must stay.
FramePalette::FramePalette(std::vector<Pixel> colors)
    : colors_(at_most_255(std::move(colors))),
      labs_(labs_of(colors_)),
      nearest_(labs_),
      spread_(median_gap(labs_)) {}

}  // namespace zafro::image
