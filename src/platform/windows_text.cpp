// Text conversions and system messages shared by the Windows backends.

#include "platform/windows_text.hpp"

#include "platform/windows_errors.hpp"

namespace zafro::platform {

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD (the system converters differ on this between versions).
std::string utf8_from_wide(std::wstring_view wide) {
    std::string text;
    // One byte per unit is exact for ASCII; other text makes the string grow.
    text.reserve(wide.size());
    const auto put = [&](char32_t c) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: the top bits go into the lead byte, the low six into the
            // continuation byte.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(wide[i]);
        // A high surrogate in last place has no partner to read and falls through to the
        // replacement.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the lone surrogate is replaced; the unit after it is read in its own turn.
        put(unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
    }
    return text;
}

std::string system_text(DWORD error) {
    return error_text(static_cast<long>(error));
}

// Invalid UTF-8 becomes U+FFFD, as everywhere else in the program.
std::wstring wide_from_utf8(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error.
    if (text.empty()) return {};
    // The first call only counts the UTF-16 units. As the length is explicit, no terminator is
    // counted.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed count gives an empty string.
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace zafro::platform
