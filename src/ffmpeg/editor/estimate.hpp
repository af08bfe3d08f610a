#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/machine.hpp"
#include "platform/tasks.hpp"

namespace zafro::ffmpeg {

// Bytes the export would write: exact up to 3 s of selection, sampled above. A palette graph whose frames
// exceed `memory_budget` runs as two passes. Errors: those of encode_excerpt (superseded_text once a newer
// estimate began; `ticket`: its number from estimate_requests().reserve() when it arrived), or the
// runtime's description of a failed excerpt task.
std::expected<std::uint64_t, std::string> estimate_output_size(
    const core::ExportOptions& options, platform::TaskRuntime& runtime,
    std::uint64_t memory_budget = default_memory_budget(),
    std::optional<std::uint64_t> ticket = std::nullopt);

// The sampled formula, converted to bytes (fraction dropped, saturated); `duration` is the animation's.
std::uint64_t extrapolate_size(std::uint32_t fps, double duration, std::uint64_t excerpts,
                               std::uint64_t frames);

}  // namespace zafro::ffmpeg
