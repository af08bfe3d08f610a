#include "ffmpeg/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"

namespace zafro::ffmpeg {

namespace {

std::uint32_t frame_rate(std::uint32_t fps) {
    return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 50);
}

}  // namespace

std::uint32_t output_width(std::uint32_t width) {
    return std::clamp<std::uint32_t>(width, 16, 3840);
}

namespace {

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

bool quarter_turn(const core::ExportOptions& options) {
    return options.rotate == 90 || options.rotate == 270;
}

// The speed in thousandths, as setpts applies it: in range, and 1 for a value that is not a number.
std::int64_t speed_thousandths(double speed) {
    if (std::isnan(speed)) return 1000;
    return std::llround(std::clamp(speed, core::min_speed, core::max_speed) * 1000);
}

// Frames the selection gives before any reversal: as the fps filter counts them.
double forward_frames(const core::ExportOptions& options, double duration) {
    return std::ceil(std::max(duration, 0.0) * 1000 / speed_thousandths(options.speed) *
                     frame_rate(options.fps));
}

// Quarter turns, half turns and mirrors after the scale, where the frames are smallest. A half turn is
// both mirrors, so a half turn and a mirror fold into the other mirror.
std::string turn_and_flip(const core::ExportOptions& options) {
    std::string chain;
    const auto add = [&chain](const char* filter) {
        chain += ',';
        chain += filter;
    };
    if (options.rotate == 90) add("transpose=1");
    if (options.rotate == 270) add("transpose=2");
    const bool half = options.rotate == 180;
    if (half != (options.flip == core::Flip::horizontal)) add("hflip");
    if (half != (options.flip == core::Flip::vertical)) add("vflip");
    return chain;
}

// Reverse holds every frame until the end of its input; bounce plays the frames forward, then back without
// the two turning frames (the reversed branch loses its first and last), then numbers the frames afresh so
// the junction keeps the frame rate.
std::string playback_order(const core::ExportOptions& options) {
    if (options.playback == core::Playback::reverse) return ",reverse";
    if (options.playback == core::Playback::bounce) {
        return ",split[fw][bw];[bw]trim=start_frame=1,reverse,trim=start_frame=1[rv];[fw][rv]concat=n=2:v=1:"
               "a=0,setpts=N/(" +
               format_integer(frame_rate(options.fps)) + "*TB)";
    }
    return "";
}

// The frames of the animation, written once for the one pass, both passes and the excerpts: crop first (the
// scale then works on fewer pixels), speed before the frame rate so the rate is the animation's own, the
// scale to the finished width (the height before a quarter turn), then turns, mirrors and the order.
std::string base_chain(const core::ExportOptions& options) {
    std::string chain;
    if (options.crop) {
        const auto& crop = *options.crop;
        // exact: a 4:2:0 video's crop would otherwise be cut to even sizes, one pixel off what the editor
        // says and what the scale's height is worked out from.
        chain += "crop=" + format_integer(crop.width) + ":" + format_integer(crop.height) + ":" +
                 format_integer(crop.x) + ":" + format_integer(crop.y) + ":exact=1,";
    }
    if (const auto speed = speed_thousandths(options.speed); speed != 1000)
        chain += "setpts=PTS*1000/" + format_integer(speed) + ",";
    const auto width = format_integer(output_width(options.width));
    // Sped up, several frames fall in one output frame's first instant; rounding up keeps the one on screen
    // then (the selection's first frame first), where the nearest would take the last of them.
    chain += "fps=" + format_integer(frame_rate(options.fps)) +
             (speed_thousandths(options.speed) != 1000 ? ":round=up" : "") +
             ",scale=" + (quarter_turn(options) ? "-2:" + width : width + ":-2") + ":flags=lanczos";
    return chain + turn_and_flip(options) + playback_order(options);
}

std::string palette_generator(const core::ExportOptions& options) {
    const auto settings = palette_settings(options);
    // A GIF's is palettegen's default.
    const std::string reserve = options.format == core::ExportFormat::gif ? ""
                                : settings.reserve_transparent            ? ":reserve_transparent=1"
                                                                          : ":reserve_transparent=0";
    return "palettegen=max_colors=" + format_integer(settings.max_colors) + reserve + ":stats_mode=diff";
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

// The muxers' own range for the loop count and the number of plays.
constexpr std::int64_t max_loops = 65535;

void append_format_block(std::vector<std::string>& args, const core::ExportOptions& options) {
    const std::int64_t loops = std::min<std::int64_t>(options.loop_count, max_loops);
    // The last frame's delay replaces its usual one: one frame's time plus the pause.
    const bool pause = options.end_pause > 0;
    const std::int64_t pause_ms =
        pause ? std::llround(std::min(options.end_pause, core::max_end_pause) * 1000) : 0;
    const std::int64_t rate = frame_rate(options.fps);
    if (options.format == core::ExportFormat::gif) {
        args.insert(args.end(), {"-loop", format_integer(loops)});
        if (pause) {
            const std::int64_t centiseconds = (100 + rate / 2) / rate + (pause_ms + 5) / 10;
            args.insert(args.end(), {"-final_delay", format_integer(std::min(centiseconds, max_loops))});
        }
        return;
    }
    args.insert(args.end(), {"-c:v", "apng", "-pred", "paeth"});
    if (!options.apng_compact) args.insert(args.end(), {"-compression_level", "1"});
    // acTL counts every play: "N more times" is N + 1 plays.
    const std::int64_t plays = loops < 0 ? 1 : loops == 0 ? 0 : std::min(loops + 1, max_loops);
    args.insert(args.end(), {"-plays", format_integer(plays)});
    if (pause) {
        // Seconds as an exact fraction: 1 / rate + pause.
        args.insert(args.end(), {"-final_delay",
                                 format_integer(1000 + pause_ms * rate) + "/" + format_integer(1000 * rate)});
    }
    args.insert(args.end(), {"-f", "apng"});
}

}  // namespace

PaletteSettings palette_settings(const core::ExportOptions& options) {
    // A GIF keeps one entry for transparency, as palettegen does by default.
    if (options.format == core::ExportFormat::gif) return {palette_colors(options.colors), true};
    return {256, options.keep_alpha};
}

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

namespace {

// Frames of the finished animation: a bounce's forward ones, then back without the two turning ones.
double animation_frames(const core::ExportOptions& options, double duration) {
    const double forward = forward_frames(options, duration);
    return options.playback == core::Playback::bounce ? std::max(2 * forward - 2, 1.0) : forward;
}

std::uint64_t frame_bytes(const core::ExportOptions& options, double frames, std::uint32_t frame_height) {
    const double bytes = frames * output_width(options.width) * static_cast<double>(frame_height) * 4.0;
    if (!(bytes < 1.8e19)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace

double animation_duration(const core::ExportOptions& options, double duration) {
    return animation_frames(options, duration) / frame_rate(options.fps);
}

std::uint64_t palette_graph_bytes(const core::ExportOptions& options, double duration,
                                  std::uint32_t frame_height) {
    return frame_bytes(options, animation_frames(options, duration), frame_height);
}

std::uint64_t reverse_bytes(const core::ExportOptions& options, double duration, std::uint32_t frame_height) {
    if (options.playback == core::Playback::forward) return 0;
    return frame_bytes(options, forward_frames(options, duration), frame_height);
}

std::uint32_t scaled_width(const core::ExportOptions& options) {
    return output_width(options.width);
}

std::uint32_t scaled_height(const core::ExportOptions& options, std::uint32_t source_width,
                            std::uint32_t source_height) {
    if (options.crop) {
        source_width = options.crop->width;
        source_height = options.crop->height;
    }
    if (source_width == 0 || source_height == 0) return output_width(options.width);
    // The finished frame's height: a quarter turn makes the source's width the height.
    if (quarter_turn(options)) std::swap(source_width, source_height);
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

namespace {

void append_input(std::vector<std::string>& args, const std::string& path) {
    const auto input = input_arguments(path);
    args.insert(args.end(), input.begin(), input.end());
}

// The inputs of a run that reads `chunk`, after the chunk `before` when given; answers the graph's start:
// the chunk's frames, after the last frame of `before` (which the joiners leave out), for the next filter.
std::string append_chunk_inputs(std::vector<std::string>& args, const std::optional<ChunkBefore>& before,
                                const std::string& chunk) {
    if (!before) {
        append_input(args, chunk);
        return "[0:v]";
    }
    append_input(args, before->chunk);
    append_input(args, chunk);
    return "[0:v]trim=start_frame=" + format_integer(before->last_frame) + "[o];[o][1:v]concat=n=2:v=1,";
}

// A palette the parallel form wrote itself: 16 × 16 raw bgra pixels.
void append_palette_input(std::vector<std::string>& args, const std::string& palette) {
    args.insert(args.end(),
                {"-f", "rawvideo", "-pixel_format", "bgra", "-video_size", "16x16", "-i", "file:" + palette});
}

// The segment muxer's options for raw NUT chunks: a new file at each frame number of `chunk_starts`, each
// finished one listed on standard output.
void append_chunk_output(std::vector<std::string>& args, const std::string& pixel_format,
                         const std::string& chunk_pattern, const std::vector<std::uint64_t>& chunk_starts) {
    std::string starts;
    for (const auto frame : chunk_starts) {
        if (!starts.empty()) starts += ',';
        starts += format_integer(frame);
    }
    args.insert(args.end(),
                {"-c:v", "rawvideo", "-pix_fmt", pixel_format, "-fps_mode", "passthrough", "-f", "segment",
                 "-segment_format", "nut", "-segment_list", "pipe:1", "-segment_list_type", "flat"});
    if (!starts.empty()) args.insert(args.end(), {"-segment_frames", starts});
    args.insert(args.end(), {"-y", chunk_pattern});
}

}  // namespace

std::vector<std::string> build_chunking_pass_args(const core::ExportOptions& options, double start,
                                                  double duration, const std::string& chunk_pattern,
                                                  const std::vector<std::uint64_t>& chunk_starts) {
    auto args = input_args(options, start, duration);
    if (!uses_palette(options)) {
        // The encoder's own input format, so the chunks hold the very pixels the one run encodes.
        const std::string format = options.keep_alpha ? "rgba" : "rgb24";
        args.insert(args.end(),
                    {"-an", "-filter_complex", "[0:v]" + base_chain(options) + ",format=" + format});
        append_chunk_output(args, format, chunk_pattern, chunk_starts);
        return args;
    }
    // The palette generator's and the mapper's own input format: the frames read back are the very pixels
    // the one pass counts and maps.
    args.insert(args.end(), {"-an", "-filter_complex", "[0:v]" + base_chain(options) + ",format=bgra"});
    append_chunk_output(args, "bgra", chunk_pattern, chunk_starts);
    return args;
}

std::vector<std::string> build_palette_mapping_args(const core::ExportOptions& options,
                                                    const std::vector<std::string>& chunks,
                                                    const std::string& palette,
                                                    const std::string& chunk_pattern,
                                                    const std::vector<std::uint64_t>& chunk_starts) {
    std::vector<std::string> args{"-hide_banner", "-nostats"};
    std::string graph;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        append_input(args, chunks[index]);
        graph += "[" + format_integer(static_cast<std::int64_t>(index)) + ":v]";
    }
    append_palette_input(args, palette);
    // All the frames in one mapper, in order, so that each is mapped against the one before it as in the one
    // run; the time stamps do not matter here, the encoding runs number the frames afresh.
    graph += "concat=n=" + format_integer(static_cast<std::int64_t>(chunks.size())) + ":v=1[v];[v][" +
             format_integer(static_cast<std::int64_t>(chunks.size())) + ":v]" + palette_mapper(options);
    args.insert(args.end(), {"-an", "-filter_complex", graph});
    append_chunk_output(args, "pal8", chunk_pattern, chunk_starts);
    return args;
}

std::vector<std::string> build_chunk_encoding_args(const core::ExportOptions& options,
                                                   const std::optional<ChunkBefore>& before,
                                                   const std::string& chunk, const std::string& output,
                                                   bool last) {
    std::vector<std::string> args{"-hide_banner", "-nostats"};
    // The frame before the chunk first, so that the encoder draws this chunk's first frame as a change to
    // it, as the one run does.
    const std::string start = append_chunk_inputs(args, before, chunk);
    const std::string rate = format_integer(frame_rate(options.fps));
    // Frames one frame's time apart, as the one run's frame rate filter gives them: the same delays.
    args.insert(args.end(), {"-an", "-filter_complex", start + "settb=1/" + rate + ",setpts=N"});
    append_format_block(args, options);
    // Only the last chunk's last frame holds the pause.
    if (!last) args.insert(args.end(), {"-final_delay", "1/" + rate});
    args.insert(args.end(), {"-y", output});
    return args;
}

std::vector<std::string> build_chunk_mapping_args(const core::ExportOptions& options,
                                                  const std::optional<ChunkBefore>& before,
                                                  const std::string& chunk, const std::string& palette,
                                                  const std::string& output,
                                                  std::optional<std::uint32_t> final_delay) {
    std::vector<std::string> args{"-hide_banner", "-nostats"};
    // The frame before the chunk first, so the mapper and the encoder see this chunk's first frame after it
    // as the one run does; the time stamps as in the one run, so each delay rounds the same way.
    const std::string start = append_chunk_inputs(args, before, chunk);
    const std::string graph =
        before ? start + "setpts=PTS-STARTPTS+" + format_integer(before->first_frame - 1) + "/(" +
                     format_integer(frame_rate(options.fps)) + "*TB)[v];[v][2:v]" + palette_mapper(options)
               : start + "[1:v]" + palette_mapper(options);
    append_palette_input(args, palette);
    args.insert(args.end(), {"-an", "-filter_complex", graph});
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
