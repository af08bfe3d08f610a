#pragma once
// The one builder of every encoding argument list. Pure: no input or output, cannot fail.

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace zafro::ffmpeg {

// Always ends with "-y" and `output`; callers insert their own option pair just before those two.
std::vector<std::string> build_ffmpeg_args(const core::ExportOptions& options, double start, double duration,
                                           const std::string& output);

// Inserts `name` and `value` just before the trailing "-y" and output path.
void insert_before_output(std::vector<std::string>& args, std::string name, std::string value);

// True for the graphs that hold every frame until their palette exists (GIF, APNG with a palette).
bool uses_palette(const core::ExportOptions& options);

// How long the animation made of `duration` seconds of video lasts: at its speed, and for a bounce forward
// and back without repeating the turning frames; in whole frames.
double animation_duration(const core::ExportOptions& options, double duration);

// What the one-pass palette graph holds at its peak: frames × width × height × 4 bytes (saturating).
std::uint64_t palette_graph_bytes(const core::ExportOptions& options, double duration,
                                  std::uint32_t frame_height);

// What reversing holds at its peak (every forward frame of the selection, as the palette graph counts
// them); 0 when the animation plays forward.
std::uint64_t reverse_bytes(const core::ExportOptions& options, double duration, std::uint32_t frame_height);

// A palette graph whose frames (with those reversing holds) would exceed `budget_bytes` runs as two passes
// instead of one.
bool needs_two_passes(const core::ExportOptions& options, double duration, std::uint32_t frame_height,
                      std::uint64_t budget_bytes);

// The output height for a source of that size (or of the crop, when there is one) after the turn, as the
// scale derives it; the width itself when the size is unknown.
std::uint32_t scaled_height(const core::ExportOptions& options, std::uint32_t source_width,
                            std::uint32_t source_height);

// Pass 1 of the two-pass form: the same frames as build_ffmpeg_args into a palette image `palette`.
// Ends with "-y" and `palette`.
std::vector<std::string> build_palette_pass_args(const core::ExportOptions& options, double start,
                                                 double duration, const std::string& palette);

// Pass 2: maps the frames onto `palette` (the second input) and writes `output`; the same bytes as the one
// pass. Ends with "-y" and `output`, so insert_before_output applies.
std::vector<std::string> build_mapping_pass_args(const core::ExportOptions& options, double start,
                                                 double duration, const std::string& palette,
                                                 const std::string& output);

}  // namespace zafro::ffmpeg
