#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/gif_join.hpp"
#include "ffmpeg/parallel_export.hpp"
#include "image_files.hpp"

namespace {

using zafro::ffmpeg::chunk_final_delay;
using zafro::ffmpeg::GifJoiner;
using zafro::ffmpeg::parallel_export_pays;
using zafro::ffmpeg::plan_chunks;
using zafro::ffmpeg::read_gif_layout;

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

zafro::core::ExportOptions gif_options(std::uint32_t fps) {
    zafro::core::ExportOptions o;
    o.format = zafro::core::ExportFormat::gif;
    o.fps = fps;
    o.width = 480;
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

TEST(ParallelExport, PaysOnlyForLongGifsOnEnoughCoresWithRoom) {
    const auto o = gif_options(15);
    const std::uint64_t room = 1ull << 40;
    EXPECT_TRUE(parallel_export_pays(o, 15, 8, 270, room));
    EXPECT_FALSE(parallel_export_pays(o, 15, 2, 270, room)) << "two cores";
    EXPECT_FALSE(parallel_export_pays(o, 2, 8, 270, room)) << "short";
    auto apng = o;
    apng.format = zafro::core::ExportFormat::apng;
    EXPECT_FALSE(parallel_export_pays(apng, 15, 8, 270, room));
    // 225 frames of 480 × 270 × 4 bytes: about 117 MB of raw frames.
    const std::uint64_t frames_bytes = 225ull * 480 * 270 * 4;
    EXPECT_FALSE(parallel_export_pays(o, 15, 8, 270, frames_bytes)) << "a full folder";
    EXPECT_TRUE(parallel_export_pays(o, 15, 8, 270, frames_bytes * 2));
}

}  // namespace
