// Crop, turns, mirrors, speed, playback order, loop count and end pause through the real ffmpeg sidecar,
// on the videos tools/make-fixtures.sh makes. Pixels are compared on full-colour APNG, which no palette or
// dither disturbs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/editor/estimate.hpp"
#include "ffmpeg/editor/preview.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image_files.hpp"
#include "platform/tasks.hpp"
#include "test_support/environment.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::core::Crop;
using zafro::core::ExportFormat;
using zafro::core::ExportOptions;
using zafro::core::Flip;
using zafro::core::Playback;
using zafro::testing::utf8_path;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-shape-tests";

// Runs while the globals are initialized, before main and so before the tests. It relies on `work`
// being defined above it, since globals of one source file are initialized in order. Files of an
// earlier run go first, then the temporary folder is pointed inside `work`, so both must stay
// ahead of the first export.
const bool temp_folder_ready = [] {
    fs::remove_all(work);
    fs::create_directories(work / "tmp");
    zafro::testing::set_environment_variable(zafro::testing::temp_variable(), utf8_text(work / "tmp"));
    return true;
}();

// Swallows the export's events but keeps the last progress ratio for the speed test. `at` throws
// when a payload has no "ratio", so an event without that key can't pass through here.
class Silent : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json& payload) override {
        last_ratio = payload.at("ratio").get<double>();
        return true;
    }
    // -1 lies below any real ratio, so it stands for "no progress seen yet".
    double last_ratio = -1;
};

// Binary mode keeps Windows from translating line ends inside picture data. A file that can't be
// opened gives an empty string rather than an error, so callers check for emptiness or parse the
// result.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `start` and `end` are seconds of the video and `width` is that of the finished picture, after
// any turn. Fields not set here keep their ExportOptions defaults; tests change crop, speed,
// playback and the like on the result.
ExportOptions base(const char* input, ExportFormat format, double start, double end, std::uint32_t fps,
                   std::uint32_t width) {
    ExportOptions o;
    o.input = utf8_text(fixtures / input);
    o.format = format;
    o.start = start;
    o.end = end;
    o.fps = fps;
    o.width = width;
    o.colors = 64;
    o.dither = "bayer";
    return o;
}

// Every frame's delay in centiseconds (GIF graphic control blocks).
std::vector<std::uint32_t> gif_delays(std::string_view b) {
    std::vector<std::uint32_t> delays;
    // Looks at each byte offset instead of walking the blocks. A control block is 21 F9 04, one
    // packed byte, the delay in two little-endian bytes at +4, the transparent index at +6 and a
    // zero at +7. A delay stored as 0A 00 is read as 10, a tenth of a second.
    for (std::size_t at = 0; at + 8 <= b.size(); ++at) {
        if (b[at] == '\x21' && b[at + 1] == '\xF9' && b[at + 2] == '\x04' && b[at + 7] == '\0')
            delays.push_back(zafro::test::le16(b, at + 4));
    }
    return delays;
}

// Every APNG frame's delay in seconds (fcTL delay_num / delay_den; a zero denominator means 100).
std::vector<double> apng_delays(std::string_view b) {
    std::vector<double> delays;
    // Skips the 8-byte PNG signature; the first chunk starts right after it.
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint32_t length = zafro::test::be32(b, at);
        if (b.substr(at + 4, 4) == "fcTL") {
            // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so data
            // begins at +8. In fcTL the sequence number, width, height and two offsets fill 20
            // bytes, which puts the numerator at 20 and the denominator at 22, both big-endian.
            const std::size_t data = at + 8;
            const auto num =
                static_cast<unsigned char>(b[data + 20]) << 8 | static_cast<unsigned char>(b[data + 21]);
            auto den =
                static_cast<unsigned char>(b[data + 22]) << 8 | static_cast<unsigned char>(b[data + 23]);
            // Must come before the division. A numerator of 10 over a stored 0 then gives 0.1 s.
            if (den == 0) den = 100;
            delays.push_back(static_cast<double>(num) / den);
        }
        // The 12 bytes are the length, type and checksum, which the length field doesn't count.
        at += 12 + length;
    }
    return delays;
}

