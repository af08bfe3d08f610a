#pragma once
// The animated preview: a short stretch of the selection encoded exactly as the export would, kept as a
// file in our private temporary folder for the page to play.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/records.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/run/newest_first.hpp"

namespace zafro::ffmpeg {

inline constexpr double animated_preview_seconds = 2.0;
// The answer of a request a newer one replaced before it ended; the page drops it.
inline constexpr std::string_view animated_preview_superseded_text = "superseded";

struct AnimatedPreview {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    double start = 0;
    double duration = 0;
};

struct PreviewWindow {
    double start = 0;
    double duration = 0;
};

// About animated_preview_seconds of the selection [options.start, options.end] from `time`: from the
// selection start when `time` lies outside it, moved back so the window stays inside it where it can.
PreviewWindow animated_preview_window(const core::ExportOptions& options, double time);

// The window at `time` encoded with the export's own arguments (two passes where the export would use
// them), written to a new file of our private folder. Only the newest preview's file is kept: a preview
// that ends removes the one before, and the last one goes at exit. Errors: the export's refusal to reverse
// more than the budget holds (reverse_too_long_text), those of encode_excerpt, the
// system's text when the file cannot be written, or animated_preview_superseded_text when a newer preview
// began before this one ended.
std::expected<AnimatedPreview, std::string> render_animated_preview(
    const core::ExportOptions& options, double time, std::uint64_t memory_budget = default_memory_budget());

// The animated previews' order: a newer one comes before older ones still running.
NewestFirst& animated_preview_requests();

}  // namespace zafro::ffmpeg
