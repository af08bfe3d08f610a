#include "ffmpeg/editor/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/editor/engine_excerpt.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/engine_export.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/run/newest_first.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {
namespace {

// Up to this length encoding the whole selection is about as cheap as the six samples, and exact.
constexpr double sample_threshold = 3.0;
// Start, middle and end: a selection's look often changes along it, so one place would mislead.
constexpr int sample_positions = 3;

// The frame rate the filter graph really produces (arguments.cpp caps it at 50 the same way), so the
// count of frames extrapolated is the count the export writes.
std::uint32_t effective_fps(std::uint32_t fps) {
    return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 50);
}

// What the excerpts encode: the stretch of video that gives one second of animation (at speed s, s seconds),
// through the same chain. A bounce is sampled played forward: its frames are the forward ones and the same
// ones backwards, so each costs what a forward one does, while a short bounced excerpt would weigh its turn
// (a frame the encoders get nearly free) far more than the whole animation does.
core::ExportOptions sampled_options(const core::ExportOptions& options) {
    auto sampled = options;
    if (sampled.playback == core::Playback::bounce) sampled.playback = core::Playback::forward;
    return sampled;
}

double excerpt_stretch(const core::ExportOptions& options) {
    return std::isnan(options.speed) ? 1.0 : std::clamp(options.speed, core::min_speed, core::max_speed);
}

// The excerpt and its first frame; our encoder writes them in two runs.
ExcerptAndFrame excerpt_and_frame(const core::ExportOptions& options, double start, double duration,
                                  NewestFirst::Request* request, bool two_passes) {
    if (!uses_engine(options)) return encode_excerpt_and_frame(options, start, duration, request, two_passes);
    auto excerpt = encode_engine_excerpt(options, start, duration, false, request);
    if (!excerpt) return {excerpt, excerpt};
    return {std::move(excerpt), encode_engine_excerpt(options, start, duration, true, request)};
}

}  // namespace

std::uint64_t extrapolate_size(std::uint32_t fps, double duration, std::uint64_t excerpts,
                               std::uint64_t frames) {
    const double f = effective_fps(fps);
    const double p = static_cast<double>(excerpts);
    const double q = static_cast<double>(frames);
    // The first frame of a file costs far more than the ones after it (the palette, the whole picture), so
    // the two are measured apart: q / 3 is the mean one-frame file, (p - q) / 3 the mean cost of the f - 1
    // frames a one-second excerpt adds to it; f - 1 is held at 1 or more so that 1 fps never divides by 0.
    const double further_frames = std::max(f * duration - 1, 0.0);
    const double per_frame = std::max(p - q, 0.0) / (std::max(f - 1, 1.0) * sample_positions);
    const double estimate = further_frames * per_frame + q / sample_positions;
    if (std::isnan(estimate) || estimate < 0) return 0;
    // 2^64 is exact in a double; anything from there on saturates.
    if (estimate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(estimate);
}

std::expected<std::uint64_t, std::string> estimate_output_size(const core::ExportOptions& options,
                                                               platform::TaskRuntime& runtime,
                                                               std::uint64_t memory_budget,
                                                               std::optional<std::uint64_t> ticket) {
    // Older estimates still going stop now and answer superseded_text.
    const auto request = estimate_requests().begin(ticket);
    const double duration = selection_duration(options.start, options.end);
    // The export's own refusal, answered here so the page shows it before the user exports.
    if (auto frame = check_frame(options, request.get()); !frame) return std::unexpected(frame.error());
    // One look at the input at most, for the whole selection and the samples alike.
    const auto look = frame_look(options, request.get());
    const auto machine = excerpt_machine(memory_budget);
    // The formula counts the animation's frames: its speed and a bounce change how long it lasts.
    const double shown = animation_duration(options, duration);
    if (!(shown > sample_threshold)) {
        // The export's own refusal, answered here so the page shows it before the user exports.
        const auto plan = plan_export(options, duration, machine, look);
        if (!plan) return std::unexpected(plan.error());
        const bool two_passes = plan->form == ExportForm::two_passes;
        auto bytes = uses_engine(options)
                         ? encode_engine_excerpt(options, options.start, duration, false, request.get())
                         : encode_excerpt(options, options.start, duration, false, request.get(), two_passes);
        if (!bytes) return std::unexpected(bytes.error());
        return bytes->size();
    }

    if (auto fits = check_reverse_memory(options, duration, memory_budget, look); !fits)
        return std::unexpected(fits.error());
    const auto sampled = sampled_options(options);
    const double stretch = excerpt_stretch(options);
    // One run per position gives its excerpt and its single frame.
    const auto plan = plan_export(sampled, stretch, machine, look);
    if (!plan) return std::unexpected(plan.error());
    const bool two_passes = plan->form == ExportForm::two_passes;
    using Answer = std::expected<std::uint64_t, std::string>;
    using Answers = std::pair<Answer, Answer>;
    std::vector<platform::Task<Answers>> tasks;
    tasks.reserve(sample_positions);
    for (int i = 0; i < sample_positions; ++i) {
        // Evenly from the start to one stretch before the end, so each excerpt lies inside.
        const double position =
            options.start + i * ((options.end - stretch) - options.start) / (sample_positions - 1);
        // Each task owns a copy: it may outlive this call when an earlier one fails.
        tasks.push_back(runtime.spawn([sampled, position, stretch, request, two_passes]() -> Answers {
            const auto size = [](const std::expected<std::string, std::string>& bytes) -> Answer {
                if (!bytes) return std::unexpected(bytes.error());
                return bytes->size();
            };
            const auto both = excerpt_and_frame(sampled, position, stretch, request.get(), two_passes);
            return {size(both.excerpt), size(both.frame)};
        }));
    }

    // Waited for in start order, the excerpt before the frame of each position: the first error wins.
    std::uint64_t excerpts = 0;
    std::uint64_t frames = 0;
    for (auto& task : tasks) {
        auto answers = task.wait();
        if (!answers) return std::unexpected(answers.error());
        if (!answers->first) return std::unexpected(answers->first.error());
        if (!answers->second) return std::unexpected(answers->second.error());
        excerpts += *answers->first;
        frames += *answers->second;
    }
    return extrapolate_size(options.fps, shown, excerpts, frames);
}

}  // namespace zafro::ffmpeg