// Gathers 6 bits per character and emits a byte once 8 are there. For "TWFu", T is 19 and W is 22:
// value becomes 19 × 64 + 22 = 1238 with 12 bits, and 1238 >> 4 is 77, the letter M, leaving 4
// bits for the next byte.
std::string base64_decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        const auto index = alphabet.find(c);
        // The padding sign "=" isn't in the alphabet, so it ends the decoding here; so would any
        // other foreign character, without an error.
        if (index == std::string::npos) break;
        value = value << 6 | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Old high bits stay in `value` and may be shifted out of it; the mask keeps the 8
            // bits wanted now, and unsigned overflow is well defined.
            out += static_cast<char>(value >> bits & 0xFF);
        }
    }
    return out;
}

struct Frames {
    std::uint32_t width = 0, height = 0;
    // Rows run top to bottom without padding, so each string holds width × height × 3 bytes.
    std::vector<std::string> rgb;  // one rgb24 picture per frame
};

// Decodes an animation to its frames through the sidecar.
Frames decode(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    auto command = zafro::ffmpeg::ffmpeg_command();
    EXPECT_TRUE(command) << command.error();
    // A function that returns a value can't use the ASSERT macros, so a failure is recorded with
    // EXPECT and an empty result is returned; callers then stop on their own frame count check.
    if (!command) return {};
    // "-vsync" rather than "-fps_mode", which older FFmpeg builds (the Windows stand-in) do not know.
    command->args = {"-hide_banner", "-loglevel", "error", "-i",     utf8_text(file), "-f",
                     "rawvideo",     "-pix_fmt",  "rgb24", "-vsync", "passthrough",   "pipe:1"};
    const auto run = zafro::ffmpeg::run_to_completion(*command);
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_bytes : run.error());
    Frames frames{width, height, {}};
    if (!run) return frames;
    // Raw video carries no header, so the frames are cut out by size alone. The caller must pass
    // the real dimensions of the file: 160×120 makes 57,600 bytes per frame.
    const std::size_t size = std::size_t{width} * height * 3;
    for (std::size_t at = 0; size && at + size <= run->stdout_bytes.size(); at += size)
        frames.rgb.push_back(run->stdout_bytes.substr(at, size));
    // Leftover bytes mean the picture size passed in doesn't match the file, or that the output
    // was cut short.
    EXPECT_EQ(run->stdout_bytes.size() % size, 0u);
    return frames;
}

// In a picture 160 wide, pixel (2, 1) starts at byte (160 + 2) × 3 = 486. `at` throws for a
// missing frame, so tests check the number of frames first; x and y must lie inside the picture.
std::string pixel(const Frames& f, std::size_t frame, std::uint32_t x, std::uint32_t y) {
    return f.rgb.at(frame).substr((std::size_t{y} * f.width + x) * 3, 3);
}

class Shapes : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temp_folder_ready); }
    // Estimates are given this runtime, so its tasks are waited for before the fixture's members
    // are destroyed.
    void TearDown() override { runtime_.wait_idle(); }

    // Exports `o` to work / name and answers the file's bytes (empty on failure, which fails the test).
    std::string export_to(ExportOptions o, const std::string& name, std::uint64_t budget = 1ull << 30) {
        // `o` is a copy, so the caller's options keep their own output and can be reused for the
        // next export. An existing file of the same name is written over, which the loops below
        // count on.
        o.output = utf8_text(work / name);
        const auto size = zafro::ffmpeg::export_animation(o, state_, events_, budget);
        EXPECT_TRUE(size) << name << ": " << size.error();
        if (!size) return {};
        const auto bytes = read_file(work / name);
        // The size the export reports must be that of the file on disk.
        EXPECT_EQ(bytes.size(), *size);
        return bytes;
    }

    // GoogleTest builds a new fixture for each test, so these start fresh there, but several
    // exports within one test share them.
    zafro::platform::TaskRuntime runtime_;
    zafro::core::ConversionState state_;
    Silent events_;
};

