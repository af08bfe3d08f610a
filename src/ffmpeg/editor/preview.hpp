#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/machine.hpp"

namespace zafro::ffmpeg {

// A data URL of the frame at `time` encoded as the export would; a palette graph whose frames exceed
// `memory_budget` runs as two passes. Errors: those of encode_excerpt (superseded_text once a newer frame
// began; `ticket`: its number from preview_requests().reserve() when it arrived).
std::expected<std::string, std::string> render_preview_frame(
    const core::ExportOptions& options, double time, std::uint64_t memory_budget = default_memory_budget(),
    std::optional<std::uint64_t> ticket = std::nullopt);

// RFC 4648 standard alphabet with padding, one line.
std::string base64_encode(std::string_view bytes);

}  // namespace zafro::ffmpeg
