#include "ffmpeg/export/export.hpp"

#include <algorithm>
#include <utility>

#include "ffmpeg/export/engine_export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/output_file.hpp"
#include "ffmpeg/export/parallel_export.hpp"
#include "ffmpeg/export/passes.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"
#include "ffmpeg/run/progress.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/cores.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {

double selection_duration(double start, double end) {
    double length = end - start;
    return length > 0.1 ? length : 0.1;
}

std::expected<std::uint64_t, std::string> export_animation(
    const core::ExportOptions& options, core::ConversionState& state, core::EventEmitter& events,
    std::uint64_t memory_budget, std::optional<std::uint64_t> ticket, unsigned cores) {
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    const double duration = selection_duration(options.start, options.end);
    // Every run that reads the input by name must read this very file.
    const auto input_path = platform::path_from_text(options.input);
    const auto input_version = platform::file_version(input_path);
    const auto input_unchanged = [&] {
        return platform::same_version(input_version, platform::file_version(input_path));
    };

    // Claim the slot before anything else, so a second export can neither take nor kill our process and
    // touches no file.
    auto claim = state.claim(ticket ? *ticket : state.request());
    if (!claim && claim.error() == core::ConversionState::Refusal::cancelled)
        return std::unexpected(std::string(cancelled_text));
    if (!claim) return std::unexpected(std::string(export_running_text));

    if (auto frame = check_frame(options, RunTurn::unqueued()); !frame) return std::unexpected(frame.error());
    // Refused before any file is touched: reversing more frames than fit in memory. Its look at the input
    // never waits behind estimates and frames.
    const auto plan = plan_export(options, duration, this_machine(cores, memory_budget),
                                  frame_look(options, RunTurn::unqueued()));
    if (!plan) return std::unexpected(plan.error());

    auto output = PendingOutput::prepare(options);
    if (!output) return std::unexpected(output.error());

    const double shown = plan->shown;
    std::optional<Pass> last;
    StagedProgress bar(plan->analysis_share);
    // The look at the input that planned the export read it too.
    if (!input_unchanged()) return std::unexpected(std::string(input_changed_text));
    if (uses_engine(options)) {
        const unsigned usable = cores == 0 ? static_cast<unsigned>(platform::usable_cores()) : cores;
        auto engine =
            run_engine_export(options, duration, shown, usable, *claim, events, output->temp_path());
        if (!engine) return std::unexpected(engine.error());
        if (engine->cancelled) return std::unexpected(std::string(cancelled_text));
        if (engine->failure) return std::unexpected(output->failure_text(std::move(*engine->failure)));
        last = Pass{false, 0, {}, engine->frames};
    } else if (plan->form == ExportForm::parallel) {
        auto parallel =
            run_parallel_export(options, plan->chunks, duration, *claim, events, output->temp_path());
        if (!parallel) return std::unexpected(parallel.error());
        if (parallel->cancelled) return std::unexpected(std::string(cancelled_text));
        if (parallel->failure) return std::unexpected(output->failure_text(std::move(*parallel->failure)));
        last = Pass{false, 0, {}, parallel->frames};
    } else {
        const bool two = plan->form == ExportForm::two_passes;
        auto ran =
            two ? run_two_passes(options, *plan, *claim, events, bar, output->temp_text(), input_unchanged)
                : run_one(options, *plan, *claim, events, bar, output->temp_text());
        if (!ran) return std::unexpected(ran.error());
        last = std::move(*ran);
    }

    // A cancel that took the handle wins, even over a finished file.
    if (last->cancelled || !claim->held()) return std::unexpected(std::string(cancelled_text));
    if (last->exit_code != 0)
        return std::unexpected(output->failure_text(run_failure_text(last->tail, options.input)));
    const auto finished = output->finished_size();
    if (!finished) return std::unexpected(finished.error());
    const std::uint64_t size = *finished;
    // FFmpeg ends with 0 when the selection held no frame (past the end): an empty file is no animation.
    if (size == 0 || last->frames == 0u)
        return std::unexpected(output->failure_text(std::string(conversion_failed_text) + last->tail.text()));
    // The animation's own length: its speed and a bounce change how many frames it holds.
    if (auto whole = check_frame_count(last->frames, options, shown); !whole)
        return std::unexpected(whole.error());
    if (!claim->take_back()) return std::unexpected(std::string(cancelled_text));
    if (auto replaced = output->commit(); !replaced) return std::unexpected(replaced.error());
    return static_cast<std::uint64_t>(size);
}

std::string short_input_text(std::uint64_t written, std::uint64_t expected) {
    return std::string(short_input_start) + format_integer(written) + " images sur " +
           format_integer(expected) + " attendues. Le fichier est peut-être incomplet ou endommagé.";
}

std::expected<void, std::string> check_frame_count(std::optional<std::uint64_t> written,
                                                   const core::ExportOptions& options, double duration) {
    if (!written) return {};
    const std::uint64_t expected = expected_frames(options, duration);
    const std::uint64_t fps = options.fps == 0 ? 1 : std::min<std::uint32_t>(options.fps, 50);
    // The fps filter may round a frame away at each end (2), and a video stream may end up to about a
    // second before the file's duration (audio or an edit list longer than the picture), which on a short
    // selection at the very end is a large share: up to a second's frames, never more than a quarter, is
    // tolerated. An input cut short or damaged loses far more.
    const std::uint64_t tolerated = 2 + std::min(expected / 4, fps);
    if (*written + tolerated >= expected) return {};
    return std::unexpected(short_input_text(*written, expected));
}

std::expected<void, std::string> cancel_conversion(core::ConversionState& state) {
    return state.cancel();
}

}  // namespace zafro::ffmpeg
