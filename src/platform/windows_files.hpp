#pragma once
// Windows only: the identity of an open file.

#include <windows.h>

#include <optional>

#include "platform/files.hpp"

namespace zafro::platform {

// nullopt for a link (reparse point) or a folder, and when the system cannot tell.
std::optional<FileIdentity> identity_of(HANDLE file);

}  // namespace zafro::platform
