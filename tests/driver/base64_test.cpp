/*
 * Checks base64_encode against known pairs, covering padding, high and zero bytes, and long input.
 */
#include <gtest/gtest.h>

#include <string>

#include "ffmpeg/editor/preview.hpp"

namespace {

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                   Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zafro::ffmpeg::base64_encode(c.in), c.out);
    }
}

TEST(Base64, HighBytesUseTheStandardAlphabet) {
    // These 24 bits split into 62, 63, 62, 63, the two last alphabet entries. The explicit lengths
    // keep the zero bytes below.
    EXPECT_EQ(zafro::ffmpeg::base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(zafro::ffmpeg::base64_encode(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

TEST(Base64, LongInputStaysOnOneLine) {
    // 3000 bytes make 1000 groups of four characters, without padding.
    const std::string encoded = zafro::ffmpeg::base64_encode(std::string(3000, 'x'));
    EXPECT_EQ(encoded.size(), 4000u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
