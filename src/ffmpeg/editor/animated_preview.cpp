/*
 * Encodes a short window of the selection in memory, writes the bytes to a new temporary file and
 * makes that file the one kept preview. Each request takes a number under the lock, encodes
 * without holding it, then locks again to compare numbers: only the newest request replaces the
 * kept file, and an overtaken one deletes its own. An error at any step before that leaves the
 * previous preview in place.
 */
#include "ffmpeg/editor/animated_preview.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>

#include "ffmpeg/editor/engine_excerpt.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/engine_export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/private_files.hpp"

namespace zafro::ffmpeg {

namespace {

// The newest preview's file and the number of the newest request; the file goes with the process.
class Kept {
  public:
    ~Kept() {
        if (file) remove_temp_file(*file);
    }
    std::mutex lock;
    std::uint64_t newest = 0;
    // Empty until a first preview succeeds. Read and replaced under `lock`, like `newest`.
    std::optional<std::filesystem::path> file;
};

// Made after the private folder, so it is destroyed (and its file removed) before the folder is.
Kept& kept() {
    (void)platform::private_temp_dir();
    static Kept preview;
    return preview;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& bytes) {
    // The file is ours alone, made empty in our 0700 folder by temp_file_path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows up in the stream state tested next.
    out.close();
    if (!out) return std::unexpected(std::string("écriture de l'aperçu animé impossible"));
    return {};
}

}  // namespace

PreviewWindow animated_preview_window(const core::ExportOptions& options, double time) {
    const double first = std::max(0.0, options.start);
    const double last = std::max(first, options.end);
    // `last` itself counts as outside: with a selection of 10 to 15, a time of 15 starts at 10, as
    // does NaN.
    double start = std::isfinite(time) && time >= first && time < last ? time : first;
    // For 10 to 15 and a time of 14.5, the start moves back to 13 and the window lasts 2 seconds.
    // For 10 to 11, going back would give 9, so the outer max holds it at 10 and the window lasts
    // 1 second.
    start = std::max(first, std::min(start, last - animated_preview_seconds));
    return {start, std::min(animated_preview_seconds, last - start)};
}

std::expected<AnimatedPreview, std::string> render_animated_preview(const core::ExportOptions& options,
                                                                    double time,
                                                                    std::uint64_t memory_budget) {
    Kept& preview = kept();
    std::uint64_t mine = 0;
    {
        std::lock_guard guard(preview.lock);
        mine = ++preview.newest;
    }
    const auto request = animated_preview_requests().begin();
    const auto window = animated_preview_window(options, time);
    if (auto frame = check_frame(options, request.get()); !frame) return std::unexpected(frame.error());
    // Planned for the window's duration, not the whole selection's, since only the window is
    // encoded.
    const auto plan =
        plan_export(options, window.duration, excerpt_machine(memory_budget), frame_look(options));
    if (!plan) return std::unexpected(plan.error());
    const bool two_passes = plan->form == ExportForm::two_passes;
    const auto bytes =
        uses_engine(options)
            ? encode_engine_excerpt(options, window.start, window.duration, false, request.get())
            : encode_excerpt(options, window.start, window.duration, false, request.get(), two_passes);
    if (!bytes) return std::unexpected(bytes.error());

    const auto made =
        temp_file_path(options.format == core::ExportFormat::apng ? "-animated.png" : "-animated.gif");
    if (!made) return std::unexpected(made.error());
    if (auto written = write_file(*made, *bytes); !written) {
        remove_temp_file(*made);
        return std::unexpected(written.error());
    }
    std::lock_guard guard(preview.lock);
    if (mine != preview.newest) {
        remove_temp_file(*made);
        return std::unexpected(std::string(animated_preview_superseded_text));
    }
    // The old file goes only once its successor is fully written, and under the lock, so two
    // requests ending together cannot both replace it.
    if (preview.file) remove_temp_file(*preview.file);
    preview.file = *made;
    return AnimatedPreview{*made, bytes->size(), window.start, window.duration};
}

NewestFirst& animated_preview_requests() {
    static NewestFirst order;
    return order;
}

}  // namespace zafro::ffmpeg
