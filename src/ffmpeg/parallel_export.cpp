#include "ffmpeg/parallel_export.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "ffmpeg/apng_join.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export.hpp"
#include "ffmpeg/gif_join.hpp"
#include "ffmpeg/nut_frames.hpp"
#include "ffmpeg/palette.hpp"
#include "ffmpeg/passes.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

// Share of the bar for the first run (decoding, scaling, the raw frames and their colours). Measured on 8
// cores: the last chunk was written after 65 % of the parallel GIF export's time for 15 s of 1080p at
// 480 px and 15 i/s, 34 % for 6 s at 1280 px and 30 i/s (the palette's median cut and the mapping runs
// take the rest); 30-35 % for an APNG with a palette, 15 s at 480 px.
constexpr double palette_stage_share = 0.5;
constexpr double apng_palette_stage_share = 0.35;

// Below this many cores the encoding runs cannot win back the first run's extra work; below this many
// seconds, or this many pixels of finished frames (frames × width × height), the runs' start-up and the
// second read of the frames outweigh what they save. Measured with the palette counted on our threads
// (15 cores, medians of 3; all = 13 cores, 8 and 4 of them), one run ÷ parallel form:
//   GIF 15 s 1080p → 480 px 15 i/s (29 Mpx): bayer 2.01× on 13 and on 8, 1.53× on 4; sierra2_4a 1.97× /
//   2.25× / 1.79×; 6 s → 1280 px 30 i/s (166 Mpx): 3.37× / 3.53×; 4 s at 480 px (7.8 Mpx): 1.10× on 13,
//   1.11× on 4. APNG full colour, the 15 s: 1.91× / 2.22× / 1.64×; 6 s at 1280 px: 3.42× / 3.15× / 2.05×;
//   4 s at 480 px: 1.28× / 1.11× on 4. APNG palette, the 15 s: 1.64× / 1.62× / 1.38×; 4 s at 480 px:
//   1.04× / 1.10× on 4. Before (palettegen in the first run): 4 s at 240 px (2 Mpx) was 0.70-0.96×, GIF
//   0.97× on two cores; not measured again.
constexpr unsigned minimum_cores = 4;
constexpr double minimum_seconds = 4.0;
constexpr double minimum_pixels = 7.0e6;
// What the raw frames may take of the temporary folder's free room, so the disk is never filled.
constexpr double free_room_share = 0.8;

std::string decoded_trimmed(std::string_view bytes) {
    std::string text = platform::utf8_lossy(bytes);
    return std::string(platform::trim_unicode_space(text));
}

// A segment pattern's own "%" would be read as a pattern: FFmpeg writes "%%" as one "%".
std::string pattern_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

std::string three_digits(std::size_t index) {
    std::string digits = std::to_string(index);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return digits;
}

// As the GIF muxer rounds a frame's time stamp to hundredths of a second.
std::uint64_t hundredths(std::uint64_t frame, std::uint32_t fps) {
    return (frame * 100 + fps / 2) / fps;
}

std::uint64_t chunk_end(const ChunkPlan& plan, std::size_t index) {
    return index + 1 < plan.starts.size() ? plan.starts[index + 1] : plan.frames;
}

// Progress of both stages on one bar; the encoding runs report from their own threads. `first_share` of
// the bar follows the chunks the first run writes (none where the encoding runs start with the chunks).
class Progress {
  public:
    Progress(core::EventEmitter& events, const ChunkPlan& plan, double first_share)
        : events_(events), plan_(plan), first_share_(first_share), done_(plan.starts.size(), 0.0) {}

    void chunks_written(std::size_t count) {
        if (first_share_ <= 0) return;
        const double frames = static_cast<double>(chunk_end(plan_, count - 1));
        emit(first_share_ * std::min(1.0, frames / std::max<double>(1, plan_.frames)),
             core::ProgressStage::analysis);
    }

