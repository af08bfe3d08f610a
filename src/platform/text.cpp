/*
 * Walks strings one UTF-8 sequence at a time to repair, escape, unescape or trim them.
 * sequence_length() drives the four public functions: its sign tells valid from invalid and its
 * magnitude how far to move, so each loop advances by at least one byte. decode_at() is called
 * just for sequences already found valid. bytes_text() and text_bytes() are a pair and must agree
 * on the range that is_escape() tests.
 */
#include "platform/text.hpp"

#include <cstdint>

namespace zafro::platform {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or the length of its maximal invalid subpart (>= 1)
// as a negative number.
int sequence_length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    int need;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes, they fall through to -1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Only the first continuation byte has a narrower range: after E0 and F0 it rules out
        // overlong forms, after ED the surrogates, after F4 anything above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        // The i bytes before the failing one form the invalid part. For E2 82 41 the result is -2,
        // and 41 is then read afresh as a letter.
        if (at + i >= s.size()) return -i;
        const unsigned char next = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi) return -i;
    }
    return need + 1;
}

// `length` must be a positive result of sequence_length() for the same position. E2 82 AC with
// length 3 keeps 0x2 of the lead, then gives 0x82 and 0x20AC.
std::uint32_t decode_at(std::string_view s, std::size_t at, int length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (length == 1) return byte(at);
    std::uint32_t value = byte(at) & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return value;
}

constexpr std::uint32_t escape_base = 0x10FF00;  // + a byte of 0x80 .. 0xFF

bool is_escape(std::uint32_t c) {
    return c >= escape_base + 0x80 && c <= escape_base + 0xFF;
}

// `byte` must be 0x80 or more. 0xE9 gives F4 8F BF A9, which is U+10FFE9.
void append_escape(std::string& text, unsigned char byte) {
    // F4 8F BE|BF xx: the UTF-8 form of U+10FF80 + (byte - 0x80).
    text += '\xF4';
    text += '\x8F';
    text += static_cast<char>(0xBC | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequence_length(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text.append(replacement);
            at += -length;
        }
    }
    return text;
}

std::string bytes_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequence_length(bytes, at);
        // A valid sequence already in the escape range is escaped too, its 4 bytes becoming 16;
        // otherwise text_bytes() would shrink it to one byte.
        if (length > 0 && !is_escape(decode_at(bytes, at, length))) {
            text.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        const int count = length > 0 ? length : -length;
        for (int i = 0; i < count; ++i) append_escape(text, static_cast<unsigned char>(bytes[at + i]));
        at += count;
    }
    return text;
}

std::string text_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const int length = sequence_length(text, at);
        // Every escape code point takes four bytes, so shorter sequences need no decoding.
        if (length == 4) {
            if (const std::uint32_t c = decode_at(text, at, length); is_escape(c)) {
                bytes += static_cast<char>(c - escape_base);
                at += 4;
                continue;
            }
        }
        const int count = length > 0 ? length : -length;
        bytes.append(text.substr(at, count));
        at += count;
    }
    return bytes;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const int length = sequence_length(text, begin);
        if (length <= 0 || !is_unicode_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    // If the text is all white space, `begin` is already at the end and the result is empty.
    while (end > begin) {
        std::size_t start = end - 1;  // step back over continuation bytes
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const int length = sequence_length(text, start);
        // The sequence must end exactly at `end`: in 20 80 the step back lands on the space, whose
        // length 1 leaves 80 uncovered, so trimming stops.
        if (length <= 0 || start + length != end || !is_unicode_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace zafro::platform
