/*
 * Reads the machine's memory and the usable processors from the system, with 0 for unknown memory
 * and 1 as the least processor count.
 */
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/memory.hpp"

namespace zafro::platform {

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    // Widened before multiplying, so that a 32-bit long cannot overflow: 2097152 pages of 4096
    // bytes make 8589934592.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace zafro::platform
