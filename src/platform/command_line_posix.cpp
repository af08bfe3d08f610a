/*
 * Copies the argc entries of argv, leaving out the terminating null pointer.
 */
#include "platform/command_line.hpp"

namespace zafro::platform {

std::vector<std::string> command_line(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace zafro::platform
