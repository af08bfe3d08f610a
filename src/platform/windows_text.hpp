#pragma once
// Windows only: UTF-8 <-> UTF-16 and the system's message for an error code.

#include <windows.h>

#include <string>
#include <string_view>

namespace zafro::platform {

// A lone surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view text);
// In French, with the code after it (windows_errors.hpp).
std::string system_text(DWORD error);

}  // namespace zafro::platform
