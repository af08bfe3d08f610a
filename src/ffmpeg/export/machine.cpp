/*
 * Splits what the export plan asks into figures settled at once, the cores and the memory budget,
 * and callables that start FFmpeg or query the disk only when the plan calls them.
 */
#include "ffmpeg/export/machine.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/cores.hpp"
#include "platform/memory.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {

std::uint64_t default_memory_budget() {
    constexpr std::uint64_t gibibyte = 1ull << 30;
    const std::uint64_t memory = platform::physical_memory();
    // A reported 0 counts as unknown and gets the full gibibyte; min alone would give a budget of
    // 0. With 4 GiB the budget is 512 MiB, and from 8 GiB up it stays at 1 GiB.
    return memory == 0 ? gibibyte : std::min(gibibyte, memory / 8);
}

std::optional<std::uint32_t> probed_frame_height(const core::ExportOptions& options, RunTurn turn) {
    if (options.crop) return scaled_height(options, 0, 0);
    const auto picture = picture_size(options.input, turn);
    if (!picture) return std::nullopt;
    return scaled_height(options, picture->width, picture->height);
}

FrameLook frame_look(const core::ExportOptions& options, RunTurn turn) {
    struct Looked {
        // Kept apart from the height so that a failed look, also nullopt, is remembered and not
        // run again.
        bool done = false;
        std::optional<std::uint32_t> height;
    };
    // Copies of this closure share one result through the pointer; the options are copied in, so
    // it may outlive the caller's.
    return [options, turn, looked = std::make_shared<Looked>()] {
        if (!looked->done) {
            looked->height = probed_frame_height(options, turn);
            looked->done = true;
        }
        return looked->height;
    };
}

Machine this_machine(unsigned cores, std::uint64_t memory_budget) {
    const auto free_room = []() -> std::optional<std::uint64_t> {
        const auto folder = platform::private_temp_dir();
        if (!folder) return std::nullopt;
        std::error_code error;
        const auto room = std::filesystem::space(*folder, error);
        if (error) return std::nullopt;
        // Measured afresh at each call; available leaves out space reserved for privileged
        // processes, which free would count.
        return room.available;
    };
    return Machine{cores == 0 ? static_cast<unsigned>(platform::usable_cores()) : cores, memory_budget,
                   free_room};
}

}  // namespace zafro::ffmpeg