    void mapped(std::size_t index, double seconds) {
        std::lock_guard lock(mutex_);
        const double length = static_cast<double>(chunk_end(plan_, index) - plan_.starts[index]) / plan_.fps;
        // FFmpeg counts a run's output time from its first frame, also when it keeps the time stamps.
        done_[index] = std::clamp(seconds, 0.0, length);
        double sum = 0;
        for (const double value : done_) sum += value;
        const double total = static_cast<double>(plan_.frames) / plan_.fps;
        emit(first_share_ + (1 - first_share_) * std::min(1.0, sum / std::max(total, 1e-9)),
             core::ProgressStage::encoding);
    }

  private:
    void emit(double ratio, core::ProgressStage stage) {
        (void)events_.emit("export-progress", core::to_json(core::ExportProgress{ratio, stage}));
    }

    core::EventEmitter& events_;
    const ChunkPlan& plan_;
    const double first_share_;
    std::mutex mutex_;
    std::vector<double> done_;  // guarded by mutex_
};

struct RunEnd {
    std::optional<std::int32_t> exit_code;
    ErrorTail tail;
    std::uint64_t frames = 0;
};

// Reads one run's events to its end; `line` sees each standard-output line.
template <class OnLine>
RunEnd read_run(platform::EventStream& events, OnLine on_line) {
    RunEnd end;
    while (auto event = events.next()) {
        using Kind = platform::ProcessEvent::Kind;
        if (event->kind == Kind::stdout_line) {
            if (auto frames = progress_frames(event->data)) end.frames = *frames;
            on_line(event->data);
        } else if (event->kind == Kind::stderr_line) {
            end.tail.push(decoded_trimmed(event->data));
        } else if (event->kind == Kind::terminated) {
            end.exit_code = event->exit_code;
            break;
        }
    }
    return end;
}

// The files of one parallel export, all removed when it ends, however it ends.
struct ChunkFiles {
    std::filesystem::path palette;
    std::filesystem::path reserved;  // an empty file whose name the chunk files extend
    std::vector<std::filesystem::path> pieces;
    std::size_t planned = 0;

    std::filesystem::path raw(std::size_t index) const { return named("-", index); }
    // The frames mapped onto the palette, for the APNG encoders.
    std::filesystem::path mapped(std::size_t index) const { return named("-pal-", index); }
    std::filesystem::path named(std::string_view kind, std::size_t index) const {
        return std::filesystem::path(
            reserved.native() +
            std::filesystem::path(std::string(kind) + three_digits(index) + ".nut").native());
    }
    void remove_chunks(std::string_view kind) const {
        std::error_code ignored;
        for (std::size_t index = 0; index <= planned; ++index)
            std::filesystem::remove(named(kind, index), ignored);
    }
    ~ChunkFiles() {
        if (!reserved.empty()) {
            remove_chunks("-");
            remove_chunks("-pal-");
        }
        for (const auto& path : pieces) remove_temp_file(path);
        if (!palette.empty()) remove_temp_file(palette);
        if (!reserved.empty()) remove_temp_file(reserved);
    }
};

// Every run of the parallel form writes into our temporary folder: a lack of room there is said so.
std::string failed(const ErrorTail& tail) {
    const std::string text = tail.text();
    return temp_failure_text(text, std::string(conversion_failed_text) + text);
}

// The colours of each raw chunk, counted on a thread of its own as soon as the chunk is written and merged
// in chunk order as soon as the chunks before it are; the palette is theirs once the last is in.
class ChunkColors {
  public:
    explicit ChunkColors(const ChunkFiles& files) : files_(files), counted_(files.planned) {}
    // Before the files go: no thread reads them any more.
    ~ChunkColors() {
        stop_ = true;
        threads_.clear();
    }

