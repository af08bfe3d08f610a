/*
 * Reads the machine's memory and the processors in the process's affinity mask, with 0 for unknown
 * memory and 1 as the least processor count.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/memory.hpp"

namespace zafro::platform {

std::uint64_t physical_memory() {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

unsigned usable_cores() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace zafro::platform
