#pragma once
// Keeps a test process, its threads and the children they start on one core, for tests of the one-run
// export (on enough cores a long GIF takes the parallel form). Call before any thread starts.

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace zafro::testing {

inline bool pin_to_one_core() {
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return false;
    return SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)) != 0;
#else
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return ::sched_setaffinity(0, sizeof(set), &set) == 0;
    }
    return false;
#endif
}

}  // namespace zafro::testing
