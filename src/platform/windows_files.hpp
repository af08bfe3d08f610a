#pragma once
// Windows only: the identity of an open file, and error texts as FFmpeg words them.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/files.hpp"

namespace zafro::platform {

// nullopt for a link (reparse point) or a folder, and when the system cannot tell.
std::optional<FileIdentity> identity_of(HANDLE file);

// The system's text for an error, in FFmpeg's words for the causes a user can act on.
std::string cause_text(DWORD error);

}  // namespace zafro::platform
