#include "ffmpeg/passes.hpp"

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {

bool excerpt_needs_two_passes(const app::ExportOptions& options, double duration, std::uint64_t budget) {
    if (!needs_two_passes(options, duration, scaled_height(options, 1, 4), budget)) return false;
    auto command = ffmpeg_command();
    if (!command) return false;
    command->args = {"-hide_banner", "-i", options.input};
    const auto output = run_to_completion(*command);
    if (!output) return false;
    const auto report = parse_probe_report(platform::utf8_lossy(output->stderr_bytes));
    return report && needs_two_passes(options, duration, scaled_height(options, report->width, report->height), budget);
}

}  // namespace zafro::ffmpeg
