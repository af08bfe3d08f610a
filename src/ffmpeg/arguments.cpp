#include "ffmpeg/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/input.hpp"
#include "ffmpeg/numbers.hpp"

namespace zafro::ffmpeg {

namespace {

std::uint32_t frame_rate(std::uint32_t fps) {
    return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 50);
}
std::uint32_t output_width(std::uint32_t width) {
    return std::clamp<std::uint32_t>(width, 16, 3840);
}
std::uint32_t palette_colors(std::uint32_t colors) {
    return std::clamp<std::uint32_t>(colors, 2, 256);
}
double seek(double start) {
    return std::isnan(start) || start <= 0 ? 0.0 : start;
}

std::string mapped_dither(const std::string& dither) {
    if (dither == "floyd_steinberg" || dither == "sierra2" || dither == "none") return dither;
    if (dither == "bayer") return "bayer:bayer_scale=3";
    return "sierra2_4a";
}

std::string base_chain(const core::ExportOptions& options) {
    return "fps=" + format_integer(frame_rate(options.fps)) +
           ",scale=" + format_integer(output_width(options.width)) + ":-2:flags=lanczos";
}

std::string palette_generator(const core::ExportOptions& options) {
    if (options.format == core::ExportFormat::gif) {
        return "palettegen=max_colors=" + format_integer(palette_colors(options.colors)) + ":stats_mode=diff";
    }
    return std::string("palettegen=max_colors=256:reserve_transparent=") + (options.keep_alpha ? "1" : "0") +
           ":stats_mode=diff";
}

std::string palette_mapper(const core::ExportOptions& options) {
    if (options.format == core::ExportFormat::gif) {
        return "paletteuse=dither=" + mapped_dither(options.dither) + ":diff_mode=rectangle";
    }
    return "paletteuse=dither=sierra2_4a:alpha_threshold=128:diff_mode=rectangle";
}

std::string filter_graph(const core::ExportOptions& options) {
    if (uses_palette(options)) {
        return base_chain(options) + ",split[a][b];[a]" + palette_generator(options) + "[p];[b][p]" +
               palette_mapper(options);
    }
    return base_chain(options) + ",format=" + (options.keep_alpha ? "rgba" : "rgb24");
}

std::vector<std::string> input_args(const core::ExportOptions& options, double start, double duration) {
    std::vector<std::string> args{
        "-hide_banner", "-nostats", "-ss", format_seconds(seek(start)), "-t", format_seconds(duration)};
    const auto input = input_arguments(options.input);
    args.insert(args.end(), input.begin(), input.end());
    return args;
}

void append_format_block(std::vector<std::string>& args, const core::ExportOptions& options) {
    if (options.format == core::ExportFormat::gif) {
        args.insert(args.end(), {"-loop", format_integer(options.loop_count)});
        return;
    }
    args.insert(args.end(), {"-c:v", "apng", "-pred", "paeth"});
    if (!options.apng_compact) args.insert(args.end(), {"-compression_level", "1"});
    args.insert(args.end(), {"-plays", options.loop_count < 0 ? "1" : "0", "-f", "apng"});
}

}  // namespace

std::vector<std::string> build_ffmpeg_args(const core::ExportOptions& options, double start, double duration,
                                           const std::string& output) {
    auto args = input_args(options, start, duration);
    args.insert(args.end(), {"-an", "-filter_complex", filter_graph(options)});
    append_format_block(args, options);
    args.insert(args.end(), {"-y", output});
    return args;
}

bool uses_palette(const core::ExportOptions& options) {
    return options.format == core::ExportFormat::gif || options.apng_palette;
}

