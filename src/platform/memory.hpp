#pragma once
// How much memory the machine has, to keep FFmpeg's largest graphs within a share of it, and how many
// cores we may use, to run FFmpeg side by side only where that pays.
// Backends: memory_posix.cpp, memory_windows.cpp.

#include <cstdint>

namespace zafro::platform {

// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t physical_memory();

// The processors this process may run on (its affinity, so `taskset` counts); at least 1.
unsigned usable_cores();

}  // namespace zafro::platform
