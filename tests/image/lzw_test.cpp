/*
 * Round-trips palette indices through the LZW encoder and decoder and checks what comes back. The
 * lossless cases compare the decoded stream with a copy taken before encoding. The lossy case
 * compares it with the index buffer as it stands after the call, since a lossy encode may rewrite
 * that buffer to match its stream. Random input comes from fixed seeds, so a failure repeats on
 * the next run.
 */
#include "image/lzw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zafro::image;

// Values stay below 2^code_size, so each fits the code size under test; the constant 1 does even
// at size 2. A kind without a branch of its own, such as "mixed", takes the quadratic: with code
// size 4, i = 10 gives 100 / 13 = 7.
std::vector<std::uint8_t> pattern(const std::string& kind, std::size_t size, std::uint8_t code_size) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> out(size);
    const unsigned top = 1u << code_size;
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == "noise")
            out[i] = static_cast<std::uint8_t>(random() % top);
        else if (kind == "flat")
            out[i] = 1;
        else if (kind == "ramp")
            out[i] = static_cast<std::uint8_t>((i / 7) % top);
        else
            out[i] = static_cast<std::uint8_t>((i * i / 13) % top);
    }
    return out;
}

// Round trips through the plain decoder, across table resets and every code size.
TEST(Lzw, DecodesToTheSameIndices) {
    for (const std::string kind : {"noise", "flat", "ramp", "mixed"})
        for (const std::uint8_t code_size : {2, 3, 5, 8})
            for (const std::size_t size : {0u, 1u, 2u, 300u, 70000u}) {
                auto indices = pattern(kind, size, code_size);
                const auto original = indices;
                const std::string codes = lzw_encode(indices, code_size);
                // A lossless encode must leave the caller's buffer as it was.
                EXPECT_EQ(indices, original);
                const auto decoded = lzw_decode(codes, code_size);
                ASSERT_EQ(std::vector<std::uint8_t>(decoded.begin(), decoded.end()), original)
                    << kind << " " << int(code_size) << " " << size;
            }
}

TEST(Lzw, MinimumCodeSize) {
    // One entry still gets 2 bits, the floor; 16 entries just fit 4 bits and a 17th needs 5.
    const std::pair<std::size_t, std::uint8_t> rows[] = {{1, 2}, {4, 2}, {5, 3}, {16, 4}, {17, 5}, {256, 8}};
    for (const auto& [entries, bits] : rows) EXPECT_EQ(minimum_code_size(entries), bits) << entries;
}

// Noisy greys: the lossy stream is smaller, decodes to the indices it says, keeps every pixel within the
// tolerance of its own colour and never moves the transparent entry.
TEST(Lzw, LossyModeStaysWithinItsTolerance) {
    std::vector<Lab> palette;
    // Index v holds grey v, so an index can be read as its brightness; 255 is left for the
    // transparent entry.
    for (std::uint32_t v = 0; v < 255; ++v) palette.push_back(to_lab(opaque(v, v, v)));
    palette.push_back({});
    const std::uint8_t transparent = 255;
    std::mt19937 random(5);
    std::vector<std::uint8_t> indices;
    std::vector<Lab> wanted;
    for (int i = 0; i < 50000; ++i) {
        // The ramp adds 0 to 63, one step per 10 pixels, and the noise 0 to 3, so v runs from 100
        // to 166 and never meets index 255.
        const std::uint32_t v = std::min<std::uint32_t>(254, 100 + (i % 640) / 10 + random() % 4);
        indices.push_back(i % 97 == 0 ? transparent : static_cast<std::uint8_t>(v));
        wanted.push_back(palette[v]);
    }
    const auto original = indices;
    const std::string exact = [&] {
        auto copy = indices;
        return lzw_encode(copy, 8);
    }();
    const LossyLzw lossy{wanted, palette, transparent, lab_one / 50};
    const std::string bent = lzw_encode(indices, 8, &lossy);
    EXPECT_LT(bent.size(), exact.size() * 3 / 4);
    const auto decoded = lzw_decode(bent, 8);
    // Compared with the rewritten indices, not the original ones, which the lossy stream no longer
    // matches.
    ASSERT_EQ(std::vector<std::uint8_t>(decoded.begin(), decoded.end()), indices);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        ASSERT_EQ(indices[i] == transparent, original[i] == transparent) << i;
        if (indices[i] == transparent) continue;
        changed += indices[i] != original[i];
        // distance is a squared measure, hence the root before comparing with the tolerance; 1e-9
        // absorbs rounding.
        const double d = std::sqrt(double(distance(palette[indices[i]], wanted[i])));
        ASSERT_LE(d, lab_one / 50 + 1e-9) << i;
    }
    EXPECT_GT(changed, 0u);
}

TEST(Lzw, RefusesABrokenStream) {
    auto indices = pattern("mixed", 1000, 4);
    std::string codes = lzw_encode(indices, 4);
    // A stream cut in half must give an empty result, not the indices decoded so far.
    EXPECT_TRUE(lzw_decode(codes.substr(0, codes.size() / 2), 4).empty());
}

}  // namespace
