#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ffmpeg/passes.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view cancelled_text = "cancelled";
inline constexpr std::string_view conversion_failed_text = "La conversion a échoué.\n";
inline constexpr std::string_view export_running_text = "Une conversion est déjà en cours.";
inline constexpr std::string_view input_changed_text =
    "La vidéo a été modifiée ou remplacée pendant la conversion : la destination n'a pas été modifiée. "
    "Recommencez une fois la vidéo en place.";
// Completed by short_input_text.
inline constexpr std::string_view short_input_start = "La vidéo se termine plus tôt que prévu : ";

// Writes the animation into a new temporary file beside `options.output` and puts it in the output's
// place only once it is complete; a palette graph whose frames exceed `memory_budget` bytes runs as a
// palette pass and a mapping pass; a long GIF on enough of `cores` (0: those we may use) maps its frames in
// parallel chunks (parallel_export.hpp). Answers the written file's size. Errors: the output's refusals
// (output_file.hpp), cancelled_text, conversion_failed_text and FFmpeg's last 20 error lines (also for an
// export that wrote no frame), the refusal of a second concurrent export, or the runner's and file
// system's texts. The output path is never touched unless the export succeeds. `ticket`, taken by
// ConversionState::request() when the request arrived, lets a cancel that came before the claim win.
std::expected<std::uint64_t, std::string> export_animation(
    const core::ExportOptions& options, core::ConversionState& state, core::EventEmitter& events,
    std::uint64_t memory_budget = default_memory_budget(), std::optional<std::uint64_t> ticket = std::nullopt,
    unsigned cores = 0);

// The frames the selection gives at the export's frame rate.
std::uint64_t expected_frames(const core::ExportOptions& options, double duration);

// "La vidéo se termine plus tôt que prévu : N images sur M attendues. …"
std::string short_input_text(std::uint64_t written, std::uint64_t expected);

// Fails with short_input_text when FFmpeg wrote far fewer frames than the selection holds (an input cut
// short or damaged, or truncated while it was read); nothing to check when FFmpeg reported no count.
std::expected<void, std::string> check_frame_count(std::optional<std::uint64_t> written,
                                                   const core::ExportOptions& options, double duration);

// Kills the running export's process, if any. Errors: the kill's text.
std::expected<void, std::string> cancel_conversion(core::ConversionState& state);

// The selection's length in seconds, never below 0.1 (a NaN gives 0.1 too).
double selection_duration(double start, double end);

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

}  // namespace zafro::ffmpeg
