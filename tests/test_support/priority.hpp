#pragma once
// The CPU priority a process runs at, read from outside: Linux's nice value of each of its threads in
// /proc, Windows' priority class.

#include <cstdint>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace zafro::testing {

enum class Priority { normal, lowest, mixed };

// nullopt when the process cannot be read (it has ended).
inline std::optional<Priority> process_priority(std::int64_t pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return std::nullopt;
    // A process that has ended stays readable while any handle to it is open.
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
        CloseHandle(process);
        return std::nullopt;
    }
    const DWORD priority = GetPriorityClass(process);
    CloseHandle(process);
    if (priority == 0) return std::nullopt;
    if (priority == NORMAL_PRIORITY_CLASS) return Priority::normal;
    if (priority == IDLE_PRIORITY_CLASS) return Priority::lowest;
    return Priority::mixed;
#else
    bool any_normal = false, any_lowest = false, any_other = false;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        // After the name: field 3 (state) onwards; the nice value is field 19.
        std::istringstream fields(stat.substr(name_end + 1));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
        }
        const int nice = std::stoi(field);
        (nice == 0 ? any_normal : nice == 19 ? any_lowest : any_other) = true;
    }
    if (!any_normal && !any_lowest && !any_other) return std::nullopt;
    if (any_other || (any_normal && any_lowest)) return Priority::mixed;
    return any_lowest ? Priority::lowest : Priority::normal;
#endif
}

}  // namespace zafro::testing
