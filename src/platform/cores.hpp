#pragma once
// How many processors this process may run on, to size the work it starts at once.
// Backends: cores_posix.cpp, cores_windows.cpp.

#include <cstddef>

namespace zafro::platform {

// The processors this process may use (its affinity, so `taskset` counts), at least 1.
std::size_t usable_cores();

}  // namespace zafro::platform
