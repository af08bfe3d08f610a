/*
 * Makes a GIF in two stages: one FFmpeg child writes the scaled frames into numbered raw files,
 * then this process builds a palette from them and encodes the frames. While the child runs,
 * run_feed reports each finished chunk and Counting starts a thread on it; Counting::colors then
 * merges the counts, and encode_chunks hands the frames to encode_segments. The hold is consulted
 * in both stages, so a cancel ends as `cancelled` and not as a failure. Chunks must outlive both
 * stages, since its destructor deletes the files they read.
 */
#include "ffmpeg/export/engine_export.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export/engine_segments.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/run/progress.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image/gif_encoder.hpp"
#include "image/nut_frames.hpp"
#include "image/palette.hpp"
#include "image/quantize.hpp"
#include "image/scene_palettes.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

// Share of the bar for the run that writes the frames (decoding and scaling: most of the work).
constexpr double frames_stage_share = 0.6;

std::string trimmed(std::string_view bytes) {
    return std::string(platform::trim_unicode_space(platform::utf8_lossy(bytes)));
}

// The segment muxer reads its output name as a pattern where % starts a number field, so a % in
// the folder's own path is doubled: `a%b` becomes `a%%b`.
std::string escaped_pattern(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Must give the same digits as the `%03d` in FFmpeg's output pattern, or raw() would name the
// wrong files: 7 gives `007`, 1000 stays `1000`.
std::string numbered(std::size_t index) {
    std::string digits = std::to_string(index);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return digits;
}

// The raw chunks beside the name reserved for them, removed however the export ends.
struct Chunks {
    std::filesystem::path reserved;
    std::size_t planned = 0;
    std::filesystem::path raw(std::size_t index) const {
        return std::filesystem::path(reserved.native() +
                                     std::filesystem::path("-" + numbered(index) + ".nut").native());
    }
    ~Chunks() {
        std::error_code ignored;
        // One name past the plan is tried too: a single planned chunk still gets an edge at
        // plan.frames + 1, so a longer input can make FFmpeg open a second file.
        for (std::size_t index = 0; index <= planned; ++index) std::filesystem::remove(raw(index), ignored);
        if (!reserved.empty()) remove_temp_file(reserved);
    }
};

// Each written chunk's colours counted on a thread of its own; merged in order at the end.
class Counting {
  public:
    explicit Counting(const Chunks& chunks) : chunks_(chunks), counted_(chunks.planned) {}
    // Joins here and not by member destruction: threads_ is declared before mutex_ and counted_,
    // so it would be destroyed after them, while threads could still be storing a result.
    ~Counting() {
        stop_ = true;
        threads_.clear();
    }
    // Called once chunk `index` is complete on disk. Chunks are announced in order, so the one
    // before it is complete too and can be read beside it.
    void start(std::size_t index) {
        if (index >= counted_.size()) return;
        threads_.emplace_back([this, index] {
            const auto before = index > 0 ? std::optional(chunks_.raw(index - 1)) : std::nullopt;
            auto counted = image::count_chunk_colors(chunks_.raw(index), before, stop_);
            std::lock_guard lock(mutex_);
            counted_[index] = std::move(counted);
        });
    }
    // The colours of the first `written` chunks. Error: the first chunk's that could not be read.
    std::expected<std::vector<image::WeightedColor>, std::string> colors(std::size_t written) {
        // After this join counted_ no longer changes and is read without the lock. Merging by
        // index, not by order of arrival, keeps the result independent of thread timing.
        threads_.clear();
        std::vector<image::WeightedColor> all;
        image::ColorCount merged;
        for (std::size_t index = 0; index < written; ++index) {
            if (!counted_[index]) return std::unexpected(std::string(image::unreadable_frames_text));
            if (!*counted_[index]) return std::unexpected(counted_[index]->error());
            if (index == 0)
                merged = std::move(**counted_[index]);
            else
                merged.append(**counted_[index]);
            counted_[index].reset();
        }
        all.reserve(merged.colors().size());
        for (const auto& c : merged.colors()) all.push_back({c.color, c.count});
        return all;
    }

  private:
    const Chunks& chunks_;
    std::atomic<bool> stop_ = false;
    std::vector<std::jthread> threads_;
    std::mutex mutex_;
    std::vector<std::optional<std::expected<image::ColorCount, std::string>>> counted_;  // guarded by mutex_
};

struct FeedEnd {
    // Stays empty when the events end without a termination; that compares unequal to 0, so the
    // caller takes it as a failure.
    std::optional<std::int32_t> exit_code;
    ErrorTail tail;
    std::size_t chunks = 0;
};

// The run that writes the chunks; `on_chunk` sees the count of chunks finished so far.
template <class OnChunk>
std::expected<FeedEnd, std::string> run_feed(platform::Command command, RunHold& claim, std::size_t planned,
                                             OnChunk on_chunk) {
    auto spawned = platform::spawn(command);
    if (!spawned) return std::unexpected(spawned.error());
    (void)claim.attach(spawned->handle);
    FeedEnd end;
    // Also reached after a refused attach: the killed child's events run out here, and the caller
    // learns of the cancel from detach().
    while (auto event = spawned->events.next()) {
        using Kind = platform::ProcessEvent::Kind;
        if (event->kind == Kind::stdout_line) {
            // A line with text on standard output stands for one finished chunk. The count stops
            // at `planned`, so a chunk beyond the plan is neither counted nor encoded.
            if (!trimmed(event->data).empty() && end.chunks < planned) on_chunk(++end.chunks);
        } else if (event->kind == Kind::stderr_line) {
            end.tail.push(trimmed(event->data));
        } else if (event->kind == Kind::terminated) {
            end.exit_code = event->exit_code;
            break;
        }
    }
    return end;
}

// The GIF muxer's delays: time stamps in frames, rounded to hundredths; the last frame holds the pause.
std::uint16_t frame_delay(const core::ExportOptions& options, std::uint32_t fps, std::uint64_t frame,
                          bool last) {
    // Each delay is the difference of two rounded time stamps, so rounding errors do not add up.
    // At 30 fps the stamps are 0, 3, 7, 10 and the delays 3, 4, 3; rounding each delay alone would
    // give 9 hundredths for three frames, not 10. `fps` must not be 0.
    const auto at = [&](std::uint64_t f) { return (f * 100 + fps / 2) / fps; };
    // The muxer gives the last frame one frame's time, rounded.
    std::uint64_t delay = last ? (100 + fps / 2) / fps : at(frame + 1) - at(frame);
    if (last && options.end_pause > 0) {
        // Rounded to milliseconds, then to hundredths: a pause of 1.5 s is 1500 ms, then 150, and
        // at 30 fps the last frame gets 3 + 150 = 153.
        const auto pause_ms =
            static_cast<std::uint64_t>(std::min(options.end_pause, core::max_end_pause) * 1000 + 0.5);
        delay = (100 + fps / 2) / fps + (pause_ms + 5) / 10;
    }
    // The GIF delay field has 16 bits: a longer delay is capped, as a plain cast would wrap it.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(delay, 65535));
}

// Encodes every frame of the chunks. Error: image::unreadable_frames_text, or empty when cancelled.
std::expected<std::uint64_t, std::string> encode_chunks(const core::ExportOptions& options,
                                                        const Chunks& chunks, std::size_t written,
                                                        std::uint32_t fps, std::uint64_t expected,
                                                        const std::vector<image::Pixel>& palette,
                                                        unsigned cores, RunHold& claim,
                                                        core::EventEmitter& events, std::ofstream& out) {
    SegmentJob job;
    for (std::size_t index = 0; index < written; ++index) {
        // The segment threads read the pixels later; job.frames holds just places and sizes. A
        // chunk whose dimensions differ from those before it is refused, as the job has one size
        // for all frames.
        auto frames = image::read_nut_frames(chunks.raw(index));
        if (!frames || (index > 0 && (frames->width != job.width || frames->height != job.height)))
            return std::unexpected(std::string(image::unreadable_frames_text));
        job.width = frames->width;
        job.height = frames->height;
        for (const auto& f : frames->frames) job.frames.push_back({index, f.offset, f.size});
    }
    const std::uint64_t total = job.frames.size();
    // Nothing has been written to `out` yet: the caller gets 0 frames, which export_animation
    // turns into a failure.
    if (total == 0) return 0;
    for (std::uint64_t number = 0; number < total; ++number)
        job.delays.push_back(frame_delay(options, fps, number, number + 1 == total));
    job.chunk_path = [&chunks](std::size_t index) { return chunks.raw(index); };
    job.global = std::make_shared<image::FramePalette>(palette);
    job.colors = static_cast<std::uint32_t>(palette.size());
    job.settings = {image::dither_from_name(options.dither), *options.quality, 0, 1};
    job.settings.loop_count = std::clamp(options.loop_count, -1, 65535);
    job.alpha = options.keep_alpha;
    // FFmpeg has ended by now, so there is no child to kill: a cancel is noticed by asking held()
    // before each frame.
    const auto done = encode_segments(
        job, std::max(cores, 1u), [&claim] { return claim.held(); },
        [&](std::uint64_t frames) {
            // Goes on from the first stage's share: with 120 frames expected, 30 encoded give 0.6
            // + 0.4 × 30 / 120 = 0.7. The larger of the expected and real counts divides, so extra
            // frames cannot push it past 1.
            const double ratio = frames_stage_share + (1 - frames_stage_share) * static_cast<double>(frames) /
                                                          static_cast<double>(std::max(expected, total));
            (void)events.emit("export-progress", core::to_json(core::ExportProgress{
                                                     std::min(ratio, 1.0), core::ProgressStage::encoding}));
        },
        image::unreadable_frames_text, out);
    if (!done) return std::unexpected(done.error());
    return total;
}

}  // namespace

