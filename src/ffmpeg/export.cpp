#include "ffmpeg/export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/numbers.hpp"
#include "ffmpeg/output_file.hpp"
#include "ffmpeg/parallel_export.hpp"
#include "ffmpeg/progress.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/cores.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

std::string decoded_trimmed(std::string_view bytes) {
    std::string text = platform::utf8_lossy(bytes);
    return std::string(platform::trim_unicode_space(text));
}

// One FFmpeg run of the export, its process parked in the slot while it runs.
struct Pass {
    bool cancelled = false;
    std::optional<std::int32_t> exit_code;
    ErrorTail tail;
    std::optional<std::uint64_t> frames;  // the last "frame=" of the progress report
};

}  // namespace

std::optional<std::uint64_t> progress_frames(std::string_view line) {
    constexpr std::string_view key = "frame=";
    const std::string text = decoded_trimmed(line);
    if (!std::string_view(text).starts_with(key)) return std::nullopt;
    std::uint64_t value = 0;
    const char* first = text.data() + key.size();
    const char* last = text.data() + text.size();
    const auto parsed = std::from_chars(first, last, value);
    if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
    return value;
}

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
            pass.tail.push(decoded_trimmed(event->data));
        } else if (event->kind == Kind::terminated) {
            pass.exit_code = event->exit_code;
            break;
        }
    }

    if (!claim.detach()) pass.cancelled = true;
    return pass;
}

// FFmpeg's last lines after the failure text, or a sentence of ours where they name a cause we know.
std::string run_failure_text(const ErrorTail& tail, const std::string& input) {
    const std::string lines = tail.text();
    if (auto known = input_failure_text(lines, input)) return std::move(*known);
    return std::string(conversion_failed_text) + lines;
}

}  // namespace

double selection_duration(double start, double end) {
    double length = end - start;
    return length > 0.1 ? length : 0.1;
}

std::optional<double> progress_seconds(std::string_view line) {
    constexpr std::string_view key = "out_time_us=";
    std::string text = decoded_trimmed(line);
    if (text.size() < 12 || !std::string_view(text).starts_with(key)) return std::nullopt;
    auto value = parse_decimal(std::string_view(text).substr(key.size()));
    if (!value || std::isnan(*value)) return std::nullopt;
    return *value / 1000000.0;
}

std::optional<double> progress_ratio(std::string_view line, double duration) {
    const auto seconds = progress_seconds(line);
    if (!seconds) return std::nullopt;
    double ratio = *seconds / duration;
    if (ratio < 0) ratio = 0;
    if (ratio > 1) ratio = 1;
    return ratio;
}

void ErrorTail::push(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > capacity) lines_.pop_front();
}

std::string ErrorTail::text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) joined += '\n';
        joined += lines_[i];
    }
    return joined;
}

std::expected<std::uint64_t, std::string> export_animation(
    const core::ExportOptions& options, core::ConversionState& state, core::EventEmitter& events,
    std::uint64_t memory_budget, std::optional<std::uint64_t> ticket, unsigned cores) {
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    const double duration = selection_duration(options.start, options.end);
    // Every run that reads the input by name must read this very file.
    const auto input_path = platform::path_from_text(options.input);
    const auto input_version = platform::file_version(input_path);
    const auto input_unchanged = [&] { return platform::file_version(input_path) == input_version; };

    // Claim the slot before anything else, so a second export can neither take nor kill our process and
    // touches no file.
    auto claim = state.claim(ticket ? *ticket : state.request());
    if (!claim && claim.error() == core::ConversionState::Refusal::cancelled)
        return std::unexpected(std::string(cancelled_text));
    if (!claim) return std::unexpected(std::string(export_running_text));

    if (auto frame = check_frame(options, RunTurn::unqueued()); !frame) return std::unexpected(frame.error());
    // Refused before any file is touched: reversing more frames than fit in memory. Its look at the input
    // never waits behind estimates and frames.
    const auto two_passes = plan_passes(options, duration, memory_budget, RunTurn::unqueued());
    if (!two_passes) return std::unexpected(two_passes.error());

    auto output = PendingOutput::prepare(options);
    if (!output) return std::unexpected(output.error());

    // FFmpeg reports its progress in the animation's own time.
    const double shown = animation_duration(options, duration);
    std::optional<Pass> last;
    StagedProgress bar(analysis_share(options));
    // The look at the input that planned the passes read it too.
    if (!input_unchanged()) return std::unexpected(std::string(input_changed_text));
    if (const auto plan = parallel_plan(
            options, shown, cores == 0 ? static_cast<unsigned>(platform::usable_cores()) : cores)) {
        auto parallel = run_parallel_export(options, *plan, duration, *claim, events, output->temp_path());
        if (!parallel) return std::unexpected(parallel.error());
        if (parallel->cancelled) return std::unexpected(std::string(cancelled_text));
        if (parallel->failure) return std::unexpected(output->failure_text(std::move(*parallel->failure)));
        last = Pass{false, 0, {}, parallel->frames};
    } else if (*two_passes) {
        const auto palette = temp_file_path(".png");
        if (!palette) return std::unexpected(palette.error());
        struct PaletteGuard {
            const std::filesystem::path& path;
            ~PaletteGuard() { remove_temp_file(path); }
        } palette_guard{*palette};
        const std::string palette_text = platform::path_text(*palette);
        auto first = run_pass(build_palette_pass_args(options, options.start, duration, palette_text), *claim,
                              Report{&events, &bar, true}, shown, duration);
        if (!first) return std::unexpected(first.error());
        if (first->cancelled) return std::unexpected(std::string(cancelled_text));
        if (first->exit_code != 0) return std::unexpected(run_failure_text(first->tail, options.input));
        if (!input_unchanged()) return std::unexpected(std::string(input_changed_text));
        auto args =
            build_mapping_pass_args(options, options.start, duration, palette_text, output->temp_text());
        insert_before_output(args, "-progress", "pipe:1");
        auto second = run_pass(std::move(args), *claim, Report{&events, &bar, false}, shown, duration);
        if (!second) return std::unexpected(second.error());
        last = std::move(*second);
    } else {
        auto args = build_ffmpeg_args(options, options.start, duration, output->temp_text());
        insert_before_output(args, "-progress", "pipe:1");
        // Without a palette the file is written from the first frame: no analysis to follow.
        auto only =
            run_pass(std::move(args), *claim, Report{&events, &bar, uses_palette(options)}, shown, duration);
        if (!only) return std::unexpected(only.error());
        last = std::move(*only);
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

std::uint64_t expected_frames(const core::ExportOptions& options, double duration) {
    // The frame rate the graph produces (arguments.cpp holds it within 1..50 the same way).
    const std::uint32_t fps = options.fps == 0 ? 1 : std::min<std::uint32_t>(options.fps, 50);
    return static_cast<std::uint64_t>(std::llround(std::max(duration, 0.0) * fps));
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
