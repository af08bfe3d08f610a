#include "ffmpeg/run/progress.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ffmpeg/run/numbers.hpp"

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
    line = trimmed_end(line);
    if (field(line, "type:") != "video") return std::nullopt;
    const auto time = field(line, "pkt_dts_time:");
    if (!time) return std::nullopt;
    const auto seconds = parse_decimal(*time);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return *seconds;
}

StagedProgress::StagedProgress(double analysis_share) : share_(std::clamp(analysis_share, 0.0, 1.0)) {}

std::optional<core::ExportProgress> StagedProgress::analysis(double ratio) {
    if (stage_ == core::ProgressStage::encoding) return std::nullopt;
    return move_to(share_ * std::clamp(ratio, 0.0, 1.0), core::ProgressStage::analysis);
}

std::optional<core::ExportProgress> StagedProgress::encoding(double ratio) {
    return move_to(share_ + (1 - share_) * std::clamp(ratio, 0.0, 1.0), core::ProgressStage::encoding);
}

std::optional<core::ExportProgress> StagedProgress::move_to(double whole, core::ProgressStage stage) {
    if (std::isnan(whole)) return std::nullopt;
    whole = std::max(whole, whole_);
    const bool new_stage = stage_ != stage;
    const bool ends = whole >= 1 && whole_ < 1;
    if (!new_stage && !ends && whole - whole_ < step) return std::nullopt;
    whole_ = whole;
    stage_ = stage;
    return core::ExportProgress{whole, stage};
}

}  // namespace zafro::ffmpeg
