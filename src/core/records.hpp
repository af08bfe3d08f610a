#pragma once
// The records that cross the bridge, with strict decoders: a value of the wrong type or out of range is
// refused, never coerced.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafro::core {

enum class ExportFormat { gif, apng };
enum class Flip { none, horizontal, vertical };
enum class Playback { forward, reverse, bounce };

// A rectangle of the frame as shown (after the file's own rotation), in pixels.
struct Crop {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Crop&) const = default;
};

inline constexpr std::uint32_t min_crop_side = 16;
inline constexpr double min_speed = 0.25;
inline constexpr double max_speed = 4;
inline constexpr double max_end_pause = 10;

struct ExportOptions {
    std::string input;
    std::string output;  // empty when absent
    ExportFormat format = ExportFormat::gif;
    double start = 0;
    double end = 0;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::int32_t loop_count = 0;
    std::uint32_t colors = 0;
    std::string dither;
    bool keep_alpha = false;
    bool apng_palette = false;
    bool apng_compact = false;
    std::optional<Crop> crop;  // absent: the whole frame
    std::uint32_t rotate = 0;  // clockwise degrees after the crop: 0, 90, 180 or 270
    Flip flip = Flip::none;
    double speed = 1;  // min_speed to max_speed
    Playback playback = Playback::forward;
    double end_pause = 0;  // seconds the last frame is held longer, 0 to max_end_pause
    // 1 to 100: our own GIF encoder, trading bytes for error below 100; absent: FFmpeg's palette filters.
    std::optional<std::uint32_t> quality;
};

struct VideoInfo {
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    bool has_alpha = false;      // some shown pixel is not opaque
    bool variable_rate = false;  // frames at no one rate: fps is their average
};

// The analysis reads the selection for the palette, the encoding writes the file.
enum class ProgressStage { analysis, encoding };

struct ExportProgress {
    double ratio = 0;  // the whole bar, both stages
    ProgressStage stage = ProgressStage::encoding;
};

// Decoders answer the value or the reason it was refused (the caller adds argument and command names).
std::expected<ExportOptions, std::string> decode_export_options(const nlohmann::json& value);
std::expected<double, std::string> decode_float64(const nlohmann::json& value);
std::expected<std::string, std::string> decode_string(const nlohmann::json& value);

nlohmann::ordered_json to_json(const VideoInfo& info);
nlohmann::ordered_json to_json(const ExportProgress& progress);

}  // namespace zafro::core