TEST_F(Shapes, CropAndQuarterTurnsGiveTheFinishedWidth) {
    struct Case {
        const char* label;
        const char* input;
        std::optional<Crop> crop;
        std::uint32_t rotate, width;
        std::uint32_t out_width, out_height;
    };
    // The width applies after the turn. A 200×100 crop turned by 90 is 100×200, and at width 100
    // it stays so. The whole 320×240 frame turned by 270 is 240×320, and at width 120 it becomes
    // 120×160.
    const std::vector<Case> cases = {
        {"crop 200×100", "h264.mp4", Crop{20, 30, 200, 100}, 0, 100, 100, 50},
        {"crop, quarter turn", "h264.mp4", Crop{20, 30, 200, 100}, 90, 100, 100, 200},
        {"crop, half turn", "h264.mp4", Crop{20, 30, 200, 100}, 180, 100, 100, 50},
        {"three quarters", "h264.mp4", std::nullopt, 270, 120, 120, 160},
        {"square of a landscape clip", "h264.mp4", Crop{40, 0, 240, 240}, 0, 96, 96, 96},
        // Crop coordinates are those of the frame as shown: the file's own rotation comes first.
        {"crop of a rotated file", "rotated.mp4", Crop{0, 80, 240, 160}, 0, 120, 120, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto format : {ExportFormat::gif, ExportFormat::apng}) {
            auto o = base(c.input, format, 0, 0.5, 10, c.width);
            o.crop = c.crop;
            o.rotate = c.rotate;
            const auto bytes = export_to(o, format == ExportFormat::gif ? "crop.gif" : "crop.png");
            const auto facts =
                format == ExportFormat::gif ? zafro::test::read_gif(bytes) : zafro::test::read_png(bytes);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->width, c.out_width);
            EXPECT_EQ(facts->height, c.out_height);
            // Half a second at 10 frames per second.
            EXPECT_EQ(facts->frames, 5u);
        }
    }
}

