#include "ffmpeg/probe.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

Code compile(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UCP makes \d, \w, \s and \b follow Unicode, as the report may carry any script.
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                            PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
    if (!code) throw std::logic_error(std::string("bad probe pattern: ") + pattern);
    return code;
}

struct Patterns {
    Code duration = compile(R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))");
    Code video_stream = compile(R"(Stream #.*Video: .*?, (\d{2,5})x(\d{2,5}))");
    Code frame_rate = compile(R"((\d+(?:\.\d+)?) (?:fps|tbr))");
    Code rotation = compile(R"(rotation of (-?\d+(?:\.\d+)?) degrees)");
    Code alpha_format = compile(R"(\b(yuva\w*|rgba\w*|bgra|argb|abgr|gbrap\w*|ya8|ya16\w*)\b)");
    Code declared_alpha = compile(R"((?i)alpha_mode\s*:\s*1)");
};

// Built once; a function-local static is initialised exactly once even when two probes start together.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// The groups of the first match (group 0 first), or nullopt when nothing matches.
std::optional<std::vector<std::string_view>> search(const Code& code, std::string_view subject) {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return std::nullopt;
    int found = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                            data.get(), nullptr);
    if (found <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string_view> groups;
    for (int i = 0; i < found; ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) {
            groups.emplace_back();
        } else {
            groups.push_back(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
        }
    }
    return groups;
}

struct ReportLine {
    std::size_t indent;     // leading spaces
    std::string_view text;  // after them
};

// The lines FFmpeg writes itself: a "Metadata:" block's lines (indented deeper than its heading) are left
// out, as the file's tags may hold anything, even line feeds, which FFmpeg prints as further lines of the
// block (indented deeper still). Empty lines are left out too.
std::vector<ReportLine> structure_lines(std::string_view report) {
    std::vector<ReportLine> lines;
    std::optional<std::size_t> metadata;  // the indentation of the open block's heading
    while (!report.empty()) {
        const std::size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view text = line.substr(indent);
        if (text.empty()) continue;
        if (metadata && indent > *metadata) continue;
        metadata.reset();
        if (text == "Metadata:") {
            metadata = indent;
            continue;
        }
        lines.push_back({indent, text});
    }
    return lines;
}

// The input's own "Duration:" line stands right under "Input #0"; its streams there too, or one step
// deeper under a "Program".
bool is_duration_line(const ReportLine& line) {
    return line.indent == 2 && line.text.starts_with("Duration: ");
}
bool is_stream_line(const ReportLine& line) {
    return (line.indent == 2 || line.indent == 4) && line.text.starts_with("Stream #");
}

// "0:1" of "Stream #0:1[0x2](und): Audio: …".
std::string_view stream_index(std::string_view text) {
    text.remove_prefix(std::string_view("Stream #").size());
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return text;
    return text.substr(0, text.find_first_of("[(: ", colon + 1));
}

// The first video stream's line of the report's own structure (never a tag's).
std::optional<std::string_view> first_video_line(std::string_view report) {
    for (const auto& each : structure_lines(report))
        if (is_stream_line(each) && search(patterns().video_stream, each.text)) return each.text;
    return std::nullopt;
}

bool decoded_alpha(const std::string& path) {
    const auto made = temp_file_path("-alpha.png");
    if (!made) return false;
    const std::filesystem::path& temp = *made;
    auto command = ffmpeg_command();
    if (!command) {
        remove_temp_file(temp);
        return false;
    }
    command->args = {"-hide_banner", "-loglevel", "error"};
    const auto input = input_arguments(path);
    command->args.insert(command->args.end(), input.begin(), input.end());
    command->args.insert(command->args.end(), {"-an", "-frames:v", "1", "-c:v", "apng", "-f", "apng", "-y",
                                               platform::path_text(temp)});
    auto output = run_to_completion(*command);
    auto bytes = read_whole_file(temp);
    remove_temp_file(temp);
    return output && output->exit_code == 0 && bytes && png_has_alpha(*bytes);
}

// VP9 whose container declares an alpha plane (WebM's alpha_mode).
bool declares_vp9_alpha(std::string_view report, const ProbeReport& parsed) {
    const auto line = first_video_line(report);
    return parsed.declared_alpha && line && line->find("Video: vp9") != std::string_view::npos;
}

bool is_gif(std::string_view report) {
    const auto line = first_video_line(report);
    return line && line->find("Video: gif") != std::string_view::npos;
}

