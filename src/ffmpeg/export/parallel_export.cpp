#include "ffmpeg/export/parallel_export.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export/chunk_colors.hpp"
#include "ffmpeg/export/chunk_files.hpp"
#include "ffmpeg/export/chunk_join.hpp"
#include "ffmpeg/export/chunk_runs.hpp"
#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/run/progress.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {
namespace {

// As the GIF muxer rounds a frame's time stamp to hundredths of a second.
std::uint64_t hundredths(std::uint64_t frame, std::uint32_t fps) {
    return (frame * 100 + fps / 2) / fps;
}

// Standard output of a run that writes chunks: one line per finished file, in order.
bool is_chunk_line(std::string_view line) {
    return !decoded_line(line).empty();
}

// The file an encoding run reads for chunk `index`.
using ChunkSource = std::function<std::filesystem::path(std::size_t)>;

// One parallel export through its steps: the chunking run (the raw chunks, each one's colours counted as it
// is written), the palette, the mapping runs, the join. Its members are destroyed in reverse: the counting
// threads and the runs stop before the files go.
class ParallelJob {
  public:
    ParallelJob(const core::ExportOptions& options, const ChunkPlan& plan, double duration,
                core::ConversionState::Claim& claim, core::EventEmitter& events)
        : options_(options),
          plan_(plan),
          duration_(duration),
          claim_(claim),
          gif_(options.format == core::ExportFormat::gif),
          palette_(uses_palette(options)),
          files_(plan.starts.size()),
          progress_(events, plan, chunking_share(options)),
          runs_(claim, progress_),
          colors_(files_) {}

    std::expected<ParallelRun, std::string> run(const std::filesystem::path& output);

  private:
    std::expected<void, std::string> make_files();
    std::optional<std::string> start_piece(std::size_t index, const std::filesystem::path& chunk, bool last);
    std::optional<RunEnd> feed(std::vector<std::string> args, const ChunkSource& started,
                               const std::function<void(std::size_t)>& on_chunk);
    std::expected<std::size_t, std::string> ended(std::optional<RunEnd> end);
    std::expected<ParallelRun, std::string> stop(const std::string& error);
    std::expected<std::size_t, std::string> write_chunks();
    std::expected<void, std::string> make_palette(std::size_t written);
    std::expected<void, std::string> encode_pieces(std::size_t written);
    std::expected<ParallelRun, std::string> join(const std::filesystem::path& output);
    std::expected<std::string, std::string> reencode(std::size_t index);

