/*
 * Turns FFmpeg's output lines into progress values and keeps the last error lines. The line
 * parsers are stateless and give nullopt for a line that is not theirs. StagedProgress then maps
 * the ratio of each stage onto one bar that never moves back, and holds back moves too small to
 * show.
 */
#include "ffmpeg/run/progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "ffmpeg/run/numbers.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

// Smallest move of the bar worth an event.
constexpr double step = 0.002;

std::string_view trimmed_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

// The value of " key:" in a "-debug_ts" line, up to the next space.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    // A key counts only right after a space, so one that is the tail of a longer name is skipped:
    // "dts_time:" does not match inside "pkt_dts_time:".
    std::size_t at = 0;
    while ((at = line.find(key, at)) != std::string_view::npos) {
        if (at > 0 && line[at - 1] == ' ') break;
        at += key.size();
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(at + key.size());
    return value.substr(0, value.find(' '));
}

}  // namespace

std::string decoded_line(std::string_view bytes) {
    std::string text = platform::utf8_lossy(bytes);
    return std::string(platform::trim_unicode_space(text));
}

std::optional<std::uint64_t> progress_frames(std::string_view line) {
    constexpr std::string_view key = "frame=";
    const std::string text = decoded_line(line);
    if (!std::string_view(text).starts_with(key)) return std::nullopt;
    std::uint64_t value = 0;
    const char* first = text.data() + key.size();
    const char* last = text.data() + text.size();
    const auto parsed = std::from_chars(first, last, value);
    // The digits must start right after "=" and run to the end of the trimmed line; from_chars
    // skips no spaces.
    if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
    return value;
}

std::optional<double> progress_seconds(std::string_view line) {
    constexpr std::string_view key = "out_time_us=";
    std::string text = decoded_line(line);
    // 12 is the length of the key, so a bare "out_time_us=" gets past this test and fails in
    // parse_decimal, as "N/A" does. 2500000 gives 2.5 seconds.
    if (text.size() < 12 || !std::string_view(text).starts_with(key)) return std::nullopt;
    auto value = parse_decimal(std::string_view(text).substr(key.size()));
    if (!value || std::isnan(*value)) return std::nullopt;
    return *value / 1000000.0;
}

std::optional<double> progress_ratio(std::string_view line, double duration) {
    const auto seconds = progress_seconds(line);
    if (!seconds) return std::nullopt;
    // A time before the start counts as 0 and one past the end as 1. With a duration of 0, a time
    // of 0 gives NaN, which passes both comparisons and is dropped later in move_to.
    double ratio = *seconds / duration;
    if (ratio < 0) ratio = 0;
    if (ratio > 1) ratio = 1;
    return ratio;
}

void ErrorTail::push(std::string line) {
    lines_.push_back(std::move(line));
    // The oldest line goes first, so the tail holds at most `capacity` lines.
    if (lines_.size() > capacity) lines_.pop_front();
}

std::string ErrorTail::text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) joined += '\n';
        joined += lines_[i];
    }
    return joined;
}

bool is_timestamp_line(std::string_view line) {
    // The stages fftools names in its "-debug_ts" lines.
    constexpr std::array<std::string_view, 7> prefixes{"demuxer -> ", "demuxer+ffmpeg -> ", "decoder -> ",
                                                       "filter -> ",  "encoder <- ",        "encoder -> ",
                                                       "muxer <- "};
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return line.starts_with(prefix); });
}

std::optional<double> demuxed_seconds(std::string_view line) {
    // "demuxer+ffmpeg": after the input's offset, so 0 is the selection's start (a seek lands on the key
    // frame before it, which reads as negative).
    if (!line.starts_with("demuxer+ffmpeg -> ")) return std::nullopt;
    // field() stops only at a space, so a line ending left on the last field would become part of
    // its value and make the number unreadable.
    line = trimmed_end(line);
    if (field(line, "type:") != "video") return std::nullopt;
    const auto time = field(line, "pkt_dts_time:");
    if (!time) return std::nullopt;
    const auto seconds = parse_decimal(*time);
    // parse_decimal lets "inf" and "nan" through; neither is a position.
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return *seconds;
}

StagedProgress::StagedProgress(double analysis_share) : share_(std::clamp(analysis_share, 0.0, 1.0)) {}

std::optional<core::ExportProgress> StagedProgress::analysis(double ratio) {
    // A late analysis line must not switch the stage back once encoding has begun.
    if (stage_ == core::ProgressStage::encoding) return std::nullopt;
    return move_to(share_ * std::clamp(ratio, 0.0, 1.0), core::ProgressStage::analysis);
}

std::optional<core::ExportProgress> StagedProgress::encoding(double ratio) {
    // Encoding fills what analysis leaves: with a share of 0.3, a ratio of 0.5 gives 0.3 + 0.7 *
    // 0.5 = 0.65, while the same ratio in analysis gives 0.15.
    return move_to(share_ + (1 - share_) * std::clamp(ratio, 0.0, 1.0), core::ProgressStage::encoding);
}

std::optional<core::ExportProgress> StagedProgress::move_to(double whole, core::ProgressStage stage) {
    // This has to come before std::max, which would return the NaN and let it be stored in whole_.
    if (std::isnan(whole)) return std::nullopt;
    whole = std::max(whole, whole_);
    const bool new_stage = stage_ != stage;
    const bool ends = whole >= 1 && whole_ < 1;
    // A new stage or the arrival at 1 is reported however small the move. A dropped move leaves
    // whole_ as it was, so small ones add up: from 0.5, 0.501 is silent and 0.503 is reported.
    if (!new_stage && !ends && whole - whole_ < step) return std::nullopt;
    whole_ = whole;
    stage_ = stage;
    return core::ExportProgress{whole, stage};
}

}  // namespace zafro::ffmpeg
