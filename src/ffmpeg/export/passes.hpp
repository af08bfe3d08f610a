#pragma once
// The export in one FFmpeg run, or as a palette pass and a mapping pass, with its progress as
// export-progress events.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/run/progress.hpp"

namespace zafro::ffmpeg {

// One FFmpeg run of the export, its process attached to the claim while it runs.
struct Pass {
    bool cancelled = false;
    std::optional<std::int32_t> exit_code;
    ErrorTail tail;
    std::optional<std::uint64_t> frames;  // the last "frame=" of the progress report
};

// build_ffmpeg_args writing `output`. Errors: the runner's texts when FFmpeg cannot be made or started.
std::expected<Pass, std::string> run_one(const core::ExportOptions& options, const ExportPlan& plan,
                                         core::ConversionState::Claim& claim, core::EventEmitter& events,
                                         StagedProgress& bar, const std::string& output);

// The palette pass into a temporary palette image (removed after), then the mapping pass writing `output`,
// run only while `input_unchanged` answers true. Errors: the runner's texts, cancelled_text,
// input_changed_text, or run_failure_text of the palette pass's last lines.
std::expected<Pass, std::string> run_two_passes(const core::ExportOptions& options, const ExportPlan& plan,
                                                core::ConversionState::Claim& claim,
                                                core::EventEmitter& events, StagedProgress& bar,
                                                const std::string& output,
                                                const std::function<bool()>& input_unchanged);

// FFmpeg's last lines after conversion_failed_text, or a sentence of ours where they name a cause we know.
std::string run_failure_text(const ErrorTail& tail, const std::string& input);

}  // namespace zafro::ffmpeg
