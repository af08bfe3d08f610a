#pragma once
// How an export runs, decided once from the options, the video and the machine: in one FFmpeg run, as a
// palette pass and a mapping pass, or in parallel chunks; with the frames, memory and disk that rest on it.
// Pure: what it needs of the world comes through Machine and FrameLook, asked only when a rule needs it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view reverse_too_long_text =
    "Trop d'images à garder en mémoire pour la lecture à l'envers ou l'aller-retour : raccourcissez la "
    "sélection, ou baissez la largeur ou les images par seconde.";

enum class ExportForm { one_run, two_passes, parallel };

// Why the plan took its form; the first rule that decided it.
enum class PlanReason {
    no_palette,          // one run: nothing holds the frames until a palette exists
    fits_in_memory,      // one run: the palette graph's frames fit in the memory budget
    unreadable_input,    // one run: the look at the input failed, and fails the same way in one run
    over_memory_budget,  // two passes: one run's palette graph would hold more than the budget
    parallel_pays,       // parallel: enough cores, seconds and pixels, and room for the raw frames
};

// What stops the parallel form, in the order the rules are tried; nullopt when it pays.
enum class ParallelRefusal {
    reversed,
    few_cores,
    short_selection,
    few_colors,
    one_chunk,
    few_pixels,
    no_room
};

// The machine the plan is made for.
struct Machine {
    unsigned cores = 1;               // those the export may use; below four never parallel
    std::uint64_t memory_budget = 0;  // what one FFmpeg run's palette graph may hold
    // The private temporary folder's free bytes: asked only when every other rule lets the parallel form
    // pay; nullopt when unknown (then the one run, which keeps no frame on disk).
    std::function<std::optional<std::uint64_t>()> free_temp_bytes;
};

// The finished frame's height from a quick look at the input (nullopt: FFmpeg cannot read it). Asked at
// most once per plan, and only when neither the crop nor the bounds (from four times wider than tall to
// four times taller than wide) decide.
using FrameLook = std::function<std::optional<std::uint32_t>()>;

struct ChunkPlan {
    std::uint32_t fps = 1;
    std::uint64_t frames = 0;           // what the selection gives at that rate
    std::vector<std::uint64_t> starts;  // each chunk's first frame, from 0; edges on whole seconds
};

// The frame after chunk `index`'s last: the next chunk's first, or the count for the last chunk.
std::uint64_t chunk_end(const ChunkPlan& plan, std::size_t index);

struct ExportPlan {
    ExportForm form = ExportForm::one_run;
    PlanReason reason = PlanReason::no_palette;
    std::optional<ParallelRefusal> not_parallel;  // what ruled the parallel form out, when it was
    double duration = 0.1;                        // the selection's seconds
    double shown = 0.1;                           // the animation's own: speed and a bounce change it
    std::uint64_t frames = 0;                     // the frames the animation holds
    std::uint32_t width = 0;
    // The height the figures rest on: the crop's or the look's when `height_known`, else the tallest the
    // bounds allow.
    std::uint32_t height = 0;
    bool height_known = false;
    std::uint64_t memory_bytes = 0;  // what one run's graph holds at its peak: palette and reversed frames
    std::uint64_t disk_bytes = 0;    // the raw chunks' room in the temporary folder (parallel only)
    ChunkPlan chunks;                // parallel only
    double analysis_share = 0;       // the bar's share for the stage that writes nothing yet
};

// The plan for `duration` seconds of the selection. Errors: reverse_too_long_text when reversing (reverse
// or bounce) would hold more than the budget, which no number of passes mends.
std::expected<ExportPlan, std::string> plan_export(const core::ExportOptions& options, double duration,
                                                   const Machine& machine, const FrameLook& look);

// A palette graph whose frames (with those reversing holds) would exceed `budget_bytes` runs as two passes
// instead of one.
bool needs_two_passes(const core::ExportOptions& options, double duration, std::uint32_t frame_height,
                      std::uint64_t budget_bytes);

// The plan's first rule alone, for a request that encodes less than the selection (the estimate's samples)
// yet answers the export's refusal.
std::expected<void, std::string> check_reverse_memory(const core::ExportOptions& options, double duration,
                                                      std::uint64_t budget, const FrameLook& look);

// The editor's excerpts (a second or so) never take the parallel form: one core's plan.
Machine excerpt_machine(std::uint64_t memory_budget);

// Chunks of whole seconds, at most one per core, at least one second each.
ChunkPlan plan_chunks(const core::ExportOptions& options, double duration, unsigned cores);

// What stops the parallel form for this export on `cores` cores with `free_bytes` of room in the
// temporary folder for frames of `frame_height` rows; nullopt when it pays.
std::optional<ParallelRefusal> parallel_refusal(const core::ExportOptions& options, double duration,
                                                unsigned cores, std::uint32_t frame_height,
                                                std::uint64_t free_bytes);
bool parallel_export_pays(const core::ExportOptions& options, double duration, unsigned cores,
                          std::uint32_t frame_height, std::uint64_t free_bytes);

// The raw frames' room on disk: frames × width × height × 4 bytes, and a little for the files' own data.
std::uint64_t chunk_files_bytes(const core::ExportOptions& options, double duration,
                                std::uint32_t frame_height);

// The frames the selection gives at the export's frame rate.
std::uint64_t expected_frames(const core::ExportOptions& options, double duration);

// The analysis stage's share of the whole bar for an export of these options: 0 without a palette.
double analysis_share(const core::ExportOptions& options);

// The parallel form's first run's share of the bar (decoding, scaling, the raw frames and their colours);
// 0 where the encoding runs start with the chunks.
double chunking_share(const core::ExportOptions& options);

}  // namespace zafro::ffmpeg
