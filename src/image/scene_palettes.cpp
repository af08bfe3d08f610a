#include "image/scene_palettes.hpp"

#include <vector>

#include "image/quantize.hpp"

namespace zafro::image {
namespace {

// A mean squared Oklab error below this (0.006 of Oklab) is served well enough by the file's palette.
constexpr double good_enough = (lab_one * 6 / 1000) * (lab_one * 6 / 1000);
// A palette of its own must cut the error to this share to be worth its table; a kept one must stay
// below it, and within this growth of the error it started with.
constexpr double worth = 0.7;
constexpr double drift = 1.5;

// Every other pixel of every other row: enough to judge a palette and to make one.
std::vector<Pixel> sample(std::span<const Pixel> frame, std::uint32_t width) {
    std::vector<Pixel> pixels;
    const std::size_t rows = width ? frame.size() / width : 0;
    pixels.reserve(frame.size() / 4 + 1);
    for (std::size_t y = 0; y < rows; y += 2)
        for (std::size_t x = 0; x < width; x += 2) pixels.push_back(frame[y * width + x]);
    return pixels;
}

}  // namespace

ScenePalettes::ScenePalettes(std::shared_ptr<const FramePalette> global, std::uint32_t colors)
    : global_(std::move(global)), colors_(colors) {}

std::shared_ptr<const FramePalette> ScenePalettes::choose(std::span<const Pixel> frame, std::uint32_t width) {
    const auto counted = count_colors(sample(frame, width));
    const double global_error = palette_error(counted, global_->colors());
    if (local_) {
        const double error = palette_error(counted, local_->colors());
        // Kept while clearly better than the file's and either good enough or not much worse than at its
        // start.
        if (error <= worth * global_error && (error <= good_enough || error <= drift * local_error_at_start_))
            return local_;
        local_.reset();
    }
    if (global_error <= good_enough) return global_;
    auto own = refine_palette(counted, median_cut(counted, colors_), 4);
    const double error = palette_error(counted, own);
    if (error > worth * global_error) return global_;
    local_ = std::make_shared<FramePalette>(std::move(own));
    local_error_at_start_ = error;
    ++made_;
    return local_;
}

}  // namespace zafro::image
