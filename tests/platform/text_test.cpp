#include "platform/text.hpp"

#include <gtest/gtest.h>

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

TEST(Text, TrimsUnicodeSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_space("  out_time_us=5\r\n"), "out_time_us=5");
    EXPECT_EQ(trim_unicode_space("\xC2\xA0x\xE2\x80\x83"), "x");  // no-break space, em space
    EXPECT_EQ(trim_unicode_space(" \t \r\n"), "");
    EXPECT_EQ(trim_unicode_space("é"), "é");
}

}  // namespace
}  // namespace zafro::platform
