#include "ffmpeg/export/passes.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {
namespace {

// Where a run's progress goes: nowhere when `events` is null. With `stamps`, the run has "-debug_ts" on and
// its stamps move the analysis stage until "-progress" starts.
struct Report {
    core::EventEmitter* events = nullptr;
    StagedProgress* bar = nullptr;
    bool stamps = false;
};

void send(const Report& report, std::optional<core::ExportProgress> progress) {
    if (progress && report.events) (void)report.events->emit("export-progress", core::to_json(*progress));
}

// Errors: the runner's texts when FFmpeg cannot be made or started. `duration`: the animation's own length,
// which "-progress" counts in; `read`: the selection's, which the stamps of what is read count in.
std::expected<Pass, std::string> run_pass(std::vector<std::string> args, core::ConversionState::Claim& claim,
                                          const Report& report, double duration, double read) {
    Pass pass;
    if (!claim.held()) {
        pass.cancelled = true;
        return pass;
    }
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    if (report.stamps) args.insert(args.begin(), "-debug_ts");
    command->args = std::move(args);
    auto spawned = platform::spawn(*command);
    if (!spawned) return std::unexpected(spawned.error());

    // A cancel that came while the process was starting kills it here; its end is read below as usual.
    (void)claim.attach(std::move(spawned->handle));

    bool encoding = false;
    while (auto event = spawned->events.next()) {
        using Kind = platform::ProcessEvent::Kind;
        if (event->kind == Kind::stdout_line) {
            if (auto ratio = progress_ratio(event->data, duration)) {
                encoding = true;
                if (report.bar) send(report, report.bar->encoding(*ratio));
            } else if (auto frames = progress_frames(event->data)) {
                pass.frames = frames;
            }
        } else if (event->kind == Kind::stderr_line) {
            // Hundreds a second while the input is read: looked at in place, never kept.
            if (report.stamps && is_timestamp_line(event->data)) {
                if (!encoding && report.bar)
                    if (auto seconds = demuxed_seconds(event->data))
                        send(report, report.bar->analysis(*seconds / read));
                continue;
            }
            pass.tail.push(decoded_line(event->data));
        } else if (event->kind == Kind::terminated) {
            pass.exit_code = event->exit_code;
            break;
        }
    }

    if (!claim.detach()) pass.cancelled = true;
    return pass;
}

}  // namespace

std::expected<Pass, std::string> run_one(const core::ExportOptions& options, const ExportPlan& plan,
                                         core::ConversionState::Claim& claim, core::EventEmitter& events,
                                         StagedProgress& bar, const std::string& output) {
    auto args = build_ffmpeg_args(options, options.start, plan.duration, output);
    insert_before_output(args, "-progress", "pipe:1");
    // Without a palette the file is written from the first frame: no analysis to follow.
    return run_pass(std::move(args), claim, Report{&events, &bar, uses_palette(options)}, plan.shown,
                    plan.duration);
}

std::expected<Pass, std::string> run_two_passes(const core::ExportOptions& options, const ExportPlan& plan,
                                                core::ConversionState::Claim& claim,
                                                core::EventEmitter& events, StagedProgress& bar,
                                                const std::string& output,
                                                const std::function<bool()>& input_unchanged) {
    const auto palette = temp_file_path(".png");
    if (!palette) return std::unexpected(palette.error());
    struct PaletteGuard {
        const std::filesystem::path& path;
        ~PaletteGuard() { remove_temp_file(path); }
    } palette_guard{*palette};
    const std::string palette_text = platform::path_text(*palette);
    auto first = run_pass(build_palette_pass_args(options, options.start, plan.duration, palette_text), claim,
                          Report{&events, &bar, true}, plan.shown, plan.duration);
    if (!first) return std::unexpected(first.error());
    if (first->cancelled) return std::unexpected(std::string(cancelled_text));
    if (first->exit_code != 0) return std::unexpected(run_failure_text(first->tail, options.input));
    if (!input_unchanged()) return std::unexpected(std::string(input_changed_text));
    auto args = build_mapping_pass_args(options, options.start, plan.duration, palette_text, output);
    insert_before_output(args, "-progress", "pipe:1");
    return run_pass(std::move(args), claim, Report{&events, &bar, false}, plan.shown, plan.duration);
}

std::string run_failure_text(const ErrorTail& tail, const std::string& input) {
    const std::string lines = tail.text();
    if (auto known = input_failure_text(lines, input)) return std::move(*known);
    return std::string(conversion_failed_text) + lines;
}

}  // namespace zafro::ffmpeg
