/*
 * Prepares the exact thumbnail strip without running anything itself. The text printed for
 * build_keyframe_list_args goes to keyframe_times, whose sorted times group_by_keyframe uses to
 * assign each picture to a seek, and build_exact_thumbnail_args turns those groups into one FFmpeg
 * graph. The functions share no state, but each relies on the order the one before it produced.
 */
#include "ffmpeg/editor/thumbnail_seeks.hpp"

#include <algorithm>
#include <optional>

#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"

namespace zafro::ffmpeg {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The carriage return goes too, so a list with Windows line ends parses the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The n-th comma-separated field of a packet line.
std::optional<std::string_view> field(std::string_view line, std::size_t n) {
    // Drops n fields with their commas: in "0, 512, 1024, 512, 900" field 2 is "1024". A line with
    // too few commas gives nullopt.
    for (std::size_t i = 0; i < n; ++i) {
        const auto comma = line.find(',');
        if (comma == line.npos) return std::nullopt;
        line.remove_prefix(comma + 1);
    }
    return trim(line.substr(0, line.find(',')));
}

// "1/12800" as seconds per tick.
std::optional<double> time_base(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == text.npos) return std::nullopt;
    const auto num = parse_u32(trim(text.substr(0, slash)));
    const auto den = parse_u32(trim(text.substr(slash + 1)));
    // A zero denominator cannot be divided by, and a zero numerator would put every packet at time
    // 0.
    if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
    return static_cast<double>(*num) / *den;
}

// Seconds of the video in FFmpeg's seek and trim arguments: microseconds, so a picture's time is never
// rounded past the frame it stands for.
std::string precise_seconds(double seconds) {
    // Adding 0.5 before the cut rounds to the nearest microsecond. The fraction is then padded to
    // six digits: 2.04 gives 2 and "40000", written "2.040000", where without the zero it would
    // read as 2.4.
    const auto micros = static_cast<std::int64_t>(std::max(seconds, 0.0) * 1e6 + 0.5);
    std::string digits = format_integer(micros % 1000000);
    return format_integer(micros / 1000000) + "." + std::string(6 - digits.size(), '0') + digits;
}

}  // namespace

std::vector<std::string> build_keyframe_list_args(const std::string& input) {
    // Skipping every other packet at the demuxer reads only the keyframes' index entries.
    std::vector<std::string> args{"-hide_banner", "-nostats", "-loglevel", "error", "-discard", "nokey"};
    const auto in = input_arguments(input);
    args.insert(args.end(), in.begin(), in.end());
    args.insert(args.end(), {"-map", "0:v:0", "-c", "copy", "-f", "framecrc", "-"});
    return args;
}

std::vector<double> keyframe_times(std::string_view framecrc) {
    std::optional<double> tick;
    std::vector<double> times;
    while (!framecrc.empty()) {
        const auto end = framecrc.find('\n');
        const auto line = trim(framecrc.substr(0, end));
        // A last line without a newline takes all that is left, which ends the loop.
        framecrc.remove_prefix(end == framecrc.npos ? framecrc.size() : end + 1);
        if (line.starts_with("#tb 0:")) tick = time_base(line.substr(6));
        // Packets seen before a valid time base are skipped, as their ticks cannot be turned into
        // seconds.
        if (line.empty() || line.front() == '#' || !tick) continue;
        const auto stream = field(line, 0);
        const auto pts = field(line, 2);
        if (!stream || *stream != "0" || !pts) continue;
        // The sign is taken off before parsing and put back after: "-512" at 1/12800 gives -0.04.
        const bool negative = pts->starts_with('-');
        const auto ticks = parse_decimal(negative ? pts->substr(1) : *pts);
        if (!ticks) continue;
        times.push_back((negative ? -*ticks : *ticks) * *tick);
    }
    // Packets come in decoding order, which can differ from display order. The binary search in
    // group_by_keyframe and the removal of duplicates in frame_times_from both need sorted times.
    std::sort(times.begin(), times.end());
    return times;
}