// Every GIF decodes with an alpha channel, opaque or not: whether some shown pixel is transparent is read
// from the smallest alpha value of its first frames (a few hundred: a GIF decodes fast, the probe stays
// quick on a long one).
bool shown_alpha(const std::string& path) {
    auto command = ffmpeg_command();
    if (!command) return false;
    command->args = {"-hide_banner", "-nostats"};
    const auto input = input_arguments(path);
    command->args.insert(command->args.end(), input.begin(), input.end());
    command->args.insert(
        command->args.end(),
        {"-an", "-frames:v", "300", "-vf",
         "alphaextract,signalstats,metadata=mode=print:key=lavfi.signalstats.YMIN", "-f", "null", "-"});
    const auto output = run_to_completion(*command);
    if (!output || output->exit_code != 0) return false;
    constexpr std::string_view key = "lavfi.signalstats.YMIN=";
    // The report quotes the file's name, which may hold the key itself.
    const std::string report = without_input_name(output->stderr_bytes, path);
    const std::string_view text = report;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::string_view value = text.substr(at + key.size());
        value = value.substr(0, value.find_first_of("\r\n"));
        if (auto minimum = parse_decimal(value); minimum && *minimum < 255) return true;
    }
    return false;
}

}  // namespace

std::expected<ProbeReport, std::string> parse_probe_report(std::string_view report) {
    const Patterns& p = patterns();
    ProbeReport result;
    const auto unsupported = [] { return std::unexpected(std::string(unsupported_video_text)); };

    // Only FFmpeg's own lines are read. A tag whose name holds a line feed could still write a line
    // anywhere: one that repeats the duration or a stream makes the report untrustworthy as a whole.
    const auto lines = structure_lines(report);
    std::optional<std::string_view> duration_line;
    std::optional<std::string_view> line;
    std::vector<std::string_view> streams;
    for (const auto& each : lines) {
        if (is_duration_line(each)) {
            if (duration_line) return unsupported();
            duration_line = each.text;
        } else if (is_stream_line(each)) {
            const auto index = stream_index(each.text);
            if (std::find(streams.begin(), streams.end(), index) != streams.end()) return unsupported();
            streams.push_back(index);
            if (!line && search(p.video_stream, each.text)) line = each.text;
        }
    }

    if (!duration_line) return unsupported();
    auto duration = search(p.duration, *duration_line);
    if (!duration) return unsupported();
    // A group in digits from_chars does not read (other scripts) counts as 0.
    auto part = [&](int i) { return parse_decimal((*duration)[i]).value_or(0.0); };
    result.duration = part(1) * 3600 + part(2) * 60 + part(3);

    if (!line) return unsupported();
    auto size = search(p.video_stream, *line);
    auto width = parse_u32((*size)[1]);
    auto height = parse_u32((*size)[2]);
    if (!width || !height) return std::unexpected(std::string(unsupported_video_text));
    result.width = *width;
    result.height = *height;

    result.fps = 30;
    if (auto rate = search(p.frame_rate, *line)) {
        if (auto value = parse_decimal((*rate)[1])) result.fps = *value;
    }

    // The first rotation FFmpeg states (a stream's side data), whichever stream it belongs to.
    for (const auto& each : lines) {
        auto rotation = search(p.rotation, each.text);
        if (!rotation) continue;
        if (auto angle = parse_decimal((*rotation)[1])) {
            double a = std::fabs(*angle);
            if (std::fabs(a - 90) < 1 || std::fabs(a - 270) < 1) std::swap(result.width, result.height);
        }
        break;
    }

    result.alpha_pixel_format = search(p.alpha_format, *line).has_value();
    result.declared_alpha = search(p.declared_alpha, report).has_value();
    return result;
}

bool png_has_alpha(std::string_view bytes) {
    return bytes.size() >= 26 && (static_cast<unsigned char>(bytes[25]) & 0xFD) == 4;
}

std::expected<core::VideoInfo, std::string> probe_video(const std::string& path) {
    if (auto input = check_input(path); !input) {
        // A path with nothing there is one FFmpeg cannot read: the probe's own text says so.
        if (input.error() == input_missing_text) return std::unexpected(std::string(unsupported_video_text));
        return std::unexpected(input.error());
    }
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    command->args = {"-hide_banner"};
    const auto input = input_arguments(path);
    command->args.insert(command->args.end(), input.begin(), input.end());
    // The report run always exits 1 (no output file): only its standard error matters.
    auto output = run_to_completion(*command);
    if (!output) return std::unexpected(output.error());

    // The report quotes the file's name, which may hold anything, even lines that look like a report's.
    const std::string text = platform::utf8_lossy(without_input_name(output->stderr_bytes, path));
    auto report = parse_probe_report(text);
    if (!report) return std::unexpected(report.error());

    core::VideoInfo info{.duration = report->duration,
                         .width = report->width,
                         .height = report->height,
                         .fps = report->fps,
                         .has_alpha = false};
    // Before the alpha test below, which then reads the file the way every later run will.
    if (declares_vp9_alpha(text, *report)) note_vp9_alpha(path);
    if (is_gif(text)) {
        info.has_alpha = shown_alpha(path);
        return info;
    }
    if (report->alpha_pixel_format) {
        info.has_alpha = true;
        return info;
    }
    info.has_alpha = decoded_alpha(path);
    return info;
}

}  // namespace zafro::ffmpeg
