#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZAFRO_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAFRO_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(ZAFRO_OWN_ALLOCATOR)
#define ZAFRO_GLIBC_ALLOCATOR 1
#endif

namespace zafro::platform {
namespace {

#if defined(ZAFRO_GLIBC_ALLOCATOR)
// Resident MiB of this process; -1 where /proc is missing.
long resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return -1;
    return resident * 4096 / (1024 * 1024);
}

// What an export's chunk threads leave: frame-sized buffers freed between small blocks that stay, after a
// larger block was freed first (which raises glibc's own threshold above frame size). Twice, as two exports.
void leave_freed_frames(std::vector<void*>& kept) {
    for (int run = 0; run < 2; ++run) {
        std::thread([&kept] {
            void* large = std::malloc(4 << 20);
            std::memset(large, 1, 4 << 20);
            std::free(large);
            std::vector<void*> frames;
            for (int i = 0; i < 100; ++i) {
                frames.push_back(std::malloc(1440000));
                std::memset(frames.back(), 2, 1440000);
                kept.push_back(std::malloc(64));
            }
            for (void* frame : frames) std::free(frame);
        }).join();
    }
}

#endif

TEST(Memory, FramesFreedOnWorkersGoBackToTheSystem) {
#if !defined(ZAFRO_GLIBC_ALLOCATOR)
    GTEST_SKIP() << "glibc's allocator only";
#else
    const long start = resident_mib();
    if (start < 0) GTEST_SKIP() << "no /proc/self/statm";
    std::vector<void*> kept;
    return_large_blocks_to_system();
    leave_freed_frames(kept);
    EXPECT_LT(resident_mib() - start, 20) << "large blocks from the system";

    // Where frames came from the arenas after all (glibc's own threshold, here forced), the trim after the
    // work hands them back.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    leave_freed_frames(kept);
    release_free_memory();
    EXPECT_LT(resident_mib() - start, 20) << "trimmed after the work";
    return_large_blocks_to_system();
    for (void* block : kept) std::free(block);
#endif
}

}  // namespace
}  // namespace zafro::platform
