#include "ffmpeg/arguments.hpp"

#include "ffmpeg/input.hpp"

#include <algorithm>
#include <cmath>

#include "ffmpeg/numbers.hpp"

namespace zafro::ffmpeg {

namespace {

std::uint32_t frame_rate(std::uint32_t fps) { return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 50); }
std::uint32_t output_width(std::uint32_t width) { return std::clamp<std::uint32_t>(width, 16, 3840); }
std::uint32_t palette_colors(std::uint32_t colors) { return std::clamp<std::uint32_t>(colors, 2, 256); }
double seek(double start) { return std::isnan(start) || start <= 0 ? 0.0 : start; }

std::string mapped_dither(const std::string& dither) {
    if (dither == "floyd_steinberg" || dither == "sierra2" || dither == "none") return dither;
    if (dither == "bayer") return "bayer:bayer_scale=3";
    return "sierra2_4a";
}

std::string filter_graph(const app::ExportOptions& options) {
    std::string graph = "fps=" + format_integer(frame_rate(options.fps)) +
                        ",scale=" + format_integer(output_width(options.width)) + ":-2:flags=lanczos";
    if (options.format == app::ExportFormat::gif) {
        return graph + ",split[a][b];[a]palettegen=max_colors=" + format_integer(palette_colors(options.colors)) +
               ":stats_mode=diff[p];[b][p]paletteuse=dither=" + mapped_dither(options.dither) +
               ":diff_mode=rectangle";
    }
    if (options.apng_palette) {
        return graph + ",split[a][b];[a]palettegen=max_colors=256:reserve_transparent=" +
               (options.keep_alpha ? "1" : "0") +
               ":stats_mode=diff[p];[b][p]paletteuse=dither=sierra2_4a:alpha_threshold=128:diff_mode=rectangle";
    }
    return graph + ",format=" + (options.keep_alpha ? "rgba" : "rgb24");
}

void append_format_block(std::vector<std::string>& args, const app::ExportOptions& options) {
    if (options.format == app::ExportFormat::gif) {
        args.insert(args.end(), {"-loop", format_integer(options.loop_count)});
        return;
    }
    args.insert(args.end(), {"-c:v", "apng", "-pred", "paeth"});
    if (!options.apng_compact) args.insert(args.end(), {"-compression_level", "1"});
    args.insert(args.end(), {"-plays", options.loop_count < 0 ? "1" : "0", "-f", "apng"});
}

}  // namespace

std::vector<std::string> build_ffmpeg_args(const app::ExportOptions& options, double start, double duration,
                                           const std::string& output) {
    std::vector<std::string> args{"-hide_banner", "-nostats", "-ss", format_seconds(seek(start)),
                                  "-t",           format_seconds(duration)};
    const auto input = input_arguments(options.input);
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-an", "-filter_complex", filter_graph(options)});
    append_format_block(args, options);
    args.insert(args.end(), {"-y", output});
    return args;
}

void insert_before_output(std::vector<std::string>& args, std::string name, std::string value) {
    const auto at = args.end() - std::min<std::ptrdiff_t>(2, std::ssize(args));
    args.insert(at, {std::move(name), std::move(value)});
}

}  // namespace zafro::ffmpeg
