#pragma once
// Where things are: our own executable's folder, the system temporary folder, our process id.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zafro::platform {

// Errors: the system's text when our own location cannot be determined.
std::expected<std::filesystem::path, std::string> executable_dir();
std::filesystem::path temp_dir();
std::int64_t process_id();
// True when a process with this id runs now (used to tell stale temporary files from live ones).
bool process_is_running(std::int64_t pid);
// The user's configuration folder: $XDG_CONFIG_HOME (when absolute) or ~/.config on Linux, %APPDATA% on
// Windows. Not created. Errors: why none is known.
std::expected<std::filesystem::path, std::string> config_dir();
// The platform's executable suffix: "" on POSIX, ".exe" on Windows.
std::string executable_suffix();
// Text form of a path, as the page and FFmpeg's arguments hold it. POSIX: every byte kept (bytes_text in
// text.hpp), so path_from_text(path_text(p)) == p; Windows: characters UTF-8 cannot represent become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path a text names (UTF-8 on Windows, text_bytes on POSIX).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace zafro::platform
