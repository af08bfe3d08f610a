/*
 * Runs check_animation on a small GIF and a small APNG held in memory, and compares either the
 * frame count and size or the exact fault it returns. Both samples are decoded once at start-up
 * and never modified; each damaged file is built from a copy. The tests go from whole files to
 * every shorter prefix, then to targeted edits, and end with a reader that fails halfway. Together
 * they pin down which fault belongs to which kind of damage.
 */
#include "image/animation_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zafro::image::AnimationFault;
using zafro::image::AnimationFormat;
using zafro::image::check_animation;

// Turns each pair of hex digits into one byte, so "3b" becomes 59, the character ';'. A lone digit
// at the end would be dropped without an error.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// Three 2 x 2 frames as FFmpeg writes them.
const std::string gif = from_hex(
    "47494638396102000200f71f310000002400004800006c0000900000b40000d80000fc00000024002424004824006c2400902400"
    "b42400d82400fc24000048002448004848006c4800904800b44800d84800fc4800006c00246c00486c006c6c00906c00b46c00d8"
    "6c00fc6c000090002490004890006c9000909000b49000d89000fc900000b40024b40048b4006cb40090b400b4b400d8b400fcb4"
    "0000d80024d80048d8006cd80090d800b4d800d8d800fcd80000fc0024fc0048fc006cfc0090fc00b4fc00d8fc00fcfc00000055"
    "2400554800556c0055900055b40055d80055fc00550024552424554824556c2455902455b42455d82455fc245500485524485548"
    "48556c4855904855b44855d84855fc4855006c55246c55486c556c6c55906c55b46c55d86c55fc6c550090552490554890556c90"
    "55909055b49055d89055fc905500b45524b45548b4556cb45590b455b4b455d8b455fcb45500d85524d85548d8556cd85590d855"
    "b4d855d8d855fcd85500fc5524fc5548fc556cfc5590fc55b4fc55d8fc55fcfc550000aa2400aa4800aa6c00aa9000aab400aad8"
    "00aafc00aa0024aa2424aa4824aa6c24aa9024aab424aad824aafc24aa0048aa2448aa4848aa6c48aa9048aab448aad848aafc48"
    "aa006caa246caa486caa6c6caa906caab46caad86caafc6caa0090aa2490aa4890aa6c90aa9090aab490aad890aafc90aa00b4aa"
    "24b4aa48b4aa6cb4aa90b4aab4b4aad8b4aafcb4aa00d8aa24d8aa48d8aa6cd8aa90d8aab4d8aad8d8aafcd8aa00fcaa24fcaa48"
    "fcaa6cfcaa90fcaab4fcaad8fcaafcfcaa0000ff2400ff4800ff6c00ff9000ffb400ffd800fffc00ff0024ff2424ff4824ff6c24"
    "ff9024ffb424ffd824fffc24ff0048ff2448ff4848ff6c48ff9048ffb448ffd848fffc48ff006cff246cff486cff6c6cff906cff"
    "b46cffd86cfffc6cff0090ff2490ff4890ff6c90ff9090ffb490ffd890fffc90ff00b4ff24b4ff48b4ff6cb4ff90b4ffb4b4ffd8"
    "b4fffcb4ff00d8ff24d8ff48d8ff6cd8ff90d8ffb4d8ffd8d8fffcd8ff00fcff24fcff48fcff6cfcff90fcffb4fcffd8fcfffcfc"
    "ff21ff0b4e45545343415045322e30030100000021f9040432001f002c0000000002000200000806000f083c10100021f9040532"
    "0000002c0100010001000100000804000104040021f90405320000002c010001000100010000080400010404003b");
// The compiler joins these literals before from_hex sees them, so a digit pair may be split across
// two lines. Only the joined length has to be even.
const std::string apng = from_hex(
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a7300000009704859730000000100000001004f25"
    "c4d6000000086163544c0000000300000000ceedbac00000001a6663544c00000000000000020000000200000000000000000001"
    "0"
    "0020000e6478db80000001049444154789c63f8cbc000440c100a001fae03f5f6182a590000001a6663544c00000001000000010"
    "00000010000000000000000000100020000cf1f8bbc000000106664415400000002789c63f8cbc0000002fb00fe6e73cc3400000"
    "01"
    "a6663544c000000030000000100000001000000000000000000010002000022895855000000106664415400000004789c63f8cbc"
    "0"
    "000002fb00fece9613e90000000049454e44ae426082");

// The byte count must equal the full size, which shows that the check read up to the last byte.
TEST(AnimationCheck, WholeFilesPassWithTheirFrameCount) {
    const auto g = check_animation(AnimationFormat::gif, gif);
    ASSERT_TRUE(g.has_value()) << static_cast<int>(g.error());
    EXPECT_EQ(g->frames, 3u);
    EXPECT_EQ(g->bytes, gif.size());
    const auto a = check_animation(AnimationFormat::apng, apng);
    ASSERT_TRUE(a.has_value()) << static_cast<int>(a.error());
    EXPECT_EQ(a->frames, 3u);
    EXPECT_EQ(a->bytes, apng.size());
}