bool uses_engine(const core::ExportOptions& options) {
    return options.quality.has_value() && options.format == core::ExportFormat::gif;
}

namespace {

// Lets run_engine work on an export's claim; it keeps a reference, so the claim must outlive it.
class ClaimHold final : public RunHold {
  public:
    explicit ClaimHold(core::ConversionState::Claim& claim) : claim_(claim) {}
    bool attach(platform::ChildHandle child) override { return claim_.attach(std::move(child)); }
    bool detach() override { return claim_.detach(); }
    bool held() const override { return claim_.held(); }

  private:
    core::ConversionState::Claim& claim_;
};

}  // namespace

std::expected<EngineRun, std::string> run_engine_export(const core::ExportOptions& options, double duration,
                                                        double shown, unsigned cores,
                                                        core::ConversionState::Claim& claim,
                                                        core::EventEmitter& events,
                                                        const std::filesystem::path& output) {
    ClaimHold hold(claim);
    return run_engine(options, duration, shown, cores, hold, events, output);
}

std::expected<EngineRun, std::string> run_engine(const core::ExportOptions& options, double duration,
                                                 double shown, unsigned cores, RunHold& claim,
                                                 core::EventEmitter& events,
                                                 const std::filesystem::path& output, bool single_frame) {
    EngineRun run;
    if (!claim.held()) {
        run.cancelled = true;
        return run;
    }
    const ChunkPlan plan = plan_chunks(options, shown, std::max(cores, 1u));
    // Declared before Counting and so destroyed after it: the counting threads are joined before
    // their files are removed, on early returns too.
    Chunks chunks;
    chunks.planned = plan.starts.size();
    auto reserved = temp_file_path("-chunks");
    if (!reserved) return std::unexpected(reserved.error());
    chunks.reserved = *reserved;
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    // The cuts are the starts without the first: starts 0, 60, 120 give edges 60, 120 and three
    // files. The plan must hold at least one start.
    std::vector<std::uint64_t> edges(plan.starts.begin() + 1, plan.starts.end());
    // Without a frame list the segment muxer cuts every two seconds: one chunk needs an edge past its end.
    if (edges.empty()) edges.push_back(plan.frames + 1);
    command->args =
        build_chunking_pass_args(options, options.start, duration,
                                 escaped_pattern(platform::path_text(chunks.reserved)) + "-%03d.nut", edges);
    if (single_frame) insert_before_output(command->args, "-frames:v", "1");

    Counting counting(chunks);
    // `written` is a count, so the chunk just finished is written - 1, and starts[written] is the
    // frame where it ended. With starts 0, 60, 120 and 180 frames, the first chunk brings the bar
    // to 0.6 × 60 / 180 = 0.2.
    const auto fed = run_feed(*command, claim, chunks.planned, [&](std::size_t written) {
        counting.start(written - 1);
        const double frames =
            static_cast<double>(written < plan.starts.size() ? plan.starts[written] : plan.frames);
        (void)events.emit("export-progress",
                          core::to_json(core::ExportProgress{
                              frames_stage_share * std::min(1.0, frames / std::max<double>(1, plan.frames)),
                              core::ProgressStage::analysis}));
    });
    if (!fed) return std::unexpected(fed.error());
    // Asked before the exit code: a child killed by a cancel also ends badly and would otherwise
    // be shown as a failed conversion.
    if (!claim.detach()) {
        run.cancelled = true;
        return run;
    }
    if (fed->exit_code != 0 || fed->chunks == 0) {
        run.failure = std::string(conversion_failed_text) + fed->tail.text();
        return run;
    }
    auto colors = counting.colors(fed->chunks);
    if (!colors) {
        run.failure = std::string(conversion_failed_text) + colors.error();
        return run;
    }
    // One entry stays for transparency.
    const auto palette = image::make_palette(*colors, palette_settings(options).max_colors - 1);
    // With frames to encode, a failed open surfaces in encode_segments, which tests the stream
    // after its last write.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    const auto encoded = encode_chunks(options, chunks, fed->chunks, plan.fps, plan.frames, palette, cores,
                                       claim, events, out);
    if (!encoded) {
        if (encoded.error().empty())
            run.cancelled = true;
        else
            run.failure = std::string(conversion_failed_text) + encoded.error();
        return run;
    }
    run.frames = *encoded;
    return run;
}

}  // namespace zafro::ffmpeg
