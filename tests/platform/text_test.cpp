#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zafro::platform {
namespace {

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"vidéo", "vidéo"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},  // cut sequence at the end
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // one replacement for the truncated part
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte invalid
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

// U+10FF00 + byte, as UTF-8.
std::string escaped(unsigned char byte) {
    return {'\xF4', '\x8F', static_cast<char>(0xBC | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

TEST(Text, BytesTextKeepsEveryByteOfANameAndValidTextAsItIs) {
    const auto e = escaped;
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"/home/ana/clip.mp4", "/home/ana/clip.mp4"},
        {"vid\xC3\xA9o \xF0\x9F\x98\x80 \xE2\x82\xAC", "vid\xC3\xA9o \xF0\x9F\x98\x80 \xE2\x82\xAC"},
        {"caf\xE9.mp4", "caf" + e(0xE9) + ".mp4"},                    // Latin-1 é
        {"d\xE9mo/caf\xE9", "d" + e(0xE9) + "mo/caf" + e(0xE9)},      // in a folder too
        {"\xC3", e(0xC3)},                                            // cut at the end
        {"\xE2\x82x", e(0xE2) + e(0x82) + "x"},                       // truncated three-byte form
        {"\xF0\x9F\x98", e(0xF0) + e(0x9F) + e(0x98)},                // truncated four-byte form
        {"\xC0\xAF", e(0xC0) + e(0xAF)},                              // overlong "/"
        {"\xE0\x80\xAF", e(0xE0) + e(0x80) + e(0xAF)},                // overlong, three bytes
        {"\xED\xA0\x80", e(0xED) + e(0xA0) + e(0x80)},                // a surrogate in UTF-8
        {"\xF4\x90\x80\x80", e(0xF4) + e(0x90) + e(0x80) + e(0x80)},  // past U+10FFFF
        {"\x80\xBF\xFE\xFF", e(0x80) + e(0xBF) + e(0xFE) + e(0xFF)},  // lone continuations, never-valid
        // A name that really holds a code point of the escape range has its bytes escaped.
        {"\xF4\x8F\xBF\xA9", e(0xF4) + e(0x8F) + e(0xBF) + e(0xA9)},
        {"\xF4\x8F\xBE\x80", e(0xF4) + e(0x8F) + e(0xBE) + e(0x80)},
        {"\xF4\x8F\xBD\xBF", "\xF4\x8F\xBD\xBF"},  // U+10FF7F, just below the range: plain text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_text(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(text_bytes(c.text), c.bytes) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.text), c.text) << "not valid UTF-8 for " << c.bytes;
    }
}

TEST(Text, TextBytesKeepsTextOutsideTheEscapeRange) {
    EXPECT_EQ(text_bytes("a\xFF"
                         "b"),
              "a\xFF"
              "b");                                         // not text at all: kept
    EXPECT_EQ(text_bytes("\xF4\x8F\xBF"), "\xF4\x8F\xBF");  // a cut escape is not one
    EXPECT_EQ(text_bytes("x" + escaped(0xE9) + escaped(0xE9)), "x\xE9\xE9");
}

TEST(Text, RandomBytesComeBackWhole) {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> length(0, 40), byte(0, 255), biased(0xB0, 0xFF);
    for (int round = 0; round < 5000; ++round) {
        std::string bytes(static_cast<std::size_t>(length(random)), '\0');
        // Half the rounds lean on lead bytes and the escape range's own F4 8F BE/BF.
        for (char& c : bytes) c = static_cast<char>(round % 2 ? byte(random) : biased(random));
        if (round % 7 == 0 && bytes.size() > 4) bytes.replace(1, 3, "\xF4\x8F\xBF");
        const std::string text = bytes_text(bytes);
        ASSERT_EQ(utf8_lossy(text), text);
        ASSERT_EQ(text_bytes(text), bytes);
        ASSERT_EQ(bytes_text(text_bytes(text)), text);
    }
}

TEST(Text, TrimsUnicodeSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_space("  out_time_us=5\r\n"), "out_time_us=5");
    EXPECT_EQ(trim_unicode_space("\xC2\xA0x\xE2\x80\x83"), "x");  // no-break space, em space
    EXPECT_EQ(trim_unicode_space(" \t \r\n"), "");
    EXPECT_EQ(trim_unicode_space("é"), "é");
}

}  // namespace
}  // namespace zafro::platform
