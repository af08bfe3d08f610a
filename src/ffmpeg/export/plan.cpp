#include "ffmpeg/export/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ffmpeg/arguments.hpp"

namespace zafro::ffmpeg {
namespace {

// Below this many cores the encoding runs cannot win back the first run's extra work; below this many
// seconds, or this many pixels of finished frames (frames × width × height), the runs' start-up and the
// second read of the frames outweigh what they save. Measured with the palette counted on our threads
// (15 cores, medians of 3; all = 13 cores, 8 and 4 of them), one run ÷ parallel form:
//   GIF 15 s 1080p → 480 px 15 i/s (29 Mpx): bayer 2.01× on 13 and on 8, 1.53× on 4; sierra2_4a 1.97× /
//   2.25× / 1.79×; 6 s → 1280 px 30 i/s (166 Mpx): 3.37× / 3.53×; 4 s at 480 px (7.8 Mpx): 1.10× on 13,
//   1.11× on 4. APNG full colour, the 15 s: 1.91× / 2.22× / 1.64×; 6 s at 1280 px: 3.42× / 3.15× / 2.05×;
//   4 s at 480 px: 1.28× / 1.11× on 4. APNG palette, the 15 s: 1.64× / 1.62× / 1.38×; 4 s at 480 px:
//   1.04× / 1.10× on 4. Before (palettegen in the first run): 4 s at 240 px (2 Mpx) was 0.70-0.96×, GIF
//   0.97× on two cores; not measured again.
constexpr unsigned minimum_cores = 4;
constexpr double minimum_seconds = 4.0;
constexpr double minimum_pixels = 7.0e6;
// What the raw frames may take of the temporary folder's free room, so the disk is never filled.
constexpr double free_room_share = 0.8;

// Measured with FFmpeg 5.1 on a 20 s 1280x720 H.264 clip exported at 640 px, 15 images/s: the palette
// alone took 3.95 s, the mapping alone 5.17 s, the GIF in one run 8.26 s (analysis 0.43-0.48 of it; the
// report that came with the fault: 18.9 s of 40.9 s, 0.46); the APNG with a palette in one run 12.17 s
// (analysis 0.32).
constexpr double gif_analysis_share = 0.45;
constexpr double apng_analysis_share = 0.32;

// Share of the bar for the parallel form's first run. Measured on 8 cores: the last chunk was written after
// 65 % of the parallel GIF export's time for 15 s of 1080p at 480 px and 15 i/s, 34 % for 6 s at 1280 px
// and 30 i/s (the palette's median cut and the mapping runs take the rest); 30-35 % for an APNG with a
// palette, 15 s at 480 px.
constexpr double gif_chunking_share = 0.5;
constexpr double apng_palette_chunking_share = 0.35;

// The frame height, looked at once at most.
class Height {
  public:
    Height(const core::ExportOptions& options, const FrameLook& look) : options_(options), look_(look) {}
    // From four times wider than tall to four times taller than wide: the bounds that need no look.
    std::uint32_t tallest() const { return scaled_height(options_, 1, 4); }
    std::uint32_t widest() const { return scaled_height(options_, 4, 1); }
    bool known() const { return options_.crop || (looked_ && height_); }
    std::optional<std::uint32_t> exact() {
        if (options_.crop) return scaled_height(options_, 0, 0);
        if (!looked_) {
            looked_ = true;
            if (look_) height_ = look_();
        }
        return height_;
    }

