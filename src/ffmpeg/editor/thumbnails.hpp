#pragma once
// The thumbnail strip under the timeline: one image of `count` pictures side by side, from one FFmpeg run
// over the video's keyframes, kept in our private temporary folder while that video is open.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/run/newest_first.hpp"

namespace zafro::ffmpeg {

inline constexpr std::uint32_t max_thumbnail_count = 200;
inline constexpr std::uint32_t min_thumbnail_height = 16;
inline constexpr std::uint32_t max_thumbnail_height = 512;
inline constexpr std::string_view thumbnails_failed_text = "Vignettes impossibles à créer pour cette vidéo.";
// The answer of a request a newer one replaced before it ended; the page drops it.
inline constexpr std::string_view thumbnails_superseded_text = "superseded";

struct Thumbnails {
    std::filesystem::path path;  // a PNG: `count` pictures of tile_width × tile_height in one row
    std::uint32_t count = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    double interval = 0;  // seconds of video per picture; picture i shows the keyframe nearest i × interval
};

// FFmpeg's list for the strip of `input` (keyframes only, one picture per `duration` / `count` seconds,
// `height` pixels high, the last picture repeated where the video ends early) written to `output`.
std::vector<std::string> build_thumbnail_args(const std::string& input, double duration, std::uint32_t count,
                                              std::uint32_t height, const std::string& output);

// The strip of `input`. The same request again answers the file already made; a request for another
// video (or another size) removes the strip made before, so at most one exists, and it is removed at exit.
// Errors: check_input's texts, the runner's texts, thumbnails_failed_text, or thumbnails_superseded_text
// when a newer request began before this one ended (its file is then removed).
std::expected<Thumbnails, std::string> render_thumbnails(const std::string& input, double duration,
                                                         std::uint32_t count, std::uint32_t height);

// Width and height of a PNG file's bytes; nullopt when they are not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

// The strip requests' order: a strip for a newly opened video comes before an older one still running.
NewestFirst& thumbnail_requests();

}  // namespace zafro::ffmpeg