    void start(std::size_t index) {
        if (index >= counted_.size()) return;
        threads_.emplace_back([this, index] {
            const auto before = index > 0 ? std::optional(files_.raw(index - 1)) : std::nullopt;
            auto counted = count_chunk_colors(files_.raw(index), before, stop_);
            std::lock_guard lock(mutex_);
            counted_[index] = std::move(counted);
            // Whichever thread ends a run of counted chunks merges it, so little is left for the end.
            for (; merged_ < counted_.size() && counted_[merged_]; ++merged_) {
                auto& next = *counted_[merged_];
                if (!next && !error_) error_ = next.error();
                if (next && !error_) {
                    if (merged_ == 0)
                        all_ = std::move(*next);
                    else
                        all_.append(*next);
                }
                next = ColorCount();  // merged: its memory goes
            }
        });
    }

    // Once the `written` chunks are all written: their palette. Error: the text of the first chunk that
    // could not be read.
    std::expected<std::array<Bgra, 256>, std::string> palette(std::size_t written, PaletteSettings settings) {
        threads_.clear();
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        if (merged_ < written) return std::unexpected(std::string(unreadable_frames_text));
        return median_cut_palette(all_, settings.max_colors, settings.reserve_transparent);
    }

  private:
    const ChunkFiles& files_;
    std::atomic<bool> stop_ = false;
    std::vector<std::jthread> threads_;
    std::mutex mutex_;
    // Guarded by mutex_: each chunk's count until it is merged, the merged ones, the first error.
    std::vector<std::optional<std::expected<ColorCount, std::string>>> counted_;
    std::size_t merged_ = 0;
    ColorCount all_;
    std::optional<std::string> error_;
};

// The encoding runs, one per chunk, each read on a thread of its own; one that fails stops them all, and
// the run that feeds them chunks.
class Runs {
  public:
    Runs(core::ConversionState::Claim& claim, Progress& progress) : claim_(claim), progress_(progress) {}
    ~Runs() { wait(); }

    // Starts the run of chunk `index`. False when it could not start or the runs were stopped.
    bool start(std::size_t index, platform::Command command) {
        if (stopped()) return false;
        auto spawned = platform::spawn(command);
        std::lock_guard lock(mutex_);
        if (!spawned) {
            if (!start_error_) start_error_ = spawned.error();
            stopped_ = true;
            return false;
        }
        if (!claim_.attach(spawned->handle)) cancelled_ = true;
        auto& run = runs_.emplace_back(index, std::move(*spawned));
        // Stopped while it started: it must not run on.
        if (stopped_ || cancelled_) (void)run.child.handle.kill();
        readers_.emplace_back([this, &run] {
            run.end = read_run(run.child.events, [&](std::string_view line) {
                if (auto seconds = progress_seconds(line)) progress_.mapped(run.index, *seconds);
            });
            if (run.end.exit_code != 0) {
                {
                    // The first run that failed on its own, before the others were stopped because of it.
                    std::lock_guard lock(mutex_);
                    if (!stopped_ && !failed_on_its_own_) failed_on_its_own_ = &run;
                }
                stop_all();
            }
        });
        return true;
    }

    // The run that writes the chunks these runs read: stopped with them.
    void feed(platform::ChildHandle handle) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(handle);
        if (stopped_) (void)feed_->kill();
    }

    void stop_all() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& run : runs_) (void)run.child.handle.kill();
        if (feed_) (void)feed_->kill();
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    void wait() {
        std::vector<std::jthread> readers;
        {
            std::lock_guard lock(mutex_);
            readers.swap(readers_);
        }
        readers.clear();
    }

    bool cancelled() const { return cancelled_; }
    const std::optional<std::string>& start_error() const { return start_error_; }

    // After wait(): the end of the run that failed on its own (the others were stopped: their words say
    // nothing), else of the first failed run by chunk order, or the frames of them all.
    std::expected<std::uint64_t, std::string> outcome() const {
        if (failed_on_its_own_) return std::unexpected(failed(failed_on_its_own_->end.tail));
        std::uint64_t frames = 0;
        const RunEnd* failure = nullptr;
        std::size_t failed_index = 0;
        for (const auto& run : runs_) {
            if (run.end.exit_code != 0 && (!failure || run.index < failed_index)) {
                failure = &run.end;
                failed_index = run.index;
            }
            frames += run.end.frames;
        }
        if (failure) return std::unexpected(failed(failure->tail));
        return frames;
    }

  private:
    struct Run {
        Run(std::size_t i, platform::SpawnedChild c) : index(i), child(std::move(c)) {}
        std::size_t index;
        platform::SpawnedChild child;
        RunEnd end;
    };

    core::ConversionState::Claim& claim_;
    Progress& progress_;
    std::mutex mutex_;
    std::deque<Run> runs_;  // stable: each reader holds its own
    std::vector<std::jthread> readers_;
    std::optional<platform::ChildHandle> feed_;
    bool stopped_ = false;
    const Run* failed_on_its_own_ = nullptr;  // guarded by mutex_ while the readers run
    bool cancelled_ = false;
    std::optional<std::string> start_error_;
};

}  // namespace

