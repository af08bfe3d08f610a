#include "ffmpeg/parallel_export.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export.hpp"
#include "ffmpeg/gif_join.hpp"
#include "ffmpeg/passes.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

// Share of the bar for the first run (decoding, scaling, the palette, the raw frames). Measured on 15
// cores: 77 % of the parallel export's time for 6 s of 1080p at 1280 px and 30 i/s, 98 % for 15 s at
// 480 px and 15 i/s (the palette is computed from all the colours at the end, as in the one run).
constexpr double palette_stage_share = 0.85;

// Below this many cores the mapping runs cannot win back the first run's extra work (measured: 0.97× on
// two cores); below this many seconds the runs' start-up outweighs what they save.
constexpr unsigned minimum_cores = 4;
constexpr double minimum_seconds = 4.0;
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

// Progress of both stages on one bar; the mapping runs report from their own threads.
class Progress {
  public:
    Progress(core::EventEmitter& events, const ChunkPlan& plan, std::size_t chunks)
        : events_(events), plan_(plan), done_(chunks, 0.0) {}

    void chunks_written(std::size_t count) {
        const double frames = static_cast<double>(chunk_end(plan_, count - 1));
        emit(palette_stage_share * std::min(1.0, frames / std::max<double>(1, plan_.frames)),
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
        emit(palette_stage_share + (1 - palette_stage_share) * std::min(1.0, sum / std::max(total, 1e-9)),
             core::ProgressStage::encoding);
    }

  private:
    void emit(double ratio, core::ProgressStage stage) {
        (void)events_.emit("export-progress", core::to_json(core::ExportProgress{ratio, stage}));
    }

    core::EventEmitter& events_;
    const ChunkPlan& plan_;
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
    std::vector<std::filesystem::path> mapped;
    std::size_t planned = 0;

    std::filesystem::path raw(std::size_t index) const {
        return std::filesystem::path(reserved.native() +
                                     std::filesystem::path("-" + three_digits(index) + ".nut").native());
    }
    ~ChunkFiles() {
        std::error_code ignored;
        for (std::size_t index = 0; index <= planned; ++index) std::filesystem::remove(raw(index), ignored);
        for (const auto& path : mapped) remove_temp_file(path);
        if (!palette.empty()) remove_temp_file(palette);
        if (!reserved.empty()) remove_temp_file(reserved);
    }
};

std::string failed(const ErrorTail& tail) {
    return std::string(conversion_failed_text) + tail.text();
}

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
    return plan;
}

std::uint32_t chunk_final_delay(const ChunkPlan& plan, std::size_t index) {
    const std::uint64_t next = chunk_end(plan, index);
    return static_cast<std::uint32_t>(hundredths(next, plan.fps) - hundredths(next - 1, plan.fps));
}

std::uint64_t chunk_files_bytes(const core::ExportOptions& options, double duration,
                                std::uint32_t frame_height) {
    const ChunkPlan plan = plan_chunks(options, duration, 1);
    // NUT's own headers: well under a kilobyte a frame.
    return palette_graph_bytes(options, duration, frame_height) + plan.frames * 1024 + (1u << 20);
}

bool parallel_export_pays(const core::ExportOptions& options, double duration, unsigned cores,
                          std::uint32_t frame_height, std::uint64_t free_bytes) {
    // Reversed frames come only once the whole selection is read: nothing to share out before that.
    if (options.format != core::ExportFormat::gif || options.playback != core::Playback::forward ||
        cores < minimum_cores || duration < minimum_seconds)
        return false;
    if (plan_chunks(options, duration, cores).starts.size() < 2) return false;
    return static_cast<double>(chunk_files_bytes(options, duration, frame_height)) <=
           free_room_share * static_cast<double>(free_bytes);
}

