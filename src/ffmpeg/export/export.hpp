#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/export/texts.hpp"

namespace zafro::ffmpeg {

// Writes the animation into a new temporary file beside `options.output` and puts it in the output's
// place only once it is complete, in the form plan_export chooses on this machine with `memory_budget` and
// `cores` (0: those we may use): one run, a palette pass and a mapping pass, or parallel chunks
// (parallel_export.hpp). Answers the written file's size. Errors: the output's refusals
// (output_file.hpp), cancelled_text, conversion_failed_text and FFmpeg's last 20 error lines (also for an
// export that wrote no frame), the refusal of a second concurrent export, or the runner's and file
// system's texts. The output path is never touched unless the export succeeds. `ticket`, taken by
// ConversionState::request() when the request arrived, lets a cancel that came before the claim win.
std::expected<std::uint64_t, std::string> export_animation(
    const core::ExportOptions& options, core::ConversionState& state, core::EventEmitter& events,
    std::uint64_t memory_budget = default_memory_budget(), std::optional<std::uint64_t> ticket = std::nullopt,
    unsigned cores = 0);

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

}  // namespace zafro::ffmpeg
