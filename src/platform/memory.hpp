#pragma once
// How much memory the machine has, to keep FFmpeg's largest graphs within a share of it; and how the
// process hands back what its exports used. Backends: memory_posix.cpp, memory_windows.cpp.

#include <cstdint>

namespace zafro::platform {

// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t physical_memory();

// Large blocks (frames, colour tables) come from the system and go back to it when freed, rather than stay
// in the allocator's per-thread pools. Once at start-up, before any worker thread.
void return_large_blocks_to_system();

// Gives the allocator's free pages back to the system: after an export, whose threads freed much.
void release_free_memory();

}  // namespace zafro::platform