std::vector<SeekGroup> group_by_keyframe(const std::vector<double>& keyframes, double duration,
                                         std::uint32_t count) {
    std::vector<SeekGroup> groups;
    // With keyframes at 0 and 4, a duration of 10 and 5 pictures, the times 0, 2, 4, 6, 8 form the
    // groups 0: {0, 2} and 4: {4, 6, 8}. A count of 0 gives no group and never reaches the
    // division.
    for (std::uint32_t i = 0; i < count; ++i) {
        const double at = duration * i / count;
        // The small margin lets a keyframe that rounding put just above the picture's time still
        // count as being at it. With no keyframe before the picture, or a negative one, the seek
        // goes to 0.
        const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), at + 1e-6);
        const double keyframe = after == keyframes.begin() ? 0.0 : std::max(0.0, *(after - 1));
        // Looking at the last group is enough because the times only go up. A group is created
        // just before its first time is added, so none is left empty, which times.back() relies on
        // in the next function.
        if (groups.empty() || groups.back().keyframe != keyframe) groups.push_back({keyframe, {}});
        groups.back().times.push_back(at);
    }
    return groups;
}

std::vector<std::string> build_exact_thumbnail_args(const std::string& input,
                                                    const std::vector<SeekGroup>& groups,
                                                    std::uint32_t height, const std::string& output) {
    const std::string h = format_integer(height);
    std::vector<std::string> args{"-hide_banner", "-nostats"};
    std::string graph;
    std::string cells;
    std::size_t cell = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        // The times below count from the seek; one second past the last picture bounds the decoding.
        const double span = group.times.back() - group.keyframe + 1;
        const auto in = input_arguments(input);
        args.insert(args.end(), {"-ss", precise_seconds(group.keyframe), "-t", precise_seconds(span),
                                 "-skip_loop_filter", "all", "-threads", "2"});
        args.insert(args.end(), in.begin(), in.end());
        const std::string n = format_integer(static_cast<std::int64_t>(group.times.size()));
        // The width is cut to an even number: 16:9 at height 50 is 88.9, which becomes 88. tpad
        // repeats the last frame for the whole span, so a trim past the video's end still finds a
        // picture.
        graph += "[" + format_integer(static_cast<std::int64_t>(g)) + ":v:0]scale=trunc(dar*" + h +
                 "/2)*2:" + h + ",setsar=1,tpad=stop_duration=" + precise_seconds(span) +
                 ":stop_mode=clone,split=" + n;
        std::string branches;
        // For the group 4: {4, 6, 8} the span is 5 and the trims start at 0, 1.999 and 3.999.
        // Labels count on from `cell`, across groups, because a name must be unique in the whole
        // graph.
        for (std::size_t i = 0; i < group.times.size(); ++i) {
            const std::string label = "s" + format_integer(static_cast<std::int64_t>(cell + i));
            graph += "[" + label + "]";
            // A millisecond early, so a frame exactly at the time is the one taken.
            branches += ";[" + label + "]trim=start=" +
                        precise_seconds(std::max(0.0, group.times[i] - group.keyframe - 0.001)) +
                        ",trim=end_frame=1[c" + format_integer(static_cast<std::int64_t>(cell + i)) + "]";
            cells += "[c" + format_integer(static_cast<std::int64_t>(cell + i)) + "]";
        }
        graph += branches + ";";
        cell += group.times.size();
    }
    // hstack needs at least two inputs, so a single picture passes through null instead. The
    // labels were gathered in time order, which is the order from left to right.
    graph += cells + (cell > 1 ? "hstack=inputs=" + format_integer(static_cast<std::int64_t>(cell)) : "null");
    args.insert(args.end(), {"-an", "-sn", "-dn", "-filter_complex", graph, "-frames:v", "1", "-y", output});
    return args;
}

}  // namespace zafro::ffmpeg
