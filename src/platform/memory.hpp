#pragma once
// How much memory the machine has, to keep FFmpeg's largest graphs within a share of it.
// Backends: memory_posix.cpp, memory_windows.cpp.

#include <cstdint>

namespace zafro::platform {

// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t physical_memory();

}  // namespace zafro::platform
