#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/export/parallel_export.hpp"
#include "image/animation_check.hpp"
#include "image/apng_join.hpp"
#include "image/gif_join.hpp"
#include "image_files.hpp"

namespace {

using zafro::ffmpeg::chunk_final_delay;
using zafro::ffmpeg::parallel_export_pays;
using zafro::ffmpeg::plan_chunks;
using zafro::image::ApngJoiner;
using zafro::image::GifJoiner;
using zafro::image::read_gif_layout;

// A tiny GIF as FFmpeg writes one: header, screen with a 2-colour palette, loop block, then per frame a
// control block and a 1×1 image, then the trailer.
std::string gif(const std::vector<unsigned char>& frame_ids, unsigned char palette_colour = 0x10,
                bool loop_block = true) {
    std::string b = "GIF89a";
    b += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
    b += std::string{static_cast<char>(palette_colour), 0, 0, 0, 0, 0};
    if (loop_block) b += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const unsigned char id : frame_ids) {
        b += std::string("\x21\xF9\x04\x04", 4);
        b += static_cast<char>(id);  // the delay's low byte tells the frames apart
        b += std::string("\x00\x00\x00", 3);
        b += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    }
    b += '\x3B';
    return b;
}

std::string joined(const std::vector<std::string>& files) {
    std::ostringstream out;
    GifJoiner joiner(out);
    for (const auto& file : files) EXPECT_TRUE(joiner.add(file));
    EXPECT_TRUE(joiner.finish());
    return out.str();
}

TEST(GifJoin, KeepsTheFirstScreenAndLoopAndEveryFrameInOrder) {
    // Each later file repeats the frame before it first.
    const std::string out = joined({gif({1, 2}), gif({2, 3}), gif({3, 4, 5})});
    EXPECT_EQ(out, gif({1, 2, 3, 4, 5}));
    const auto facts = zafro::test::read_gif(out);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->frames, 5u);
    EXPECT_EQ(facts->loops, 0u);
}

TEST(GifJoin, RefusesWhatIsNotAWholeGifOrHasAnotherPalette) {
    const std::string whole = gif({1, 2});
    struct Case {
        const char* label;
        std::string bytes;
    };
    for (const auto& c :
         {Case{"no trailer", whole.substr(0, whole.size() - 1)},
          Case{"cut inside an image", whole.substr(0, whole.size() - 6)},
          Case{"cut inside the screen", whole.substr(0, 15)}, Case{"bytes after the trailer", whole + "x"},
          Case{"not a GIF", "\x89PNG\r\n\x1a\n" + whole.substr(8)},
          Case{"another palette", gif({2, 3}, 0x20)}, Case{"only the repeated frame", gif({2})}}) {
        SCOPED_TRACE(c.label);
        std::ostringstream out;
        GifJoiner joiner(out);
        ASSERT_TRUE(joiner.add(whole));
        EXPECT_FALSE(joiner.add(c.bytes));
    }
    std::ostringstream out;
    EXPECT_FALSE(GifJoiner(out).finish()) << "nothing added is no animation";
    EXPECT_FALSE(read_gif_layout(whole.substr(0, whole.size() - 1)));
}

TEST(GifJoin, ALaterLoopBlockIsDropped) {
    EXPECT_EQ(joined({gif({1}), gif({1, 2}, 0x10, true)}), gif({1, 2}));
    EXPECT_EQ(joined({gif({1}), gif({1, 2}, 0x10, false)}), gif({1, 2}));
}

// ---- APNG pieces

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string png_chunk(std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(zafro::image::png_crc(body));
}

struct PngFrame {
    char id;                  // the frame's data, one byte repeated, and its delay's numerator
    unsigned char blend = 1;  // APNG_BLEND_OP_OVER, as FFmpeg marks a frame drawn over the one before
    std::uint32_t x = 0;
    int parts = 1;              // data chunks of the frame
    unsigned char dispose = 1;  // APNG_DISPOSE_OP_BACKGROUND; 0 keeps the canvas
};

