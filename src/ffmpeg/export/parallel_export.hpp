#pragma once
// The export on several cores: one FFmpeg run writes the scaled frames to raw chunk files while one
// thread per written chunk counts its colours (palette.hpp: the palette palettegen would make), then one
// run per chunk maps its frames onto that palette, all at once, and the chunks' GIFs are joined into one
// file. Every frame and every delay is the one run's; only the first frame of a
// chunk is dithered whole where the error-diffusion dithers would carry the frame before it.
// An APNG's chunks are encoded at once, each run starting as soon as its chunk is written, each later one
// after the frame before it (so that its first frame is a change, as in the one run), and joined; with a
// palette, one run between maps every frame in order, so that every decoded frame is the one run's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ffmpeg/export/plan.hpp"

namespace zafro::ffmpeg {

// The delay, in hundredths of a second, that the one run gives the last frame of chunk `index` (not the
// last chunk): its time to the next chunk's first frame, as the GIF muxer rounds time stamps.
std::uint32_t chunk_final_delay(const ChunkPlan& plan, std::size_t index);

struct ParallelRun {
    bool cancelled = false;
    std::optional<std::string> failure;  // the whole error text, when a run failed
    std::uint64_t frames = 0;            // frames written, as the mapping runs reported them
};

// Writes the animation into `output` (a file of ours that exists). Progress from 0 to 1 over both stages
// as export-progress events. Errors: the runner's texts when FFmpeg cannot start or a temporary file
// cannot be made. Every process is stopped and every chunk file removed before it returns.
std::expected<ParallelRun, std::string> run_parallel_export(const core::ExportOptions& options,
                                                            const ChunkPlan& plan, double duration,
                                                            core::ConversionState::Claim& claim,
                                                            core::EventEmitter& events,
                                                            const std::filesystem::path& output);

}  // namespace zafro::ffmpeg
