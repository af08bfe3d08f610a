#pragma once
// "Open with": the one input the program reads at start.

#include <optional>
#include <string>
#include <vector>

namespace zafro::core {

// The file to open once the page is ready: given the command line (program name first), the absolute form of
// its one argument when that names an existing file (not a folder). Anything else, a second argument
// included, gives nothing.
std::optional<std::string> opened_file(const std::vector<std::string>& command_line);

}  // namespace zafro::core
