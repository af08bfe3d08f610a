#include <malloc.h>
#include <windows.h>

#include "platform/memory.hpp"

namespace zafro::platform {

std::uint64_t physical_memory() {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

// The process heap already hands large blocks to VirtualAlloc and back.
void return_large_blocks_to_system() {}

void release_free_memory() {
    _heapmin();
}

}  // namespace zafro::platform
