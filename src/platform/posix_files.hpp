#pragma once
// POSIX only: the system's text for an errno, in FFmpeg's words for the causes a user can act on.

#include <string>

namespace zafro::platform {

std::string cause_text(int error);

}  // namespace zafro::platform