ChunkPlan plan_chunks(const core::ExportOptions& options, double duration, unsigned cores) {
    ChunkPlan plan;
    plan.fps = chain_frame_rate(options);
    const double seconds = std::max(duration, 0.0);
    plan.frames = static_cast<std::uint64_t>(std::ceil(seconds * plan.fps - 1e-9));
    const auto per_chunk =
        static_cast<std::uint64_t>(std::max(1.0, std::ceil(seconds / std::max(cores, 1u))));
    const std::uint64_t step = per_chunk * plan.fps;
    for (std::uint64_t first = 0; first == 0 || first < plan.frames; first += step)
        plan.starts.push_back(first);
    // FFmpeg writes a one-frame APNG as a still PNG, with no frame control to join: that frame goes to the
    // chunk before it.
    if (options.format == core::ExportFormat::apng && plan.starts.size() > 1 &&
        plan.frames - plan.starts.back() < 2)
        plan.starts.pop_back();
    return plan;
}

std::uint32_t chunk_final_delay(const ChunkPlan& plan, std::size_t index) {
    const std::uint64_t next = chunk_end(plan, index);
    return static_cast<std::uint32_t>(hundredths(next, plan.fps) - hundredths(next - 1, plan.fps));
}

std::uint64_t chunk_files_bytes(const core::ExportOptions& options, double duration,
                                std::uint32_t frame_height) {
    const ChunkPlan plan = plan_chunks(options, duration, 1);
    const std::uint64_t frames = palette_graph_bytes(options, duration, frame_height);
    // An APNG with a palette keeps the mapped frames too, a byte a pixel, beside the raw ones.
    const std::uint64_t mapped =
        options.format == core::ExportFormat::apng && uses_palette(options) ? frames / 4 : 0;
    // NUT's own headers (and a mapped frame's palette): well under two kilobytes a frame.
    return frames + mapped + plan.frames * 2048 + (1u << 20);
}

bool parallel_export_pays(const core::ExportOptions& options, double duration, unsigned cores,
                          std::uint32_t frame_height, std::uint64_t free_bytes) {
    // Reversed frames come only once the whole selection is read: nothing to share out before that.
    if (options.playback != core::Playback::forward || cores < minimum_cores || duration < minimum_seconds)
        return false;
    // FFmpeg's palette generator refuses fewer than four colours: the one run says so to the user.
    if (uses_palette(options) && palette_settings(options).max_colors < 4) return false;
    if (plan_chunks(options, duration, cores).starts.size() < 2) return false;
    // Four bytes a pixel: what the palette graph would hold of those frames.
    if (static_cast<double>(palette_graph_bytes(options, duration, frame_height)) < 4 * minimum_pixels)
        return false;
    return static_cast<double>(chunk_files_bytes(options, duration, frame_height)) <=
           free_room_share * static_cast<double>(free_bytes);
}

