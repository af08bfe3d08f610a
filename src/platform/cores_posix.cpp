/*
 * Counts the CPUs in the process's affinity mask on Linux; elsewhere, or when that fails, the
 * processors online, and 1 when that is unknown too.
 */
#include <sched.h>
#include <unistd.h>

#include "platform/cores.hpp"

namespace zafro::platform {

std::size_t usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace zafro::platform