// A 2×2 APNG as FFmpeg writes one: the first frame is the default image (IDAT), sequence numbers from 0.
std::string apng(const std::vector<PngFrame>& frames, std::uint32_t plays = 0, char palette_colour = 0,
                 std::uint32_t width = 2) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    b += png_chunk("IHDR", be32(width) + be32(2) + std::string(palette_colour ? "\x08\x03" : "\x08\x02", 2) +
                               std::string(3, '\0'));
    if (palette_colour) b += png_chunk("PLTE", std::string(3, palette_colour));
    b += png_chunk("pHYs", be32(1) + be32(1) + std::string(1, '\0'));
    b += png_chunk("acTL", be32(static_cast<std::uint32_t>(frames.size())) + be32(plays));
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        b += png_chunk("fcTL", be32(sequence++) + be32(width - f.x) + be32(2) + be32(f.x) + be32(0) +
                                   std::string{'\0', f.id, '\0', 15, static_cast<char>(f.dispose),
                                               static_cast<char>(f.blend)});
        for (int part = 0; part < f.parts; ++part) {
            const std::string data(3, f.id);
            b += i == 0 ? png_chunk("IDAT", data) : png_chunk("fdAT", be32(sequence++) + data);
        }
    }
    return b + png_chunk("IEND", "");
}

std::string apng_joined(const std::vector<std::string>& files) {
    std::stringstream out;
    ApngJoiner joiner(out);
    for (const auto& file : files) EXPECT_TRUE(joiner.add(file));
    EXPECT_TRUE(joiner.finish());
    return out.str();
}

TEST(ApngJoin, CountsAndNumbersEveryFrameAndLaterFirstFramesReplaceTheCanvas) {
    // A later piece's default image turns into frame data; drawn with SOURCE, whatever FFmpeg chose.
    const std::string out = apng_joined(
        {apng({{'a'}, {'b'}}, 3), apng({{'c', 1, 0, 2}, {'d'}}, 7), apng({{'e', 0}, {'f', 1, 1}})});
    EXPECT_EQ(out, apng({{'a'}, {'b'}, {'c', 0, 0, 2}, {'d'}, {'e', 0}, {'f', 1, 1}}, 3));
    const auto facts = zafro::image::check_animation(zafro::image::AnimationFormat::apng, out);
    ASSERT_TRUE(facts) << "a whole file: every CRC, the frame count, IEND";
    EXPECT_EQ(facts->frames, 6u);
    const auto read = zafro::test::read_png(out);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->loops, 3u) << "the first piece's play count";
    // A palette, as the palette mode writes it, is kept once.
    EXPECT_EQ(apng_joined({apng({{'a'}}, 0, 'p'), apng({{'b'}, {'c'}}, 0, 'p')}),
              apng({{'a'}, {'b', 0}, {'c'}}, 0, 'p'));
}

// A later piece that starts with the frame before its chunk: that frame is left out and the next keeps
// the change FFmpeg drew on it, when the canvas it was drawn on is the one the pieces before leave.
TEST(ApngJoin, ARepeatedFirstFrameIsLeftOutAndTheChangeAfterItKept) {
    struct Case {
        const char* label;
        PngFrame last;      // the first piece's last frame
        PngFrame repeated;  // the same frame, first of the second piece
        PngFrame joined_last;
    };
    for (const auto& c : {
             // Kept: the canvas is that frame, whatever the first piece would have done with it after.
             Case{"kept, after a frame that was cleared", {'b', 1, 1}, {'b', 0, 0, 1, 0}, {'b', 1, 1, 1, 0}},
             Case{"kept", {'b', 1, 1, 1, 0}, {'b', 0, 0, 1, 0}, {'b', 1, 1, 1, 0}},
             // Cleared: the frame before covers the canvas, so clearing it clears what FFmpeg cleared.
             Case{"cleared", {'b', 1, 0, 1, 0}, {'b', 0, 0, 1, 1}, {'b', 1, 0, 1, 1}},
         }) {
        SCOPED_TRACE(c.label);
        std::stringstream out;
        ApngJoiner joiner(out);
        ASSERT_TRUE(joiner.add(apng({{'a'}, c.last}, 2)));
        ASSERT_TRUE(joiner.add(apng({c.repeated, {'c', 1, 1, 1, 0}, {'d'}}), true));
        ASSERT_TRUE(joiner.finish());
        EXPECT_EQ(out.str(), apng({{'a'}, c.joined_last, {'c', 1, 1, 1, 0}, {'d'}}, 2))
            << "three frames of the second piece, two kept as they are";
        const auto facts = zafro::image::check_animation(zafro::image::AnimationFormat::apng, out.str());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->frames, 4u);
    }

    // Cleared after a partial frame: the change would be drawn on what that frame did not cover. Refused
    // before anything of it is written, so the piece encoded again on its own still joins.
    std::stringstream out;
    ApngJoiner joiner(out);
    ASSERT_TRUE(joiner.add(apng({{'a'}, {'b', 1, 1, 1, 0}})));
    const auto refused = joiner.add(apng({{'b', 0, 0, 1, 1}, {'c', 1, 1, 1, 0}}), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), zafro::image::overlap_unjoinable_text);
    ASSERT_TRUE(joiner.add(apng({{'c'}})));
    ASSERT_TRUE(joiner.finish());
    EXPECT_EQ(out.str(), apng({{'a'}, {'b', 1, 1, 1, 0}, {'c', 0}}));

    std::stringstream first;
    EXPECT_FALSE(ApngJoiner(first).add(apng({{'a'}, {'b'}}), true)) << "no frame before the first piece";
}

