/*
 * Rebuilds the arguments as UTF-8 from the wide command line, ignoring the narrow ones passed in;
 * when the split fails, the list is empty.
 */
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "platform/command_line.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {

std::vector<std::string> command_line(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    // The array and its strings are one block, so one call frees both.
    if (wide) LocalFree(wide);
    return args;
}

}  // namespace zafro::platform
