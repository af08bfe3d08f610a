#pragma once

#include <string>
#include <vector>

namespace zafro::app {

// Builds the shell (services, setup step, the five commands) and runs it with the built-in configuration
// until the window closes. `command_line` (program name first) is read for "Open with" only: one argument
// naming an existing file opens it. A start failure ends the process with a fatal error.
void run(const std::vector<std::string>& command_line);

}  // namespace zafro::app
