/*
 * Decides whether an export's reverse and palette graph fit a memory budget. plan_passes first
 * refuses a reverse that would exceed it, then answers whether the palette graph needs two passes.
 * Both checks start from a tall-frame estimate that costs no look at the input, and ask for the
 * real height only when that estimate is over budget.
 */
#include "ffmpeg/passes.hpp"

#include <algorithm>
#include <optional>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {

std::uint64_t default_memory_budget() {
    constexpr std::uint64_t gibibyte = 1ull << 30;
    const std::uint64_t memory = platform::physical_memory();
    // Without the test for 0, an unknown memory size would give a budget of 0. 4 GiB of memory
    // gives 512 MiB; from 8 GiB up the result stays at 1 GiB.
    return memory == 0 ? gibibyte : std::min(gibibyte, memory / 8);
}

std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options, RunTurn turn) {
    // A crop settles the height by itself, so zeros stand in for the input's size and picture_size
    // is not called.
    if (options.crop) return scaled_height(options, 0, 0);
    const auto picture = picture_size(options.input, turn);
    if (!picture) return std::nullopt;
    return scaled_height(options, picture->width, picture->height);
}

bool input_needs_two_passes(const core::ExportOptions& options, double duration, std::uint64_t budget,
                            RunTurn turn) {
    // Frames up to four times taller than wide stay within the budget: no need to look at the input.
    if (!needs_two_passes(options, duration, scaled_height(options, 1, 4), budget)) return false;
    const auto height = probed_frame_height(options, turn);
    return height && needs_two_passes(options, duration, *height, budget);
}

std::expected<void, std::string> check_reverse_memory(const core::ExportOptions& options, double duration,
                                                      std::uint64_t budget, RunTurn turn) {
    if (reverse_bytes(options, duration, scaled_height(options, 1, 4)) > budget) {
        // An input FFmpeg cannot read fails later the same way in either order.
        if (const auto height = probed_frame_height(options, turn);
            height && reverse_bytes(options, duration, *height) > budget)
            return std::unexpected(std::string(reverse_too_long_text));
    }
    return {};
}

std::expected<bool, std::string> plan_passes(const core::ExportOptions& options, double duration,
                                             std::uint64_t budget, RunTurn turn) {
    // Each check asks for the height on its own, so an uncropped input over both estimates is
    // measured twice.
    if (auto fits = check_reverse_memory(options, duration, budget, turn); !fits)
        return std::unexpected(fits.error());
    return input_needs_two_passes(options, duration, budget, turn);
}

}  // namespace zafro::ffmpeg
