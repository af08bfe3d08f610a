#pragma once

#include <string>
#include <string_view>

namespace zafro::platform {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// The reversible text form of a name's bytes (how a POSIX path crosses into JSON and back). Valid UTF-8
// stays as it is; each byte of an invalid sequence becomes one code point U+10FF00 + byte (U+10FF80 ..
// U+10FFFF), and so does each byte of a code point that is itself in that range, so that every byte string
// has exactly one text form and comes back whole.
std::string bytes_text(std::string_view bytes);
// The bytes a text names: every code point of U+10FF80 .. U+10FFFF becomes its byte again; anything else
// (invalid bytes included) is kept as it is.
std::string text_bytes(std::string_view text);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zafro::platform