std::optional<ChunkPlan> parallel_plan(const core::ExportOptions& options, double duration, unsigned cores) {
    constexpr auto unbounded = std::numeric_limits<std::uint64_t>::max();
    // Frames from four times wider than tall to four times taller than wide need no look at the input.
    const std::uint32_t tall = scaled_height(options, 1, 4);
    const std::uint32_t wide = scaled_height(options, 4, 1);
    // The cheap reasons first: most exports never need the folder's room or the look at the input.
    if (!parallel_export_pays(options, duration, cores, tall, unbounded)) return std::nullopt;
    const auto folder = platform::private_temp_dir();
    if (!folder) return std::nullopt;
    std::error_code error;
    const auto room = std::filesystem::space(*folder, error);
    if (error) return std::nullopt;
    // More work with taller frames, less room left: when both ends pay, every height between does.
    if (!parallel_export_pays(options, duration, cores, tall, room.available) ||
        !parallel_export_pays(options, duration, cores, wide, room.available)) {
        // The export's own look at the input never waits behind estimates and frames.
        const auto height = probed_frame_height(options, RunTurn::unqueued());
        // Without room for the raw frames the one run, or the two passes, still work: they keep none on disk.
        if (!height || !parallel_export_pays(options, duration, cores, *height, room.available))
            return std::nullopt;
    }
    return plan_chunks(options, duration, cores);
}

namespace {

// Standard output of a run that writes chunks: one line per finished file, in order.
bool is_chunk_line(std::string_view line) {
    return !decoded_trimmed(line).empty();
}

// An APNG piece encoded again on its own, without the frame before its chunk: its bytes, or the failure's
// text (empty after a cancel).
using Reencode = std::function<std::expected<std::string, std::string>(std::size_t)>;

// Joins the encoded pieces into `output`, in order, each removed once it is in. A later APNG piece starts
// with the frame before its chunk, left out in the join.
std::optional<std::string> join_pieces(const core::ExportOptions& options, ChunkFiles& files,
                                       const std::filesystem::path& output, const Reencode& reencode) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    const bool gif = options.format == core::ExportFormat::gif;
    GifJoiner gif_joiner(out);
    ApngJoiner apng_joiner(out);
    for (std::size_t index = 0; index < files.pieces.size(); ++index) {
        const auto& piece = files.pieces[index];
        const auto bytes = read_whole_file(piece);
        auto added = !bytes ? std::unexpected(std::string(gif ? "morceau du GIF illisible"
                                                              : "morceau de l'APNG illisible"))
                     : gif  ? gif_joiner.add(*bytes)
                            : apng_joiner.add(*bytes, index > 0);
        if (!added && added.error() == overlap_unjoinable_text) {
            const auto again = reencode(index);
            if (!again) return again.error();
            added = apng_joiner.add(*again);
        }
        if (!added) return std::string(conversion_failed_text) + added.error();
        remove_temp_file(piece);
    }
    files.pieces.clear();
    if (auto finished = gif ? gif_joiner.finish() : apng_joiner.finish(); !finished)
        return std::string(conversion_failed_text) + finished.error();
    return std::nullopt;
}

}  // namespace

