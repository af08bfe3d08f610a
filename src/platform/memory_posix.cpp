#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

void return_large_blocks_to_system() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc's own one rises to the largest block freed so far (up to 32 MiB), after which
    // frame buffers are carved from arenas that keep their pages.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace zafro::platform