TEST(ApngJoin, RefusesWhatCannotBeJoined) {
    const std::string whole = apng({{'a'}, {'b'}});
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::string bad_crc = apng({{'c'}, {'d'}});
    bad_crc[bad_crc.size() - 20] ^= 1;
    for (const auto& c :
         {Case{"no IEND", whole.substr(0, whole.size() - 12)},
          Case{"cut inside a chunk", whole.substr(0, whole.size() - 30)}, Case{"a wrong CRC", bad_crc},
          Case{"a GIF", gif({1, 2})}, Case{"another palette", apng({{'c'}}, 0, 'q')},
          Case{"another size", apng({{'c'}}, 0, 0, 4)}, Case{"a partial first frame", apng({{'c', 0, 1}})},
          Case{"a still PNG", std::string("\x89PNG\r\n\x1a\n", 8) +
                                  png_chunk("IHDR", be32(2) + be32(2) + std::string("\x08\x02\0\0\0", 5)) +
                                  png_chunk("IDAT", "xyz") + png_chunk("IEND", "")}}) {
        SCOPED_TRACE(c.label);
        std::stringstream out;
        ApngJoiner joiner(out);
        ASSERT_TRUE(joiner.add(whole));
        EXPECT_FALSE(joiner.add(c.bytes));
    }
    std::stringstream paletted;
    ApngJoiner joiner(paletted);
    ASSERT_TRUE(joiner.add(apng({{'a'}}, 0, 'p')));
    EXPECT_FALSE(joiner.add(whole)) << "no palette after one";
    std::stringstream out;
    EXPECT_FALSE(ApngJoiner(out).finish()) << "nothing added is no animation";
}

zafro::core::ExportOptions gif_options(std::uint32_t fps) {
    zafro::core::ExportOptions o;
    o.format = zafro::core::ExportFormat::gif;
    o.fps = fps;
    o.width = 480;
    o.colors = 256;
    return o;
}

TEST(ChunkPlan, EdgesOnWholeSecondsAtMostOnePerCore) {
    struct Case {
        double duration;
        std::uint32_t fps;
        unsigned cores;
        std::uint64_t frames;
        std::vector<std::uint64_t> starts;
    };
    for (const auto& c :
         {Case{15, 15, 8, 225, {0, 30, 60, 90, 120, 150, 180, 210}},
          Case{15, 15, 16, 225, {0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210}},
          Case{6.5, 10, 4, 65, {0, 20, 40, 60}}, Case{4, 30, 2, 120, {0, 60}}, Case{0.5, 12, 8, 6, {0}},
          Case{55, 30, 8, 1650, {0, 210, 420, 630, 840, 1050, 1260, 1470}}}) {
        SCOPED_TRACE(testing::Message() << c.duration << " s at " << c.fps << " on " << c.cores);
        const auto plan = plan_chunks(gif_options(c.fps), c.duration, c.cores);
        EXPECT_EQ(plan.fps, c.fps);
        EXPECT_EQ(plan.frames, c.frames);
        EXPECT_EQ(plan.starts, c.starts);
    }
    // A one-frame APNG would be a still PNG: that last frame joins the chunk before it.
    auto apng = gif_options(15);
    apng.format = zafro::core::ExportFormat::apng;
    EXPECT_EQ(plan_chunks(apng, 4.05, 8).starts, (std::vector<std::uint64_t>{0, 15, 30, 45}));
    EXPECT_EQ(plan_chunks(gif_options(15), 4.05, 8).starts, (std::vector<std::uint64_t>{0, 15, 30, 45, 60}));
    EXPECT_EQ(plan_chunks(apng, 4.1, 8).starts, (std::vector<std::uint64_t>{0, 15, 30, 45, 60}));
}

