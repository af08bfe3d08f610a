#pragma once
// A GIF with our own encoder (src/image): one FFmpeg run writes the scaled frames in raw chunks while a
// thread per written chunk counts its colours; the palette is ours (median cut and k-means in Oklab), and
// the frames are mapped, dithered, made transparent where unchanged and LZW-coded by us in segments on
// several threads (engine_segments.hpp), `quality` trading bytes for error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

struct EngineRun {
    bool cancelled = false;
    std::optional<std::string> failure;  // the whole error text, when the run or the encoder failed
    std::uint64_t frames = 0;            // frames encoded
};

// What stops a run: an export's claim, or an editor's request that a newer one supersedes.
class RunHold {
  public:
    virtual ~RunHold() = default;
    // False when the run is to stop: the child has then been killed.
    virtual bool attach(platform::ChildHandle child) = 0;
    // The child has ended; false when the run is to stop.
    virtual bool detach() = 0;
    virtual bool held() const = 0;
};

// Whether the export goes through our encoder: a GIF with a quality.
bool uses_engine(const core::ExportOptions& options);

// Writes the animation into `output` (a file of ours that exists); `duration` is the selection's, `shown`
// the animation's. Progress from 0 to 1 as export-progress events. Errors: the runner's texts when FFmpeg
// cannot start or a temporary file cannot be made. The chunk files are removed before it returns.
std::expected<EngineRun, std::string> run_engine_export(const core::ExportOptions& options, double duration,
                                                        double shown, unsigned cores,
                                                        core::ConversionState::Claim& claim,
                                                        core::EventEmitter& events,
                                                        const std::filesystem::path& output);

// The same run under any hold; with `single_frame` only the first frame is written.
std::expected<EngineRun, std::string> run_engine(const core::ExportOptions& options, double duration,
                                                 double shown, unsigned cores, RunHold& hold,
                                                 core::EventEmitter& events,
                                                 const std::filesystem::path& output,
                                                 bool single_frame = false);

}  // namespace zafro::ffmpeg