  private:
    const core::ExportOptions& options_;
    const FrameLook& look_;
    bool looked_ = false;
    std::optional<std::uint32_t> height_;
};

// Reversed frames wait in the graph while the palette waits for them: both count in one pass.
std::uint64_t held_bytes(const core::ExportOptions& options, double duration, std::uint32_t height) {
    const auto palette = uses_palette(options) ? palette_graph_bytes(options, duration, height) : 0;
    const auto reverse = reverse_bytes(options, duration, height);
    return palette > std::numeric_limits<std::uint64_t>::max() - reverse
               ? std::numeric_limits<std::uint64_t>::max()
               : palette + reverse;
}

// Reversed frames come only once the whole selection is read: rules that need no height or room.
std::optional<ParallelRefusal> cheap_refusal(const core::ExportOptions& options, double duration,
                                             unsigned cores) {
    if (options.playback != core::Playback::forward) return ParallelRefusal::reversed;
    if (cores < minimum_cores) return ParallelRefusal::few_cores;
    if (duration < minimum_seconds) return ParallelRefusal::short_selection;
    // FFmpeg's palette generator refuses fewer than four colours: the one run says so to the user.
    if (uses_palette(options) && palette_settings(options).max_colors < 4) return ParallelRefusal::few_colors;
    if (plan_chunks(options, duration, cores).starts.size() < 2) return ParallelRefusal::one_chunk;
    return std::nullopt;
}

// The parallel rules over the animation's `shown` seconds; the room and the look only when all else pays.
std::optional<ParallelRefusal> parallel_verdict(const core::ExportOptions& options, double shown,
                                                const Machine& machine, Height& height) {
    constexpr auto unbounded = std::numeric_limits<std::uint64_t>::max();
    const unsigned cores = machine.cores;
    // The cheap reasons first: most exports never need the folder's room or the look at the input.
    if (auto refused = parallel_refusal(options, shown, cores, height.tallest(), unbounded)) return refused;
    const auto room = machine.free_temp_bytes ? machine.free_temp_bytes() : std::nullopt;
    if (!room) return ParallelRefusal::no_room;
    // More work with taller frames, less room left: when both ends pay, every height between does.
    if (!parallel_export_pays(options, shown, cores, height.tallest(), *room) ||
        !parallel_export_pays(options, shown, cores, height.widest(), *room)) {
        // Without room for the raw frames the one run, or the two passes, still work: they keep none on disk.
        const auto exact = height.exact();
        if (!exact) return ParallelRefusal::no_room;
        if (auto refused = parallel_refusal(options, shown, cores, *exact, *room)) return refused;
    }
    return std::nullopt;
}

// Refused before any file is touched. An input FFmpeg cannot read fails later the same way.
std::expected<void, std::string> reverse_fits(const core::ExportOptions& options, double duration,
                                              std::uint64_t budget, Height& height) {
    if (reverse_bytes(options, duration, height.tallest()) > budget) {
        if (const auto exact = height.exact(); exact && reverse_bytes(options, duration, *exact) > budget)
            return std::unexpected(std::string(reverse_too_long_text));
    }
    return {};
}

void fill_figures(ExportPlan& plan, const core::ExportOptions& options, Height& height) {
    plan.width = scaled_width(options);
    plan.height_known = height.known();
    plan.height = plan.height_known ? *height.exact() : height.tallest();
    plan.memory_bytes = held_bytes(options, plan.duration, plan.height);
    if (plan.form == ExportForm::parallel)
        plan.disk_bytes = chunk_files_bytes(options, plan.shown, plan.height);
}

}  // namespace

std::expected<ExportPlan, std::string> plan_export(const core::ExportOptions& options, double duration,
                                                   const Machine& machine, const FrameLook& look) {
    ExportPlan plan;
    plan.duration = duration;
    // FFmpeg reports its progress in the animation's own time, and the chunks cut it.
    plan.shown = animation_duration(options, duration);
    plan.frames = expected_frames(options, plan.shown);
    plan.analysis_share = analysis_share(options);
    Height height(options, look);
    const std::uint64_t budget = machine.memory_budget;

    if (auto fits = reverse_fits(options, duration, budget, height); !fits)
        return std::unexpected(fits.error());
    plan.not_parallel = parallel_verdict(options, plan.shown, machine, height);
    if (!plan.not_parallel) {
        plan.form = ExportForm::parallel;
        plan.reason = PlanReason::parallel_pays;
        plan.chunks = plan_chunks(options, plan.shown, machine.cores);
    } else if (!uses_palette(options)) {
        plan.reason = PlanReason::no_palette;
    } else if (!needs_two_passes(options, duration, height.tallest(), budget)) {
        // Frames up to four times taller than wide stay within the budget: no need to look at the input.
        plan.reason = PlanReason::fits_in_memory;
    } else if (const auto exact = height.exact(); !exact) {
        plan.reason = PlanReason::unreadable_input;
    } else if (needs_two_passes(options, duration, *exact, budget)) {
        plan.form = ExportForm::two_passes;
        plan.reason = PlanReason::over_memory_budget;
    } else {
        plan.reason = PlanReason::fits_in_memory;
    }
    fill_figures(plan, options, height);
    return plan;
}

std::expected<void, std::string> check_reverse_memory(const core::ExportOptions& options, double duration,
                                                      std::uint64_t budget, const FrameLook& look) {
    Height height(options, look);
    return reverse_fits(options, duration, budget, height);
}

bool needs_two_passes(const core::ExportOptions& options, double duration, std::uint32_t frame_height,
                      std::uint64_t budget_bytes) {
    return uses_palette(options) && held_bytes(options, duration, frame_height) > budget_bytes;
}

Machine excerpt_machine(std::uint64_t memory_budget) {
    return Machine{1, memory_budget, nullptr};
}

ChunkPlan plan_chunks(const core::ExportOptions& options, double duration, unsigned cores) {
    ChunkPlan plan;
    plan.fps = chain_frame_rate(options);
    const double seconds = std::max(duration, 0.0);
    plan.frames = static_cast<std::uint64_t>(std::ceil(seconds * plan.fps - 1e-9));
    const auto per_chunk =
        static_cast<std::uint64_t>(std::max(1.0, std::ceil(seconds / std::max(cores, 1u))));
    const std::uint64_t step = per_chunk * plan.fps;
    for (std::uint64_t first = 0; first == 0 || first < plan.frames; first += step)
        plan.starts.push_back(first);
    // FFmpeg writes a one-frame APNG as a still PNG, with no frame control to join: that frame goes to the
    // chunk before it.
    if (options.format == core::ExportFormat::apng && plan.starts.size() > 1 &&
        plan.frames - plan.starts.back() < 2)
        plan.starts.pop_back();
    return plan;
}

std::uint64_t chunk_end(const ChunkPlan& plan, std::size_t index) {
    return index + 1 < plan.starts.size() ? plan.starts[index + 1] : plan.frames;
}

std::uint64_t chunk_files_bytes(const core::ExportOptions& options, double duration,
                                std::uint32_t frame_height) {
    const ChunkPlan plan = plan_chunks(options, duration, 1);
    const std::uint64_t frames = palette_graph_bytes(options, duration, frame_height);
    // An APNG with a palette keeps the mapped frames too, a byte a pixel, beside the raw ones.
    const std::uint64_t mapped =
        options.format == core::ExportFormat::apng && uses_palette(options) ? frames / 4 : 0;
    // NUT's own headers (and a mapped frame's palette): well under two kilobytes a frame.
    return frames + mapped + plan.frames * 2048 + (1u << 20);
}

std::optional<ParallelRefusal> parallel_refusal(const core::ExportOptions& options, double duration,
                                                unsigned cores, std::uint32_t frame_height,
                                                std::uint64_t free_bytes) {
    if (auto refused = cheap_refusal(options, duration, cores)) return refused;
    // Four bytes a pixel: what the palette graph would hold of those frames.
    if (static_cast<double>(palette_graph_bytes(options, duration, frame_height)) < 4 * minimum_pixels)
        return ParallelRefusal::few_pixels;
    if (static_cast<double>(chunk_files_bytes(options, duration, frame_height)) >
        free_room_share * static_cast<double>(free_bytes))
        return ParallelRefusal::no_room;
    return std::nullopt;
}

bool parallel_export_pays(const core::ExportOptions& options, double duration, unsigned cores,
                          std::uint32_t frame_height, std::uint64_t free_bytes) {
    return !parallel_refusal(options, duration, cores, frame_height, free_bytes);
}

double analysis_share(const core::ExportOptions& options) {
    if (!uses_palette(options)) return 0;
    return options.format == core::ExportFormat::gif ? gif_analysis_share : apng_analysis_share;
}

double chunking_share(const core::ExportOptions& options) {
    if (options.format == core::ExportFormat::gif) return gif_chunking_share;
    return uses_palette(options) ? apng_palette_chunking_share : 0.0;
}

std::uint64_t expected_frames(const core::ExportOptions& options, double duration) {
    // The frame rate the graph produces (arguments.cpp holds it within 1..50 the same way).
    const std::uint32_t fps = options.fps == 0 ? 1 : std::min<std::uint32_t>(options.fps, 50);
    return static_cast<std::uint64_t>(std::llround(std::max(duration, 0.0) * fps));
}

}  // namespace zafro::ffmpeg
