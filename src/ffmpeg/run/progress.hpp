#pragma once
// Reading a run of FFmpeg: its "-progress pipe:1" lines, the tail of its errors, its end; and one progress
// bar over an export's two stages: the analysis (FFmpeg reads the whole selection for the
// palette and writes nothing yet, so "-progress" stays silent) and the encoding. During the analysis the
// times FFmpeg's "-debug_ts" prints for each packet it reads tell how far it is.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

// The share done that one standard-output line of "-progress pipe:1" reports, clamped to 0..1; nullopt
// for other keys and for values that are not numbers (N/A).
std::optional<double> progress_ratio(std::string_view line, double duration);

// The output time in seconds that one "-progress" line reports; nullopt for other keys and for N/A.
std::optional<double> progress_seconds(std::string_view line);

// The frame count that one "-progress" line ("frame=N") reports.
std::optional<std::uint64_t> progress_frames(std::string_view line);

// The last 20 standard-error lines, oldest first.
class ErrorTail {
  public:
    // FFmpeg states the cause of a failure in its last few lines (after the banner and stream dumps); 20 is
    // enough to hold the cause with its context, short enough to show, and bounds memory on a long run.
    static constexpr std::size_t capacity = 20;
    void push(std::string line);
    // The lines joined with line feeds.
    std::string text() const;

  private:
    std::deque<std::string> lines_;
};

// How one run ended: its exit, the tail of its errors and the last frame count it reported.
struct RunEnd {
    std::optional<std::int32_t> exit_code;
    ErrorTail tail;
    std::uint64_t frames = 0;
};

// A standard-error line as text, without the spaces around it.
std::string decoded_line(std::string_view bytes);

// Reads one run's events to its end; `on_line` sees each standard-output line.
template <class OnLine>
RunEnd read_run(platform::EventStream& events, OnLine on_line) {
    RunEnd end;
    while (auto event = events.next()) {
        using Kind = platform::ProcessEvent::Kind;
        if (event->kind == Kind::stdout_line) {
            if (auto frames = progress_frames(event->data)) end.frames = *frames;
            on_line(event->data);
        } else if (event->kind == Kind::stderr_line) {
            end.tail.push(decoded_line(event->data));
        } else if (event->kind == Kind::terminated) {
            end.exit_code = event->exit_code;
            break;
        }
    }
    return end;
}

// Whether a standard-error line is one of "-debug_ts"'s own (never part of a failure's text).
bool is_timestamp_line(std::string_view line);

// The time, in seconds from the selection's start, of the video packet a "-debug_ts" line says was just
// read from the input; nullopt for any other line and for packets without a time.
std::optional<double> demuxed_seconds(std::string_view line);

// The bar's position, never going back, with the stage it is in. Not thread-safe.
class StagedProgress {
  public:
    explicit StagedProgress(double analysis_share);
    // Each answers the position to report, or nullopt when it has not moved enough to be worth an event
    // (packets come by hundreds a second). `ratio` is the stage's own share done, 0..1.
    std::optional<core::ExportProgress> analysis(double ratio);
    std::optional<core::ExportProgress> encoding(double ratio);

  private:
    std::optional<core::ExportProgress> move_to(double whole, core::ProgressStage stage);
    double share_;
    double whole_ = 0;
    std::optional<core::ProgressStage> stage_;
};

}  // namespace zafro::ffmpeg
