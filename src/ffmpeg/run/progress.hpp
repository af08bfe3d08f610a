#pragma once
// One progress bar over an export's two stages: the analysis (FFmpeg reads the whole selection for the
// palette and writes nothing yet, so "-progress" stays silent) and the encoding. During the analysis the
// times FFmpeg's "-debug_ts" prints for each packet it reads tell how far it is.

#include <optional>
#include <string_view>

#include "core/records.hpp"

namespace zafro::ffmpeg {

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
