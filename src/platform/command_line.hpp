#pragma once
// The arguments the process was started with, program name first, as UTF-8.

#include <string>
#include <vector>

namespace zafro::platform {

// POSIX: argv as given. Windows: argc/argv are not used; the wide command line is split and converted, so a
// name outside the ANSI code page arrives intact (a lone surrogate becomes U+FFFD).
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace zafro::platform
