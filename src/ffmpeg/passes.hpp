#pragma once
// Whether an excerpt's palette graph runs as two passes: the one-pass graph holds every frame of the
// excerpt until its palette exists, which a tall, wide, fast excerpt may not fit in memory.

#include <cstdint>

#include "app/records.hpp"

namespace zafro::ffmpeg {

// What the one-pass palette graph of one excerpt run may hold: 1 GiB.
inline constexpr std::uint64_t excerpt_memory_budget = std::uint64_t{1} << 30;

// Reads the input's size only when a frame four times taller than wide would exceed `budget`; an input
// FFmpeg cannot read gives false (it fails the same way in one pass).
bool excerpt_needs_two_passes(const app::ExportOptions& options, double duration, std::uint64_t budget);

}  // namespace zafro::ffmpeg
