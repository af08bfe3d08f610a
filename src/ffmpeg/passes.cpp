#include "ffmpeg/passes.hpp"

#include <algorithm>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {

std::uint64_t default_memory_budget() {
    constexpr std::uint64_t gibibyte = 1ull << 30;
    const std::uint64_t memory = platform::physical_memory();
    return memory == 0 ? gibibyte : std::min(gibibyte, memory / 8);
}

bool input_needs_two_passes(const core::ExportOptions& options, double duration, std::uint64_t budget) {
    // Frames up to four times taller than wide stay within the budget: no need to look at the input.
    if (!needs_two_passes(options, duration, scaled_height(options, 1, 4), budget)) return false;
    const auto height = probed_frame_height(options);
    return height && needs_two_passes(options, duration, *height, budget);
}

std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options) {
    auto command = ffmpeg_command();
    if (!command) return std::nullopt;
    command->args = input_arguments(options.input);
    command->args.insert(command->args.begin(), "-hide_banner");
    const auto output = run_to_completion(*command);
    if (!output) return std::nullopt;
    const auto report =
        parse_probe_report(without_input_name(platform::utf8_lossy(output->stderr_bytes), options.input));
    if (!report) return std::nullopt;
    return scaled_height(options, report->width, report->height);
}

}  // namespace zafro::ffmpeg