TEST_F(Shapes, TurnsAndMirrorsMoveEveryPixel) {
    // 160×120 either way: the turned export scales to height 120 before turning, like the plain one.
    auto plain = base("h264.mp4", ExportFormat::apng, 0.5, 0.7, 10, 160);
    export_to(plain, "plain.png");
    const auto straight = decode(work / "plain.png", 160, 120);
    // 0.2 s at 10 frames per second gives two frames; the comparison below uses the second one,
    // index 1.
    ASSERT_EQ(straight.rgb.size(), 2u);

    struct Case {
        const char* label;
        std::uint32_t rotate;
        Flip flip;
        std::uint32_t width, height;
        // Where the pixel (x, y) of the output comes from in the plain frame.
        std::pair<std::uint32_t, std::uint32_t> (*source)(std::uint32_t x, std::uint32_t y);
    };
    // The functions map backwards, from output to plain frame. For the clockwise quarter turn,
    // output (0, 0) comes from (0, 119): the bottom left corner moves to the top left.
    const std::vector<Case> cases = {
        {"horizontal", 0, Flip::horizontal, 160, 120,
         [](auto x, auto y) {
             return std::pair{159 - x, y};
         }},
        {"vertical", 0, Flip::vertical, 160, 120,
         [](auto x, auto y) {
             return std::pair{x, 119 - y};
         }},
        {"half turn", 180, Flip::none, 160, 120,
         [](auto x, auto y) {
             return std::pair{159 - x, 119 - y};
         }},
        {"half turn, horizontal", 180, Flip::horizontal, 160, 120,
         [](auto x, auto y) {
             // Turning by half and then mirroring left to right cancels the change in x, which
             // leaves a plain vertical mirror.
             return std::pair{x, 119 - y};
         }},
        {"quarter turn clockwise", 90, Flip::none, 120, 160,
         [](auto x, auto y) {
             return std::pair{y, 119 - x};
         }},
        {"three quarters", 270, Flip::none, 120, 160,
         [](auto x, auto y) {
             return std::pair{159 - y, x};
         }},
        {"quarter turn, then horizontal", 90, Flip::horizontal, 120, 160,
         [](auto x, auto y) {
             // The order shows here. Mirroring the turned picture replaces x by 119 - x in (y, 119
             // - x), giving (y, x); a mirror made before the turn would give (159 - y, 119 - x)
             // instead.
             return std::pair{y, x};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto o = plain;
        o.rotate = c.rotate;
        o.flip = c.flip;
        o.width = c.width;
        export_to(o, "turned.png");
        const auto turned = decode(work / "turned.png", c.width, c.height);
        // Has to stop the test here, as `pixel` would throw on a missing frame.
        ASSERT_EQ(turned.rgb.size(), straight.rgb.size());
        // Counting gives one failure with a total, instead of up to 19,200 separate messages for a
        // picture.
        int wrong = 0;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const auto [sx, sy] = c.source(x, y);
                if (pixel(turned, 1, x, y) != pixel(straight, 1, sx, sy)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Shapes, SpeedChangesFramesAndDurationNotTheSelection) {
    struct Case {
        double speed;
        // Both follow from the second divided by the speed: at 0.25 it lasts 4 s, which is 40
        // frames at 10 per second and 400 centiseconds.
        std::uint32_t frames, centiseconds;
    };
    // One second of a 30 fps video at 10 fps.
    for (const auto& c : {Case{1, 10, 100}, Case{0.5, 20, 200}, Case{2, 5, 50}, Case{0.25, 40, 400}}) {
        SCOPED_TRACE(c.speed);
        auto o = base("h264.mp4", ExportFormat::gif, 0.5, 1.5, 10, 80);
        o.speed = c.speed;
        // Without this reset, the ratio left by the previous speed could satisfy the check below.
        // With 5 frames the last ratio must reach 4 / 5 = 0.8.
        events_.last_ratio = -1;
        const auto bytes = export_to(o, "speed.gif");
        const auto facts = zafro::test::read_gif(bytes);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->frames, c.frames);
        const auto delays = gif_delays(bytes);
        // Compares the sum, so the total length is checked without fixing how it is shared among
        // the frames.
        EXPECT_EQ(std::accumulate(delays.begin(), delays.end(), 0u), c.centiseconds);
        // Progress is read in the animation's time: it still reaches the last frame.
        EXPECT_GE(events_.last_ratio, (c.frames - 1.0) / c.frames - 1e-9);
    }
}

TEST_F(Shapes, ReverseIsTheForwardFramesReadBackwards) {
    auto o = base("h264.mp4", ExportFormat::apng, 0.2, 1.2, 10, 96);
    export_to(o, "forward.png");
    o.playback = Playback::reverse;
    export_to(o, "reverse.png");
    const auto forward = decode(work / "forward.png", 96, 72);
    const auto reverse = decode(work / "reverse.png", 96, 72);
    // One second at 10 frames per second. The count is fixed first, so that two empty decodes
    // can't pass as equal.
    ASSERT_EQ(forward.rgb.size(), 10u);
    ASSERT_EQ(reverse.rgb.size(), forward.rgb.size());
    for (std::size_t i = 0; i < forward.rgb.size(); ++i)
        EXPECT_TRUE(reverse.rgb[i] == forward.rgb[forward.rgb.size() - 1 - i]) << "frame " << i;
    EXPECT_FALSE(forward.rgb.front() == forward.rgb.back()) << "a still clip would prove nothing";
}

TEST_F(Shapes, BounceIsAPalindromeWithoutRepeatedTurningFrames) {
    auto o = base("h264.mp4", ExportFormat::apng, 0.2, 1.2, 10, 96);
    export_to(o, "forward.png");
    o.playback = Playback::bounce;
    const auto bytes = export_to(o, "bounce.png");
    const auto forward = decode(work / "forward.png", 96, 72);
    const auto bounce = decode(work / "bounce.png", 96, 72);
    const std::size_t n = forward.rgb.size();
    ASSERT_EQ(n, 10u);
    // With 10 frames, bounce has 18: 0 to 9, then 8 down to 1. Index 10 must equal forward frame 8
    // and index 17 forward frame 1.
    ASSERT_EQ(bounce.rgb.size(), 2 * n - 2);
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(bounce.rgb[i] == forward.rgb[i]) << "forward frame " << i;
    // Then back: n - 2 down to 1, so looping never shows the first or the last frame twice in a row.
    for (std::size_t j = 1; j + 1 < n; ++j)
        EXPECT_TRUE(bounce.rgb[n - 1 + j] == forward.rgb[n - 1 - j]) << "back frame " << j;
    // Every frame lasts the same: the junction keeps the rate.
    for (const double delay : apng_delays(bytes)) EXPECT_NEAR(delay, 0.1, 1e-9);
}

TEST_F(Shapes, LoopCountIsNMoreTimesInBothFormats) {
    struct Case {
        std::int32_t loop;
        // GIF stores the repeats after the first play, APNG the total number of plays, so 3
        // becomes 3 and 4. Zero means endless in both. For -1 the animation plays once: no loop
        // count is found in the GIF, and the APNG says 1.
        std::optional<std::uint32_t> gif_loops, apng_plays;
    };
    for (const auto& c :
         {Case{0, 0, 0}, Case{-1, std::nullopt, 1}, Case{1, 1, 2}, Case{3, 3, 4}, Case{5, 5, 6}}) {
        SCOPED_TRACE(c.loop);
        auto g = base("h264.mp4", ExportFormat::gif, 0, 0.3, 10, 64);
        g.loop_count = c.loop;
        const auto gif = zafro::test::read_gif(export_to(g, "loops.gif"));
        ASSERT_TRUE(gif);
        EXPECT_EQ(gif->loops, c.gif_loops);
        // Copied after the loop count is set, so both formats are asked for the same thing.
        auto a = g;
        a.format = ExportFormat::apng;
        const auto png = zafro::test::read_png(export_to(a, "loops.png"));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->loops, c.apng_plays);
    }
}

TEST_F(Shapes, EndPauseHoldsTheLastFrame) {
    for (const double pause : {0.0, 1.0, 2.5}) {
        SCOPED_TRACE(pause);
        auto g = base("h264.mp4", ExportFormat::gif, 0, 0.5, 10, 64);
        g.end_pause = pause;
        const auto gif = export_to(g, "pause.gif");
        const auto delays = gif_delays(gif);
        ASSERT_EQ(delays.size(), 5u);
        // `i + 1` leaves out the last frame, which carries the pause.
        for (std::size_t i = 0; i + 1 < delays.size(); ++i) EXPECT_EQ(delays[i], 10u);
        // GIF delays are in hundredths of a second: a pause of 2.5 s makes the last one 10 + 250 =
        // 260.
        EXPECT_EQ(delays.back(), 10u + static_cast<std::uint32_t>(pause * 100));

        auto a = g;
        a.format = ExportFormat::apng;
        const auto png = export_to(a, "pause.png");
        const auto png_delays = apng_delays(png);
        ASSERT_EQ(png_delays.size(), 5u);
        EXPECT_NEAR(png_delays.front(), 0.1, 1e-9);
        // Same rule in seconds, 0.1 + 2.5 = 2.6, with a looser tolerance than the plain frame
        // delay above.
        EXPECT_NEAR(png_delays.back(), 0.1 + pause, 1e-3);
    }
}

TEST_F(Shapes, OneAndTwoPassesWriteTheSameBytesWithEverySetting) {
    struct Case {
        const char* label;
        void (*change)(ExportOptions&);
    };
    const std::vector<Case> cases = {
        {"crop",
         [](ExportOptions& o) {
             o.crop = Crop{10, 10, 200, 150};
         }},
        {"quarter turn, mirror", [](ExportOptions& o) { o.rotate = 90, o.flip = Flip::vertical; }},
        {"speed 0.5", [](ExportOptions& o) { o.speed = 0.5; }},
        {"reverse", [](ExportOptions& o) { o.playback = Playback::reverse; }},
        {"bounce, loops, pause",
         [](ExportOptions& o) {
             o.playback = Playback::bounce, o.loop_count = 3, o.end_pause = 1.5, o.speed = 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto format : {ExportFormat::gif, ExportFormat::apng}) {
            auto o = base("h264.mp4", format, 0.25, 1.25, 12, 120);
            o.apng_palette = true;
            // Must run before the height and the budget are worked out, because both are computed
            // from the changed options.
            c.change(o);
            const std::string extension = format == ExportFormat::gif ? ".gif" : ".png";
            const auto one = export_to(o, "one" + extension);
            // The least budget that reversing fits in forces the palette into two passes.
            const auto height = zafro::ffmpeg::scaled_height(o, 320, 240);
            const auto budget = zafro::ffmpeg::reverse_bytes(o, 1, height);
            // Guards the comparison: if this budget still allowed one pass, equal files would say
            // nothing about the two-pass path.
            ASSERT_TRUE(zafro::ffmpeg::needs_two_passes(o, 1, height, budget));
            const auto two = export_to(o, "two" + extension, budget);
            // Two failed exports would both be empty, and so equal.
            ASSERT_FALSE(one.empty());
            EXPECT_TRUE(one == two) << "the two-pass file differs";
        }
    }
}

TEST_F(Shapes, ReversingMoreThanTheBudgetIsRefusedBeforeFfmpegEncodes) {
    const std::string refused(zafro::ffmpeg::reverse_too_long_text);
    for (const auto playback : {Playback::reverse, Playback::bounce}) {
        auto o = base("long.mp4", ExportFormat::gif, 0, 6, 10, 320);
        o.playback = playback;
        // 60 frames of 320×180: 13.8 MB held.
        o.output = utf8_text(work / "refused.gif");
        // Removes what an earlier turn of the loop may have left, so that a file found below can
        // only come from this export.
        fs::remove(work / "refused.gif");
        // The budget is 10,000,000 bytes; 60 × 320 × 180 pixels at 4 bytes each need 13,824,000.
        const auto exported = zafro::ffmpeg::export_animation(o, state_, events_, 10'000'000);
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error(), refused);
        EXPECT_FALSE(fs::exists(work / "refused.gif"));
        // A refused export must not leave the state claimed.
        EXPECT_FALSE(state_.claimed());
        // The estimate answers the same sentence, so the editor shows it before the export.
        const auto estimate = zafro::ffmpeg::estimate_output_size(o, runtime_, 10'000'000);
        ASSERT_FALSE(estimate);
        EXPECT_EQ(estimate.error(), refused);
        // A crop gives the size without reading the input; a smaller one fits.
        o.crop = Crop{0, 0, 320, 90};
        // The 320×90 crop at width 160 is 45 high: 60 frames × 160 × 45 × 4 bytes is 1,728,000,
        // well under the same budget.
        o.width = 160;
        const auto fits = zafro::ffmpeg::estimate_output_size(o, runtime_, 10'000'000);
        EXPECT_TRUE(fits) << fits.error();
        // Playing forward holds nothing back: two passes instead, never a refusal.
        o.playback = Playback::forward;
        // Back to the full frame and width, so that the playback order and the budget are what
        // differ from the refused request.
        o.crop.reset();
        o.width = 320;
        EXPECT_TRUE(zafro::ffmpeg::estimate_output_size(o, runtime_, 1));
    }
}

TEST_F(Shapes, SampledEstimateFollowsTheAnimationsOwnLength) {
    struct Case {
        const char* label;
        void (*change)(ExportOptions&);
    };
    // Each would be off by about half or twice if the formula counted the video's seconds.
    const std::vector<Case> cases = {
        {"speed 0.5", [](ExportOptions& o) { o.speed = 0.5; }},
        {"speed 2", [](ExportOptions& o) { o.speed = 2; }},
        {"bounce", [](ExportOptions& o) { o.playback = Playback::bounce; }},
        {"reverse, crop, quarter turn",
         [](ExportOptions& o) {
             o.playback = Playback::reverse, o.crop = Crop{100, 0, 360, 360}, o.rotate = 90;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Seven seconds of video at 10 frames per second, about 70 frames. Speed 0.5 makes that
        // about 140, speed 2 about 35, and bounce 138.
        auto o = base("long.mp4", ExportFormat::gif, 0.5, 7.5, 10, 240);
        c.change(o);
        const auto estimate = zafro::ffmpeg::estimate_output_size(o, runtime_);
        ASSERT_TRUE(estimate) << estimate.error();
        const auto bytes = export_to(o, "sampled.gif");
        // Also keeps the division below from having a zero divisor.
        ASSERT_FALSE(bytes.empty());
        const double ratio = static_cast<double>(*estimate) / static_cast<double>(bytes.size());
        // The two bounds are reciprocals, 1 / 0.8 = 1.25, so the estimate may be off by the same
        // factor either way; a result of half or double falls outside.
        EXPECT_GT(ratio, 0.8) << *estimate << " vs " << bytes.size();
        EXPECT_LT(ratio, 1.25) << *estimate << " vs " << bytes.size();
    }
}

TEST_F(Shapes, PreviewShowsTheShapeOfTheFrameAtItsTime) {
    auto o = base("h264.mp4", ExportFormat::apng, 0, 2, 10, 100);
    o.crop = Crop{0, 0, 200, 100};
    o.rotate = 90;
    o.speed = 0.5;
    o.playback = Playback::reverse;
    const auto url = zafro::ffmpeg::render_preview_frame(o, 0.5);
    ASSERT_TRUE(url) << url.error();
    // Checked before the prefix is cut off: it is 22 characters long, the number passed to
    // `substr` below.
    ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
    const auto facts = zafro::test::read_png(base64_decode(url->substr(22)));
    ASSERT_TRUE(facts);
    // The crop is 200×100, the quarter turn makes it 100×200, and width 100 leaves it at that
    // size.
    EXPECT_EQ(facts->width, 100u);
    EXPECT_EQ(facts->height, 200u);
    // The same frame as a forward export of that moment: speed and order do not pick another one.
    auto forward = o;
    forward.speed = 1;
    forward.playback = Playback::forward;
    const auto same = zafro::ffmpeg::render_preview_frame(forward, 0.5);
    ASSERT_TRUE(same) << same.error();
    // Compares the whole encoded pictures, so a difference in a single pixel would show.
    EXPECT_EQ(*url, *same);
}

}  // namespace
