#pragma once
// The one builder of every encoding argument list. Pure: no input or output, cannot fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace zafro::ffmpeg {

// Always ends with "-y" and `output`; callers insert their own option pair just before those two.
std::vector<std::string> build_ffmpeg_args(const core::ExportOptions& options, double start, double duration,
                                           const std::string& output);

// Inserts `name` and `value` just before the trailing "-y" and output path.
void insert_before_output(std::vector<std::string>& args, std::string name, std::string value);

// What the palette is made of: at most `max_colors` entries, one of them kept for transparency.
struct PaletteSettings {
    std::uint32_t max_colors = 256;
    bool reserve_transparent = false;
};
PaletteSettings palette_settings(const core::ExportOptions& options);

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

// The output width: the export's own, within what the scale accepts.
std::uint32_t scaled_width(const core::ExportOptions& options);

// The finished width the scale makes of the options' width.
std::uint32_t output_width(std::uint32_t width);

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

// The frame rate the chain gives (the export's own, 1 to 50 frames per second).
std::uint32_t chain_frame_rate(const core::ExportOptions& options);

// Pass 1 of the parallel form: the chain's frames, not yet mapped, as raw NUT files named by the segment
// pattern `chunk_pattern` ("%03d"), a new file at each frame number of `chunk_starts` (ascending, the first
// chunk's 0 left out). Standard output lists each finished file. With a palette the frames are bgra, as the
// palette generator and the mapper take them (the palette is counted from them: palette.hpp); for a
// full-colour APNG they are the frames the encoder takes.
std::vector<std::string> build_chunking_pass_args(const core::ExportOptions& options, double start,
                                                  double duration, const std::string& chunk_pattern,
                                                  const std::vector<std::uint64_t>& chunk_starts);

// The chunk before the one a mapping run writes: its file and the frame numbers around the edge.
struct ChunkBefore {
    std::string chunk;
    std::uint64_t last_frame = 0;   // its last frame, counted in that chunk
    std::uint64_t first_frame = 0;  // the next chunk's first frame, counted in the whole animation
};

// Pass 2 of the parallel form, one per chunk: maps `chunk` onto `palette` (16 × 16 raw bgra pixels, as
// write_palette writes them) as the one pass maps those frames and writes them as a GIF. A chunk after the
// first starts with the last frame of `before`, for the GIF joiner to drop. `final_delay` (hundredths of a
// second) holds the last frame until the next chunk's first, for every chunk but the last. Ends with "-y" and
// `output`.
std::vector<std::string> build_chunk_mapping_args(const core::ExportOptions& options,
                                                  const std::optional<ChunkBefore>& before,
                                                  const std::string& chunk, const std::string& palette,
                                                  const std::string& output,
                                                  std::optional<std::uint32_t> final_delay);

// The parallel APNG with a palette: maps every raw chunk, in order, onto `palette` (raw, as above) in one
// run as the one run maps them, and writes the mapped frames as raw NUT chunks, cut as
// build_chunking_pass_args cuts.
std::vector<std::string> build_palette_mapping_args(const core::ExportOptions& options,
                                                    const std::vector<std::string>& chunks,
                                                    const std::string& palette,
                                                    const std::string& chunk_pattern,
                                                    const std::vector<std::uint64_t>& chunk_starts);

// The parallel APNG, one per chunk: encodes `chunk`'s frames as the one run encodes them, after the last
// frame of `before` when given (for the APNG joiner to leave out). Every chunk but the `last` ends on one
// frame's time, without the pause. Ends with "-y" and `output`.
std::vector<std::string> build_chunk_encoding_args(const core::ExportOptions& options,
                                                   const std::optional<ChunkBefore>& before,
                                                   const std::string& chunk, const std::string& output,
                                                   bool last);

}  // namespace zafro::ffmpeg
