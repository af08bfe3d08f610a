#pragma once
// The finished frame, checked before any run that makes it: a crop inside the picture, and a frame no
// bigger than one run can hold.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view crop_outside_text =
    "Le recadrage dépasse l'image de la vidéo : refaites le recadrage.";
inline constexpr std::string_view frame_too_large_text =
    "L'image finale serait trop grande (au plus 8 192 pixels de côté et 33 millions de pixels) : baissez "
    "la largeur ou choisissez un recadrage moins étroit.";

// A side FFmpeg's encoders and our joins all take, and a frame of 128 MiB in RGBA: the graph holds a few
// copies of it, and eight fill the 1 GiB memory budget.
inline constexpr std::uint32_t max_frame_side = 8192;
inline constexpr std::uint64_t max_frame_pixels = 8192ull * 4096;

// The picture's size as shown (after the file's rotation), from a quick look at the input, kept for as
// long as the file is the same; nullopt when FFmpeg cannot read it. Its one run waits for `turn`.
struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<PictureSize> picture_size(const std::string& input, RunTurn turn = {});

// The finished frame's width and height for a picture of `picture`.
PictureSize finished_frame(const core::ExportOptions& options, PictureSize picture);

// Errors: crop_outside_text, frame_too_large_text. Looks at the input only for a crop, or for a width at
// which a picture four times taller than wide would not fit; an input FFmpeg cannot read passes (its run
// fails later on its own).
std::expected<void, std::string> check_frame(const core::ExportOptions& options, RunTurn turn = {});

}  // namespace zafro::ffmpeg