std::expected<ParallelRun, std::string> run_parallel_export(const core::ExportOptions& options,
                                                            const ChunkPlan& plan, double duration,
                                                            core::ConversionState::Claim& claim,
                                                            core::EventEmitter& events,
                                                            const std::filesystem::path& output) {
    ParallelRun run;
    if (!claim.held()) {
        run.cancelled = true;
        return run;
    }
    const bool gif = options.format == core::ExportFormat::gif;
    const bool palette = uses_palette(options);
    ChunkFiles files;
    files.planned = plan.starts.size();
    if (palette) {
        auto made = temp_file_path("-palette.bgra");
        if (!made) return std::unexpected(made.error());
        files.palette = *made;
    }
    auto reserved = temp_file_path("-chunks");
    if (!reserved) return std::unexpected(reserved.error());
    files.reserved = *reserved;
    const std::string palette_text = palette ? platform::path_text(files.palette) : std::string();
    const std::string pattern = pattern_escaped(platform::path_text(files.reserved));

    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    Progress progress(events, plan, gif ? palette_stage_share : palette ? apng_palette_stage_share : 0.0);
    Runs runs(claim, progress);
    ChunkColors colors(files);
    std::vector<std::uint64_t> edges(plan.starts.begin() + 1, plan.starts.end());

    // Each piece's encoding run, given the chunk it reads.
    const auto start_piece = [&](std::size_t index, const std::filesystem::path& chunk, bool last) {
        auto made = temp_file_path(gif ? ".gif" : ".png");
        if (!made) {
            runs.stop_all();
            return std::optional<std::string>(made.error());
        }
        files.pieces.push_back(*made);
        auto piece = *command;
        if (gif) {
            const std::optional<std::uint32_t> delay =
                last ? std::nullopt : std::optional(chunk_final_delay(plan, index));
            std::optional<ChunkBefore> before;
            if (index > 0)
                before = ChunkBefore{platform::path_text(files.raw(index - 1)),
                                     plan.starts[index] - plan.starts[index - 1] - 1, plan.starts[index]};
            piece.args = build_chunk_mapping_args(options, before, platform::path_text(chunk), palette_text,
                                                  platform::path_text(*made), delay);
        } else {
            std::optional<ChunkBefore> before;
            if (index > 0)
                before =
                    ChunkBefore{platform::path_text(palette ? files.mapped(index - 1) : files.raw(index - 1)),
                                plan.starts[index] - plan.starts[index - 1] - 1, plan.starts[index]};
            piece.args = build_chunk_encoding_args(options, before, platform::path_text(chunk),
                                                   platform::path_text(*made), last);
        }
        insert_before_output(piece.args, "-progress", "pipe:1");
        (void)runs.start(index, std::move(piece));
        return std::optional<std::string>();
    };

    // A run that writes chunks; with `started`, each chunk's encoding run starts once the chunk after it is
    // written (so that it knows whether it holds the last frame), the last one when the run has ended.
    std::optional<std::string> start_error;
    const auto feed = [&](std::vector<std::string> args,
                          const std::function<std::filesystem::path(std::size_t)>& started,
                          const std::function<void(std::size_t)>& on_chunk) -> std::optional<RunEnd> {
        command->args = std::move(args);
        auto spawned = platform::spawn(*command);
        if (!spawned) {
            start_error = spawned.error();
            return std::nullopt;
        }
        (void)claim.attach(spawned->handle);
        runs.feed(spawned->handle);
        std::size_t written = 0;
        RunEnd end = read_run(spawned->events, [&](std::string_view line) {
            if (!is_chunk_line(line) || written >= plan.starts.size()) return;
            ++written;
            on_chunk(written);
            if (started && written >= 2 && !start_error)
                start_error = start_piece(written - 2, started(written - 2), false);
        });
        end.frames = written;
        if (started && end.exit_code == 0 && written > 0 && !start_error && claim.held())
            start_error = start_piece(written - 1, started(written - 1), true);
        if (end.exit_code != 0) runs.stop_all();
        return end;
    };
    const auto ended = [&](std::optional<RunEnd> end) -> std::expected<std::size_t, std::string> {
        if (!end || start_error || end->exit_code != 0 || end->frames == 0 || !claim.held() ||
            runs.cancelled()) {
            runs.stop_all();
            runs.wait();
        }
        if (!claim.held() || runs.cancelled()) return std::unexpected(std::string());
        if (start_error) return std::unexpected(*start_error);
        if (!end) return std::unexpected(std::string());
        if (end->exit_code != 0 || end->frames == 0) {
            // An encoding run that failed stopped the feed: its own words say why.
            const auto encoded = runs.outcome();
            run.failure = encoded ? failed(end->tail) : encoded.error();
            return std::unexpected(std::string());
        }
        return static_cast<std::size_t>(end->frames);
    };
    // What ended the export early: a cancel, a failure (in `run`) or an error.
    const auto stop = [&](const std::string& error) -> std::expected<ParallelRun, std::string> {
        if (!claim.detach() || runs.cancelled()) {
            run.cancelled = true;
            run.failure.reset();
            return run;
        }
        if (!error.empty()) return std::unexpected(error);
        return run;
    };

    // The raw chunks, each one's colours counted as soon as it is written; a full-colour APNG encodes each
    // chunk as soon as it is written.
    const auto chunking_args =
        build_chunking_pass_args(options, options.start, duration, pattern + "-%03d.nut", edges);
    auto chunking = feed(
        chunking_args,
        palette ? std::function<std::filesystem::path(std::size_t)>()
                : [&](std::size_t index) { return files.raw(index); },
        [&](std::size_t count) {
            progress.chunks_written(count);
            if (palette) colors.start(count - 1);
        });
    const auto written = ended(std::move(chunking));
    if (!written) return stop(written.error());
    if (palette) {
        auto made = colors.palette(*written, palette_settings(options));
        if (made && !write_palette(files.palette, *made))
            made = std::unexpected(std::string("écriture de la palette impossible"));
        if (!made) {
            run.failure = std::string(conversion_failed_text) + made.error();
            return stop(std::string());
        }
        if (!claim.held()) return stop(std::string());
    }

    if (gif) {
        // Every chunk mapped at once, each run on a core of its own.
        for (std::size_t index = 0; index < *written && !start_error && !runs.stopped(); ++index)
            start_error = start_piece(index, files.raw(index), index + 1 == *written);
    } else if (palette) {
        // One run maps every frame in order, as the one run does; the encoders start behind it.
        std::vector<std::string> chunks;
        for (std::size_t index = 0; index < *written; ++index)
            chunks.push_back(platform::path_text(files.raw(index)));
        std::vector<std::uint64_t> mapped_edges(plan.starts.begin() + 1, plan.starts.begin() + *written);
        auto mapping = feed(
            build_palette_mapping_args(options, chunks, palette_text, pattern + "-pal-%03d.nut",
                                       mapped_edges),
            [&](std::size_t index) { return files.mapped(index); }, [](std::size_t) {});
        const auto mapped = ended(std::move(mapping));
        if (!mapped) return stop(mapped.error());
        // The raw frames are no longer needed: free their room while the encoders run.
        files.remove_chunks("-");
    }
    if (start_error) runs.stop_all();
    runs.wait();
    if (!claim.detach() || runs.cancelled()) {
        run.cancelled = true;
        return run;
    }
    if (start_error) return std::unexpected(*start_error);
    if (runs.start_error()) return std::unexpected(*runs.start_error());
    const auto frames = runs.outcome();
    if (!frames) {
        run.failure = frames.error();
        return run;
    }
    run.frames = *frames;
    // A GIF's raw frames are no longer needed: free their room before the join writes. An APNG piece may
    // have to be encoded again from its chunk.
    if (gif) files.remove_chunks("-");
    bool cancelled = false;
    const Reencode reencode = [&](std::size_t index) -> std::expected<std::string, std::string> {
        auto made = temp_file_path(".png");
        if (!made) return std::unexpected(made.error());
        auto piece = *command;
        piece.args = build_chunk_encoding_args(
            options, std::nullopt, platform::path_text(palette ? files.mapped(index) : files.raw(index)),
            platform::path_text(*made), index + 1 == files.pieces.size());
        auto spawned = platform::spawn(piece);
        if (!spawned) {
            remove_temp_file(*made);
            return std::unexpected(spawned.error());
        }
        (void)claim.attach(spawned->handle);
        const RunEnd end = read_run(spawned->events, [](std::string_view) {});
        auto bytes = read_whole_file(*made);
        remove_temp_file(*made);
        if (!claim.detach()) {
            cancelled = true;
            return std::unexpected(std::string());
        }
        if (end.exit_code != 0) return std::unexpected(failed(end.tail));
        if (!bytes)
            return std::unexpected(std::string(conversion_failed_text) + "morceau de l'APNG illisible");
        return std::move(*bytes);
    };
    run.failure = join_pieces(options, files, output, reencode);
    if (cancelled) {
        run.cancelled = true;
        run.failure.reset();
    }
    return run;
}

}  // namespace zafro::ffmpeg
