#pragma once

#include <string>
#include <string_view>

namespace zafro::platform {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zafro::platform
