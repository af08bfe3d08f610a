#pragma once
// Whether a palette graph runs as two passes: the one-pass graph holds every frame of the selection until
// its palette exists, which a tall, wide, fast or long selection may not fit in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view reverse_too_long_text =
    "Trop d'images à garder en mémoire pour la lecture à l'envers ou l'aller-retour : raccourcissez la "
    "sélection, ou baissez la largeur ou les images par seconde.";

// What the one-pass palette graph of one FFmpeg run may hold in memory on this machine: 1 GiB, or an
// eighth of the physical memory when that is less.
std::uint64_t default_memory_budget();

// Reads the input's size only when a frame four times taller than wide would exceed `budget`; an input
// FFmpeg cannot read gives false (it fails the same way in one pass); its one run waits for `turn`.
bool input_needs_two_passes(const core::ExportOptions& options, double duration, std::uint64_t budget,
                            RunTurn turn = {});

// reverse_too_long_text when reversing `duration` seconds (reverse or bounce) would hold more than `budget`,
// which no number of passes mends. Reads the input's size only when the crop does not give it and a frame
// four times taller than wide would matter.
std::expected<void, std::string> check_reverse_memory(const core::ExportOptions& options, double duration,
                                                      std::uint64_t budget, RunTurn turn = {});

// Whether `duration` seconds of the options run as two passes, after check_reverse_memory.
std::expected<bool, std::string> plan_passes(const core::ExportOptions& options, double duration,
                                             std::uint64_t budget, RunTurn turn = {});

// The finished frame's height: from the crop when there is one, else from a quick look at the input;
// nullopt when FFmpeg cannot read it. Its one run waits for `turn`.
std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options, RunTurn turn = {});

}  // namespace zafro::ffmpeg
