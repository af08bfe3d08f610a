#pragma once
// What the export plan asks of this machine and this video: the memory budget, the temporary folder's free
// room, the cores, and a quick look at the input for the finished frame's height.

#include <cstdint>
#include <optional>

#include "core/records.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

// What the one-pass palette graph of one FFmpeg run may hold in memory on this machine: 1 GiB, or an
// eighth of the physical memory when that is less.
std::uint64_t default_memory_budget();

// The finished frame's height: from the crop when there is one, else from a quick look at the input;
// nullopt when FFmpeg cannot read it. Its one run waits for `turn`.
std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options, RunTurn turn = {});

// probed_frame_height's look, run at most once however often it is asked.
FrameLook frame_look(const core::ExportOptions& options, RunTurn turn = {});

// This machine with `cores` (0: those we may use) and `memory_budget`; the free room of our private
// temporary folder, when asked.
Machine this_machine(unsigned cores, std::uint64_t memory_budget);

}  // namespace zafro::ffmpeg
