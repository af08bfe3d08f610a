/*
 * Decides whether an export's finished frame keeps to the size limits and its crop to the picture,
 * running FFmpeg only when the options alone cannot settle it. check_frame first tries a very tall
 * shape; failing that, picture_size gives the real dimensions, from a table shared by the whole
 * process or from a short run whose report is parsed. finished_frame turns them into the output
 * size, which fits holds against both limits.
 */
#include "ffmpeg/frame_check.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/probe.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

// The last inputs looked at: every preview frame of a crop asks again.
struct Known {
    std::mutex lock;
    std::map<std::string, std::pair<platform::FileVersion, PictureSize>> sizes;
};

Known& known() {
    static Known instance;
    return instance;
}

std::optional<PictureSize> looked_at(const std::string& input, RunTurn turn) {
    auto command = ffmpeg_command();
    if (!command) return std::nullopt;
    command->args = input_arguments(input);
    command->args.insert(command->args.begin(), "-hide_banner");
    // FFmpeg given an input and no output prints its report on the streams, then exits with an
    // error, so the report decides here and not the exit status.
    const auto output = run_to_completion(*command, turn);
    if (!output) return std::nullopt;
    const auto report =
        parse_probe_report(platform::utf8_lossy(without_input_name(output->stderr_bytes, input)));
    if (!report) return std::nullopt;
    return PictureSize{report->width, report->height};
}

}  // namespace

std::optional<PictureSize> picture_size(const std::string& input, RunTurn turn) {
    // Taken before the run: if the file changes during it, the size is stored under the old
    // version and the next call looks again.
    const auto version = platform::file_version(platform::path_from_text(input));
    if (version) {
        std::lock_guard guard(known().lock);
        const auto found = known().sizes.find(input);
        if (found != known().sizes.end() && found->second.first == *version) return found->second.second;
    }
    // The lock is not held during the run, so two calls for a new file may both look.
    const auto size = looked_at(input, turn);
    if (size && version) {
        std::lock_guard guard(known().lock);
        if (known().sizes.size() >= 16) known().sizes.clear();
        known().sizes.insert_or_assign(input, std::pair{*version, *size});
    }
    return size;
}

PictureSize finished_frame(const core::ExportOptions& options, PictureSize picture) {
    const std::uint32_t width = output_width(options.width);
    const std::uint32_t height = scaled_height(options, picture.width, picture.height);
    return PictureSize{width, height};
}

namespace {

// 8192 by 4096 just passes; 8192 by 5000 passes on its side but not on its pixels, 40,960,000
// against 33,554,432.
bool fits(PictureSize frame) {
    return std::max(frame.width, frame.height) <= max_frame_side &&
           std::uint64_t{frame.width} * frame.height <= max_frame_pixels;
}

}  // namespace

std::expected<void, std::string> check_frame(const core::ExportOptions& options, RunTurn turn) {
    // Without a crop, a picture up to four times taller than wide makes a frame that fits: no need to look.
    if (!options.crop && fits(finished_frame(options, PictureSize{1, 4}))) return {};
    const auto picture = picture_size(options.input, turn);
    if (!picture) return {};
    if (const auto& crop = options.crop) {
        // In 64 bits: a corner near 2^32 must not wrap into the picture.
        if (std::uint64_t{crop->x} + crop->width > picture->width ||
            std::uint64_t{crop->y} + crop->height > picture->height)
            return std::unexpected(std::string(crop_outside_text));
    }
    if (!fits(finished_frame(options, *picture))) return std::unexpected(std::string(frame_too_large_text));
    return {};
}

}  // namespace zafro::ffmpeg
