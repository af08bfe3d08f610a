#pragma once
// The editor's excerpts (estimate, rendered frame, animated preview) of a GIF with a quality: the export's
// own engine run over the excerpt's stretch, so an excerpt is the bytes an export of that stretch writes.

#include <expected>
#include <string>

#include "core/records.hpp"
#include "ffmpeg/run/newest_first.hpp"

namespace zafro::ffmpeg {

// The bytes of `options` from `start` for `duration` seconds (only the first frame when `single_frame`),
// as run_engine_export writes them for that selection. Errors: check_input's texts, the runner's texts,
// excerpt_failed_text, or superseded_text when `request` was superseded. Leaves no temporary file.
std::expected<std::string, std::string> encode_engine_excerpt(const core::ExportOptions& options,
                                                              double start, double duration,
                                                              bool single_frame,
                                                              NewestFirst::Request* request = nullptr);

}  // namespace zafro::ffmpeg