TEST(ChunkPlan, FinalDelayIsTheOneRunsDelayAtTheEdge) {
    // The GIF muxer's delays are differences of time stamps rounded to hundredths: 7, 6, 7 at 15 i/s.
    struct Case {
        std::uint32_t fps;
        std::uint64_t edge;
        std::uint32_t delay;
    };
    for (const auto& c : {Case{15, 15, 7}, Case{15, 30, 7}, Case{10, 10, 10}, Case{12, 12, 8},
                          Case{30, 30, 3}, Case{50, 50, 2}, Case{24, 48, 4}}) {
        SCOPED_TRACE(testing::Message() << c.fps << " i/s, edge " << c.edge);
        zafro::ffmpeg::ChunkPlan plan;
        plan.fps = c.fps;
        plan.frames = c.edge * 2;
        plan.starts = {0, c.edge};
        EXPECT_EQ(chunk_final_delay(plan, 0), c.delay);
    }
}

TEST(ParallelExport, PaysOnlyForLongExportsOnEnoughCoresWithRoom) {
    const auto o = gif_options(15);
    const std::uint64_t room = 1ull << 40;
    EXPECT_TRUE(parallel_export_pays(o, 15, 8, 270, room));
    EXPECT_FALSE(parallel_export_pays(o, 15, 2, 270, room)) << "two cores";
    EXPECT_FALSE(parallel_export_pays(o, 2, 8, 270, room)) << "short";
    // 60 frames of 480 × 270 pixels are enough work; of 240 × 136, not.
    EXPECT_TRUE(parallel_export_pays(o, 4, 8, 270, room));
    auto small = o;
    small.width = 240;
    EXPECT_FALSE(parallel_export_pays(small, 4, 8, 136, room)) << "small frames";
    EXPECT_TRUE(parallel_export_pays(small, 15, 8, 136, room));
    auto reversed = o;
    reversed.playback = zafro::core::Playback::reverse;
    EXPECT_FALSE(parallel_export_pays(reversed, 15, 8, 270, room)) << "reversed";
    // FFmpeg's palette generator refuses fewer than four colours: the one run tells the user.
    for (const std::uint32_t colors : {2u, 3u}) {
        auto few = o;
        few.colors = colors;
        EXPECT_FALSE(parallel_export_pays(few, 15, 8, 270, room)) << colors << " colours";
    }
    auto four = o;
    four.colors = 4;
    EXPECT_TRUE(parallel_export_pays(four, 15, 8, 270, room));
    for (const bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "APNG with a palette" : "full-colour APNG");
        auto apng = o;
        apng.format = zafro::core::ExportFormat::apng;
        apng.apng_palette = palette;
        EXPECT_TRUE(parallel_export_pays(apng, 15, 8, 270, room));
        EXPECT_FALSE(parallel_export_pays(apng, 15, 2, 270, room)) << "two cores";
        EXPECT_FALSE(parallel_export_pays(apng, 2, 8, 270, room)) << "short";
        // The palette mode keeps the mapped frames, a byte a pixel, beside the raw ones.
        const std::uint64_t raw = 225ull * 480 * 270 * 4;
        EXPECT_EQ(parallel_export_pays(apng, 15, 8, 270, raw * 9 / 8 / 0.8), !palette);
        EXPECT_TRUE(parallel_export_pays(apng, 15, 8, 270, raw * 3 / 2 / 0.8));
    }
    // 225 frames of 480 × 270 × 4 bytes: about 117 MB of raw frames.
    const std::uint64_t frames_bytes = 225ull * 480 * 270 * 4;
    EXPECT_FALSE(parallel_export_pays(o, 15, 8, 270, frames_bytes)) << "a full folder";
    EXPECT_TRUE(parallel_export_pays(o, 15, 8, 270, frames_bytes * 2));
}

}  // namespace
