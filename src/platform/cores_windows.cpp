/*
 * Counts the set bits of the process's affinity mask, so 0b1011 gives 3; a failed query or a zero
 * mask falls back to the system's processor count.
 */
#include <windows.h>

#include <bit>

#include "platform/cores.hpp"

namespace zafro::platform {

std::size_t usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace zafro::platform