std::optional<ChunkPlan> parallel_plan(const core::ExportOptions& options, double duration, unsigned cores) {
    constexpr auto unbounded = std::numeric_limits<std::uint64_t>::max();
    // The cheap reasons first: most exports never need the folder's room or the look at the input.
    if (!parallel_export_pays(options, duration, cores, 1, unbounded)) return std::nullopt;
    const auto folder = platform::private_temp_dir();
    if (!folder) return std::nullopt;
    std::error_code error;
    const auto room = std::filesystem::space(*folder, error);
    if (error) return std::nullopt;
    // Frames up to four times taller than wide fit: no need to look at the input.
    if (!parallel_export_pays(options, duration, cores, scaled_height(options, 1, 4), room.available)) {
        // The export's own look at the input never waits behind estimates and frames.
        const auto height = probed_frame_height(options, RunTurn::unqueued());
        // Without room for the raw frames the one run, or the two passes, still work: they keep none on disk.
        if (!height || !parallel_export_pays(options, duration, cores, *height, room.available))
            return std::nullopt;
    }
    return plan_chunks(options, duration, cores);
}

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
    ChunkFiles files;
    files.planned = plan.starts.size();
    auto palette = temp_file_path("-palette.png");
    if (!palette) return std::unexpected(palette.error());
    files.palette = *palette;
    auto reserved = temp_file_path("-chunks");
    if (!reserved) return std::unexpected(reserved.error());
    files.reserved = *reserved;
    const std::string palette_text = platform::path_text(files.palette);

    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    Progress progress(events, plan, plan.starts.size());

    // The palette and the raw chunks.
    std::vector<std::uint64_t> edges(plan.starts.begin() + 1, plan.starts.end());
    command->args =
        build_chunking_pass_args(options, options.start, duration, palette_text,
                                 pattern_escaped(platform::path_text(files.reserved)) + "-%03d.nut", edges);
    auto first = platform::spawn(*command);
    if (!first) return std::unexpected(first.error());
    (void)claim.attach(first->handle);
    std::size_t written = 0;
    const RunEnd chunking = read_run(first->events, [&](std::string_view) {
        if (written < plan.starts.size()) progress.chunks_written(++written);
    });
    if (!claim.detach()) {
        run.cancelled = true;
        return run;
    }
    if (chunking.exit_code != 0 || written == 0) {
        run.failure = failed(chunking.tail);
        return run;
    }

    // Every chunk mapped at once, each run on a core of its own.
    struct Mapping {
        std::optional<platform::SpawnedChild> child;
        RunEnd end;
    };
    std::vector<Mapping> mappings(written);
    std::optional<std::string> start_error;
    for (std::size_t index = 0; index < written && !start_error; ++index) {
        auto made = temp_file_path(".gif");
        if (!made) {
            start_error = made.error();
            break;
        }
        files.mapped.push_back(*made);
        const std::optional<std::uint32_t> delay =
            index + 1 < written ? std::optional(chunk_final_delay(plan, index)) : std::nullopt;
        std::optional<ChunkBefore> before;
        if (index > 0)
            before = ChunkBefore{platform::path_text(files.raw(index - 1)),
                                 plan.starts[index] - plan.starts[index - 1] - 1, plan.starts[index]};
        command->args = build_chunk_mapping_args(options, before, platform::path_text(files.raw(index)),
                                                 palette_text, platform::path_text(*made), delay);
        insert_before_output(command->args, "-progress", "pipe:1");
        auto spawned = platform::spawn(*command);
        if (!spawned) {
            start_error = spawned.error();
            break;
        }
        if (!claim.attach(spawned->handle)) run.cancelled = true;
        mappings[index].child = std::move(*spawned);
    }
    const auto stop_all = [&] {
        for (auto& mapping : mappings)
            if (mapping.child) (void)mapping.child->handle.kill();
    };
    if (start_error || run.cancelled) stop_all();

    {
        std::vector<std::jthread> readers;
        for (std::size_t index = 0; index < mappings.size(); ++index) {
            if (!mappings[index].child) continue;
            readers.emplace_back([&, index] {
                auto& mapping = mappings[index];
                mapping.end = read_run(mapping.child->events, [&](std::string_view line) {
                    if (auto seconds = progress_seconds(line)) progress.mapped(index, *seconds);
                });
                // One failed chunk fails the export: the others need not run on.
                if (mapping.end.exit_code != 0) stop_all();
            });
        }
    }
    if (!claim.detach() || run.cancelled) {
        run.cancelled = true;
        return run;
    }
    if (start_error) return std::unexpected(*start_error);
    for (const auto& mapping : mappings) {
        if (mapping.end.exit_code != 0) {
            run.failure = failed(mapping.end.tail);
            return run;
        }
        run.frames += mapping.end.frames;
    }
    // The raw frames are no longer needed: free their room before the join writes.
    std::error_code ignored;
    for (std::size_t index = 0; index <= files.planned; ++index)
        std::filesystem::remove(files.raw(index), ignored);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    GifJoiner joiner(out);
    for (std::size_t index = 0; index < files.mapped.size(); ++index) {
        const auto bytes = read_whole_file(files.mapped[index]);
        auto added = bytes ? joiner.add(*bytes) : std::unexpected(std::string("morceau du GIF illisible"));
        if (!added) {
            run.failure = std::string(conversion_failed_text) + added.error();
            return run;
        }
        remove_temp_file(files.mapped[index]);
    }
    files.mapped.clear();
    if (auto finished = joiner.finish(); !finished) {
        run.failure = std::string(conversion_failed_text) + finished.error();
        return run;
    }
    return run;
}

}  // namespace zafro::ffmpeg