// What a full disk leaves: any prefix of a finished file.
TEST(AnimationCheck, EveryShorterPrefixIsTruncated) {
    for (auto [format, bytes] :
         {std::pair{AnimationFormat::gif, gif}, std::pair{AnimationFormat::apng, apng}}) {
        // Starts at 0, so empty input counts as truncated too, and stops one byte short of the
        // complete file.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            const auto result = check_animation(format, std::string_view(bytes).substr(0, size));
            ASSERT_FALSE(result.has_value()) << size;
            EXPECT_EQ(result.error(), AnimationFault::truncated) << size;
        }
    }
}

TEST(AnimationCheck, DamagedFilesAreRefused) {
    struct Case {
        const char* label;
        AnimationFormat format;
        std::string bytes;
        AnimationFault fault;
    };
    // The length stays the same, so the fault must be malformed, not truncated.
    std::string zero_tail = gif;
    std::fill(zero_tail.end() - 20, zero_tail.end(), '\0');
    // The last byte is replaced, not removed; removing it would make a prefix, which the test
    // above expects to be truncated.
    std::string no_trailer = gif;
    no_trailer.back() = '\0';
    // The search lands on the chunk's four-letter type, so offset 6 is the third byte of its data.
    // Flipping one bit there leaves the chunk layout intact but breaks its CRC.
    std::string flipped = apng;
    flipped[apng.find("IDAT") + 6] ^= 0x10;
    // The last frame's fcTL and fdAT gone, IEND kept: acTL still announces three.
    const auto last_fctl = apng.rfind("fcTL") - 4;
    // A PNG chunk starts with a four-byte length before its type, hence the step back by 4 at both
    // cuts. The remaining chunks are whole with valid CRCs, so the only thing wrong is two frames
    // where three are announced.
    const std::string dropped_frame = apng.substr(0, last_fctl) + apng.substr(apng.rfind("IEND") - 4);
    // The first 13 bytes are the 6-byte signature and the 7-byte screen descriptor; ';' is the GIF
    // trailer.
    std::string no_frame = gif.substr(0, 13) + ";";
    // Byte 10 holds the descriptor's flags. With the colour table flag left set, the trailer would
    // be read as the first byte of a table.
    no_frame[10] = '\0';  // no colour table either
    std::string bad_signature = apng;
    bad_signature[1] = 'Q';
    // Extra bytes after a complete file are trailing, wrong bytes within it are malformed, and
    // intact chunks with the wrong number of frames are frame_count. The label is what identifies
    // a failing case in the log.
    const std::vector<Case> cases = {
        {"GIF with a byte after the trailer", AnimationFormat::gif, gif + ";", AnimationFault::trailing},
        {"GIF whose last bytes were zeroed", AnimationFormat::gif, zero_tail, AnimationFault::malformed},
        {"GIF without its trailer", AnimationFormat::gif, no_trailer, AnimationFault::malformed},
        {"GIF header only and trailer", AnimationFormat::gif, no_frame, AnimationFault::malformed},
        {"PNG bytes as a GIF", AnimationFormat::gif, apng, AnimationFault::malformed},
        {"APNG with a byte after IEND", AnimationFormat::apng, apng + "x", AnimationFault::trailing},
        {"APNG with a flipped bit", AnimationFormat::apng, flipped, AnimationFault::malformed},
        {"APNG missing a frame", AnimationFormat::apng, dropped_frame, AnimationFault::frame_count},
        {"APNG with a wrong signature", AnimationFormat::apng, bad_signature, AnimationFault::malformed},
        {"GIF bytes as an APNG", AnimationFormat::apng, gif, AnimationFault::malformed},
    };
    for (const auto& c : cases) {
        const auto result = check_animation(c.format, c.bytes);
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), c.fault) << c.label;
    }
}

TEST(AnimationCheck, AFailedReadIsNotAnEnd) {
    for (auto [format, bytes] :
         {std::pair{AnimationFormat::gif, gif}, std::pair{AnimationFormat::apng, apng}}) {
        // Declared inside the loop, so each format gets one good read before the failure.
        bool first = true;
        // Follows the reader's convention: fill the span and return the number of bytes written,
        // or a negative number when the read fails.
        const zafro::image::ByteSource failing = [&](std::span<char> into) -> std::ptrdiff_t {
            if (!first) return -1;
            first = false;
            const std::size_t half = bytes.size() / 2;
            // The span must have room for half a sample, which matters if a larger sample is ever
            // used here.
            std::copy_n(bytes.data(), half, into.data());
            return static_cast<std::ptrdiff_t>(half);
        };
        const auto result = check_animation(format, failing);
        ASSERT_FALSE(result.has_value());
        // The same half file given as a plain prefix is truncated; the failed read alone makes the
        // difference.
        EXPECT_EQ(result.error(), AnimationFault::unreadable);
    }
}

}  // namespace