std::uint64_t palette_graph_bytes(const core::ExportOptions& options, double duration,
                                  std::uint32_t frame_height) {
    const double frames = std::ceil(std::max(duration, 0.0) * frame_rate(options.fps));
    const double bytes = frames * output_width(options.width) * static_cast<double>(frame_height) * 4.0;
    if (!(bytes < 1.8e19)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

bool needs_two_passes(const core::ExportOptions& options, double duration, std::uint32_t frame_height,
                      std::uint64_t budget_bytes) {
    return uses_palette(options) && palette_graph_bytes(options, duration, frame_height) > budget_bytes;
}

std::uint32_t scaled_height(const core::ExportOptions& options, std::uint32_t source_width,
                            std::uint32_t source_height) {
    if (source_width == 0 || source_height == 0) return output_width(options.width);
    // As "scale=W:-2" does: W × h / w to the nearest multiple of 2.
    const std::uint64_t doubled_width = 2ull * source_width;
    const std::uint64_t halves =
        (static_cast<std::uint64_t>(output_width(options.width)) * source_height + doubled_width / 2) /
        doubled_width;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(halves, 1) * 2);
}

std::vector<std::string> build_palette_pass_args(const core::ExportOptions& options, double start,
                                                 double duration, const std::string& palette) {
    auto args = input_args(options, start, duration);
    args.insert(args.end(),
                {"-an", "-filter_complex", "[0:v]" + base_chain(options) + "," + palette_generator(options),
                 "-y", palette});
    return args;
}

std::vector<std::string> build_mapping_pass_args(const core::ExportOptions& options, double start,
                                                 double duration, const std::string& palette,
                                                 const std::string& output) {
    auto args = input_args(options, start, duration);
    args.insert(args.end(), {"-i", palette, "-an", "-filter_complex",
                             "[0:v]" + base_chain(options) + "[b];[b][1:v]" + palette_mapper(options)});
    append_format_block(args, options);
    args.insert(args.end(), {"-y", output});
    return args;
}

std::uint32_t chain_frame_rate(const core::ExportOptions& options) {
    return frame_rate(options.fps);
}

std::vector<std::string> build_chunking_pass_args(const core::ExportOptions& options, double start,
                                                  double duration, const std::string& palette,
                                                  const std::string& chunk_pattern,
                                                  const std::vector<std::uint64_t>& chunk_starts) {
    auto args = input_args(options, start, duration);
    std::string starts;
    for (const auto frame : chunk_starts) {
        if (!starts.empty()) starts += ',';
        starts += format_integer(frame);
    }
    // The mapper's own input format, so the frames read back are the very pixels the one pass maps.
    args.insert(args.end(),
                {"-an",
                 "-filter_complex",
                 "[0:v]" + base_chain(options) + ",split[a][b];[a]" + palette_generator(options) + "[p]",
                 "-map",
                 "[p]",
                 "-y",
                 palette,
                 "-map",
                 "[b]",
                 "-c:v",
                 "rawvideo",
                 "-pix_fmt",
                 "bgra",
                 "-fps_mode",
                 "passthrough",
                 "-f",
                 "segment",
                 "-segment_format",
                 "nut",
                 "-segment_list",
                 "pipe:1",
                 "-segment_list_type",
                 "flat"});
    if (!starts.empty()) args.insert(args.end(), {"-segment_frames", starts});
    args.insert(args.end(), {"-y", chunk_pattern});
    return args;
}

std::vector<std::string> build_chunk_mapping_args(const core::ExportOptions& options,
                                                  const std::optional<ChunkBefore>& before,
                                                  const std::string& chunk, const std::string& palette,
                                                  const std::string& output,
                                                  std::optional<std::uint32_t> final_delay) {
    std::vector<std::string> args{"-hide_banner", "-nostats"};
    const auto add_input = [&](const std::string& path) {
        const auto input = input_arguments(path);
        args.insert(args.end(), input.begin(), input.end());
    };
    std::string graph;
    if (before) {
        add_input(before->chunk);
        add_input(chunk);
        // The frame before the chunk first, so the mapper and the encoder see this chunk's first frame after
        // it as the one run does; the time stamps as in the one run, so each delay rounds the same way.
        graph = "[0:v]trim=start_frame=" + format_integer(before->last_frame) +
                "[o];[o][1:v]concat=n=2:v=1," + "setpts=PTS-STARTPTS+" +
                format_integer(before->first_frame - 1) + "/(" + format_integer(frame_rate(options.fps)) +
                "*TB)[v];[v][2:v]" + palette_mapper(options);
    } else {
        add_input(chunk);
        graph = "[0:v][1:v]" + palette_mapper(options);
    }
    args.insert(args.end(), {"-i", palette, "-an", "-filter_complex", graph});
    append_format_block(args, options);
    if (final_delay) args.insert(args.end(), {"-final_delay", format_integer(*final_delay)});
    args.insert(args.end(), {"-y", output});
    return args;
}

void insert_before_output(std::vector<std::string>& args, std::string name, std::string value) {
    const auto at = args.end() - std::min<std::ptrdiff_t>(2, std::ssize(args));
    args.insert(at, {std::move(name), std::move(value)});
}

}  // namespace zafro::ffmpeg
