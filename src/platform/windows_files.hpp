#pragma once
// Windows only: the identity of an open file, and error texts as FFmpeg words them.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace zafro::platform {

// nullopt for a link (reparse point) or a folder, and when the system cannot tell.
std::optional<FileIdentity> identity_of(HANDLE file);

// The system's text for an error, in FFmpeg's words for the causes a user can act on.
std::string cause_text(DWORD error);

// cause_text, and for a refusal inside a folder Windows Security's Controlled folder access protects by
// default (Documents, Pictures, Videos, Music, Desktop, Favorites), the setting's name, which the page
// explains.
std::string folder_refusal_text(const std::filesystem::path& folder, DWORD error);

// Another program (OneDrive, an antivirus, a viewer) still holds `file` after several seconds.
std::string held_file_text(const std::filesystem::path& file);

}  // namespace zafro::platform