    const core::ExportOptions& options_;
    const ChunkPlan& plan_;
    const double duration_;
    core::ConversionState::Claim& claim_;
    const bool gif_;
    const bool palette_;
    ParallelRun outcome_;
    ChunkFiles files_;
    std::string palette_text_;
    platform::Command command_;
    ChunkProgress progress_;
    ChunkRuns runs_;
    ChunkColors colors_;
    std::optional<std::string> start_error_;
    bool reencode_cancelled_ = false;
};

std::expected<void, std::string> ParallelJob::make_files() {
    if (palette_) {
        auto made = temp_file_path("-palette.bgra");
        if (!made) return std::unexpected(made.error());
        files_.palette = *made;
        palette_text_ = platform::path_text(files_.palette);
    }
    auto reserved = temp_file_path("-chunks");
    if (!reserved) return std::unexpected(reserved.error());
    files_.reserved = *reserved;
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    command_ = std::move(*command);
    return {};
}

// Each piece's encoding run, given the chunk it reads.
std::optional<std::string> ParallelJob::start_piece(std::size_t index, const std::filesystem::path& chunk,
                                                    bool last) {
    auto made = temp_file_path(gif_ ? ".gif" : ".png");
    if (!made) {
        runs_.stop_all();
        return made.error();
    }
    files_.pieces.push_back(*made);
    auto piece = command_;
    std::optional<ChunkBefore> before;
    if (index > 0) {
        // A GIF maps after the raw frame before; an APNG with a palette encodes after the mapped one.
        const auto previous = gif_ || !palette_ ? files_.raw(index - 1) : files_.mapped(index - 1);
        before = ChunkBefore{platform::path_text(previous), plan_.starts[index] - plan_.starts[index - 1] - 1,
                             plan_.starts[index]};
    }
    if (gif_) {
        const std::optional<std::uint32_t> delay =
            last ? std::nullopt : std::optional(chunk_final_delay(plan_, index));
        piece.args = build_chunk_mapping_args(options_, before, platform::path_text(chunk), palette_text_,
                                              platform::path_text(*made), delay);
    } else {
        piece.args = build_chunk_encoding_args(options_, before, platform::path_text(chunk),
                                               platform::path_text(*made), last);
    }
    insert_before_output(piece.args, "-progress", "pipe:1");
    (void)runs_.start(index, std::move(piece));
    return std::nullopt;
}

// A run that writes chunks; with `started`, each chunk's encoding run starts once the chunk after it is
// written (so that it knows whether it holds the last frame), the last one when the run has ended.
std::optional<RunEnd> ParallelJob::feed(std::vector<std::string> args, const ChunkSource& started,
                                        const std::function<void(std::size_t)>& on_chunk) {
    command_.args = std::move(args);
    auto spawned = platform::spawn(command_);
    if (!spawned) {
        start_error_ = spawned.error();
        return std::nullopt;
    }
    (void)claim_.attach(spawned->handle);
    runs_.feed(spawned->handle);
    std::size_t written = 0;
    RunEnd end = read_run(spawned->events, [&](std::string_view line) {
        if (!is_chunk_line(line) || written >= plan_.starts.size()) return;
        ++written;
        on_chunk(written);
        if (started && written >= 2 && !start_error_)
            start_error_ = start_piece(written - 2, started(written - 2), false);
    });
    end.frames = written;
    if (started && end.exit_code == 0 && written > 0 && !start_error_ && claim_.held())
        start_error_ = start_piece(written - 1, started(written - 1), true);
    if (end.exit_code != 0) runs_.stop_all();
    return end;
}

// The chunks a feeding run wrote; an empty error for a cancel or a failure (in `outcome_`).
std::expected<std::size_t, std::string> ParallelJob::ended(std::optional<RunEnd> end) {
    if (!end || start_error_ || end->exit_code != 0 || end->frames == 0 || !claim_.held() ||
        runs_.cancelled()) {
        runs_.stop_all();
        runs_.wait();
    }
    if (!claim_.held() || runs_.cancelled()) return std::unexpected(std::string());
    if (start_error_) return std::unexpected(*start_error_);
    if (!end) return std::unexpected(std::string());
    if (end->exit_code != 0 || end->frames == 0) {
        // An encoding run that failed stopped the feed: its own words say why.
        const auto encoded = runs_.outcome();
        outcome_.failure = encoded ? failed_run_text(end->tail) : encoded.error();
        return std::unexpected(std::string());
    }
    return static_cast<std::size_t>(end->frames);
}

// What ended the export early: a cancel, a failure (in `outcome_`) or an error.
std::expected<ParallelRun, std::string> ParallelJob::stop(const std::string& error) {
    if (!claim_.detach() || runs_.cancelled()) {
        outcome_.cancelled = true;
        outcome_.failure.reset();
        return outcome_;
    }
    if (!error.empty()) return std::unexpected(error);
    return outcome_;
}

// The raw chunks, each one's colours counted as soon as it is written; a full-colour APNG encodes each chunk
// as soon as it is written.
std::expected<std::size_t, std::string> ParallelJob::write_chunks() {
    const std::vector<std::uint64_t> edges(plan_.starts.begin() + 1, plan_.starts.end());
    auto chunking = feed(
        build_chunking_pass_args(options_, options_.start, duration_, files_.chunk_pattern("-"), edges),
        palette_ ? ChunkSource() : [this](std::size_t index) { return files_.raw(index); },
        [this](std::size_t count) {
            progress_.chunks_written(count);
            if (palette_) colors_.start(count - 1);
        });
    return ended(std::move(chunking));
}

// The palette of every chunk's colours, written for the mapping runs; a failure goes to `outcome_`.
std::expected<void, std::string> ParallelJob::make_palette(std::size_t written) {
    auto made = colors_.palette(written, palette_settings(options_));
    if (made && !image::write_palette(files_.palette, *made))
        made = std::unexpected(std::string("écriture de la palette impossible"));
    if (!made) {
        outcome_.failure = std::string(conversion_failed_text) + made.error();
        return std::unexpected(std::string());
    }
    if (!claim_.held()) return std::unexpected(std::string());
    return {};
}

// A GIF maps every chunk at once, each run on a core of its own. An APNG with a palette first maps every
// frame in order in one run, as the one run does; its encoders start behind it.
std::expected<void, std::string> ParallelJob::encode_pieces(std::size_t written) {
    if (gif_) {
        for (std::size_t index = 0; index < written && !start_error_ && !runs_.stopped(); ++index)
            start_error_ = start_piece(index, files_.raw(index), index + 1 == written);
        return {};
    }
    if (!palette_) return {};
    std::vector<std::string> chunks;
    for (std::size_t index = 0; index < written; ++index)
        chunks.push_back(platform::path_text(files_.raw(index)));
    const std::vector<std::uint64_t> edges(plan_.starts.begin() + 1, plan_.starts.begin() + written);
    auto mapping = feed(
        build_palette_mapping_args(options_, chunks, palette_text_, files_.chunk_pattern("-pal-"), edges),
        [this](std::size_t index) { return files_.mapped(index); }, [](std::size_t) {});
    const auto mapped = ended(std::move(mapping));
    if (!mapped) return std::unexpected(mapped.error());
    // The raw frames are no longer needed: free their room while the encoders run.
    files_.remove_chunks("-");
    return {};
}

// Once every encoding run has ended: the pieces joined into `output`.
std::expected<ParallelRun, std::string> ParallelJob::join(const std::filesystem::path& output) {
    if (start_error_) runs_.stop_all();
    runs_.wait();
    if (!claim_.detach() || runs_.cancelled()) {
        outcome_.cancelled = true;
        return outcome_;
    }
    if (start_error_) return std::unexpected(*start_error_);
    if (runs_.start_error()) return std::unexpected(*runs_.start_error());
    const auto frames = runs_.outcome();
    if (!frames) {
        outcome_.failure = frames.error();
        return outcome_;
    }
    outcome_.frames = *frames;
    // A GIF's raw frames are no longer needed: free their room before the join writes. An APNG piece may
    // have to be encoded again from its chunk.
    if (gif_) files_.remove_chunks("-");
    outcome_.failure =
        join_pieces(options_, files_, output, [this](std::size_t index) { return reencode(index); });
    if (reencode_cancelled_) {
        outcome_.cancelled = true;
        outcome_.failure.reset();
    }
    return outcome_;
}

std::expected<std::string, std::string> ParallelJob::reencode(std::size_t index) {
    auto made = temp_file_path(".png");
    if (!made) return std::unexpected(made.error());
    auto piece = command_;
    piece.args = build_chunk_encoding_args(
        options_, std::nullopt, platform::path_text(palette_ ? files_.mapped(index) : files_.raw(index)),
        platform::path_text(*made), index + 1 == files_.pieces.size());
    auto spawned = platform::spawn(piece);
    if (!spawned) {
        remove_temp_file(*made);
        return std::unexpected(spawned.error());
    }
    (void)claim_.attach(spawned->handle);
    const RunEnd end = read_run(spawned->events, [](std::string_view) {});
    auto bytes = read_whole_file(*made);
    remove_temp_file(*made);
    if (!claim_.detach()) {
        reencode_cancelled_ = true;
        return std::unexpected(std::string());
    }
    if (end.exit_code != 0) return std::unexpected(failed_run_text(end.tail));
    if (!bytes) return std::unexpected(std::string(conversion_failed_text) + "morceau de l'APNG illisible");
    return std::move(*bytes);
}

std::expected<ParallelRun, std::string> ParallelJob::run(const std::filesystem::path& output) {
    if (!claim_.held()) {
        outcome_.cancelled = true;
        return outcome_;
    }
    if (auto made = make_files(); !made) return std::unexpected(made.error());
    const auto written = write_chunks();
    if (!written) return stop(written.error());
    if (palette_) {
        if (auto made = make_palette(*written); !made) return stop(made.error());
    }
    if (auto encoded = encode_pieces(*written); !encoded) return stop(encoded.error());
    return join(output);
}

}  // namespace

std::uint32_t chunk_final_delay(const ChunkPlan& plan, std::size_t index) {
    const std::uint64_t next = chunk_end(plan, index);
    return static_cast<std::uint32_t>(hundredths(next, plan.fps) - hundredths(next - 1, plan.fps));
}

std::expected<ParallelRun, std::string> run_parallel_export(const core::ExportOptions& options,
                                                            const ChunkPlan& plan, double duration,
                                                            core::ConversionState::Claim& claim,
                                                            core::EventEmitter& events,
                                                            const std::filesystem::path& output) {
    ParallelJob job(options, plan, duration, claim, events);
    return job.run(output);
}

}  // namespace zafro::ffmpeg
