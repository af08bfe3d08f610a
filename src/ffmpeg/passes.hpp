#pragma once
// Whether a palette graph runs as two passes: the one-pass graph holds every frame of the selection until
// its palette exists, which a tall, wide, fast or long selection may not fit in memory.

#include <cstdint>
#include <optional>

#include "core/records.hpp"

namespace zafro::ffmpeg {

// What the one-pass palette graph of one FFmpeg run may hold in memory on this machine: 1 GiB, or an
// eighth of the physical memory when that is less.
std::uint64_t default_memory_budget();

// Reads the input's size only when a frame four times taller than wide would exceed `budget`; an input
// FFmpeg cannot read gives false (it fails the same way in one pass).
bool input_needs_two_passes(const core::ExportOptions& options, double duration, std::uint64_t budget);

// The height of the export's frames, from a quick look at the input; nullopt when FFmpeg cannot read it.
std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options);

}  // namespace zafro::ffmpeg
