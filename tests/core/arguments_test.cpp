/*
 * Pins down the argument lists handed to FFmpeg, mostly by comparing exact strings and positions.
 * The tests start from the gif() or apng() options, change a few fields, and build either the
 * one-pass command or the palette and mapping passes. Others check the numbers behind the choice
 * between one pass and two: finished height, animation length and the bytes held in memory.
 * Because many checks use fixed indexes, adding an argument early in a command shifts them all.
 */
#include "ffmpeg/arguments.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"

namespace zafro::ffmpeg {
namespace {

using core::ExportFormat;
using core::ExportOptions;
using Args = std::vector<std::string>;

// The common starting point: fields not set here keep the defaults of ExportOptions, and the
// expected strings below (fps=15, scale=480, 256 colours, sierra2_4a) come from these values.
ExportOptions gif() {
    ExportOptions o;
    o.input = "in.mp4";
    o.format = ExportFormat::gif;
    o.fps = 15;
    o.width = 480;
    o.colors = 256;
    o.dither = "sierra2_4a";
    return o;
}

// Keeps the GIF's colours and dither, which the full-colour APNG graph leaves unused.
ExportOptions apng() {
    auto o = gif();
    o.format = ExportFormat::apng;
    return o;
}

// Index 10 holds for one plain input: two global flags, -ss and -t with their values, -i with its
// file, -an, then -filter_complex and the graph. The mapping pass has a second input and its graph
// sits at 12.
std::string graph_of(const Args& args) {
    return args.at(10);
}

// The path holds a space, an accent and quotes and must arrive as one argument, unescaped, with
// just the file: prefix added.
TEST(BuildFfmpegArgs, WorkedGifExportExample) {
    auto o = gif();
    o.input = "/videos/ma vidéo \"1\".mp4";
    o.start = 2.5;
    o.end = 7.5;
    o.colors = 128;
    o.dither = "bayer";
    o.loop_count = 0;
    auto args = build_ffmpeg_args(o, 2.5, 5, "/out/a.gif");
    // Eleven arguments up to the graph, two for the loop, then -y and the output. The progress
    // pair is added afterwards, so the count is taken first.
    EXPECT_EQ(args.size(), 15u);
    insert_before_output(args, "-progress", "pipe:1");
    EXPECT_EQ(
        args,
        (Args{"-hide_banner", "-nostats", "-ss", "2.500", "-t", "5.000", "-i",
              "file:/videos/ma vidéo \"1\".mp4", "-an", "-filter_complex",
              "fps=15,scale=480:-2:flags=lanczos,split[a][b];[a]palettegen=max_colors=128:stats_mode=diff[p];"
              "[b][p]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
              "-loop", "0", "-progress", "pipe:1", "-y", "/out/a.gif"}));
}

// Without a palette, keep_alpha ends the graph in format=rgba. The output name ends in .png, and
// the format is given explicitly with -f apng.
TEST(BuildFfmpegArgs, WorkedApngExportExample) {
    auto o = apng();
    o.fps = 24;
    o.width = 640;
    o.keep_alpha = true;
    // Minus one means no repeat, which the APNG block expresses as one play.
    o.loop_count = -1;
    auto args = build_ffmpeg_args(o, 0, 4, "out.png");
    // Eleven up to the graph, ten in the format block, then -y and the output.
    EXPECT_EQ(args.size(), 23u);
    insert_before_output(args, "-progress", "pipe:1");
    EXPECT_EQ(args, (Args{"-hide_banner",
                          "-nostats",
                          "-ss",
                          "0.000",
                          "-t",
                          "4.000",
                          "-i",
                          "file:in.mp4",
                          "-an",
                          "-filter_complex",
                          "fps=24,scale=640:-2:flags=lanczos,format=rgba",
                          "-c:v",
                          "apng",
                          "-pred",
                          "paeth",
                          "-compression_level",
                          "1",
                          "-plays",
                          "1",
                          "-f",
                          "apng",
                          "-progress",
                          "pipe:1",
                          "-y",
                          "out.png"}));
}

TEST(BuildFfmpegArgs, ClampsMappingsAndNumberFormats) {
    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(ExportOptions&);
        double start, duration;
        std::string expected_in_graph;  // empty: not checked
        std::string seek, length;
    };
    // The closing comma or colon in an expected piece matters: "fps=1," does not match the default
    // "fps=15,", "max_colors=2:" does not match 256, and "dither=sierra2:" does not match
    // sierra2_4a. Dither names are compared with case, and unknown or empty ones fall back to
    // sierra2_4a.
    const std::vector<Case> cases = {
        {"fps 0 gives 1", [](ExportOptions& o) { o.fps = 0; }, 0, 1, "fps=1,", "0.000", "1.000"},
        {"fps 60 gives 50", [](ExportOptions& o) { o.fps = 60; }, 0, 1, "fps=50,", "0.000", "1.000"},
        {"fps 50 stays", [](ExportOptions& o) { o.fps = 50; }, 0, 1, "fps=50,", "0.000", "1.000"},
        {"fps max u32", [](ExportOptions& o) { o.fps = 4294967295u; }, 0, 1, "fps=50,", "0.000", "1.000"},
        {"width 0 gives 16", [](ExportOptions& o) { o.width = 0; }, 0, 1, "scale=16:-2", "0.000", "1.000"},
        {"width 16 stays", [](ExportOptions& o) { o.width = 16; }, 0, 1, "scale=16:-2", "0.000", "1.000"},
        {"width 17 stays", [](ExportOptions& o) { o.width = 17; }, 0, 1, "scale=17:-2", "0.000", "1.000"},
        {"width 4000 gives 3840", [](ExportOptions& o) { o.width = 4000; }, 0, 1, "scale=3840:-2", "0.000",
         "1.000"},
        {"colors 0 gives 2", [](ExportOptions& o) { o.colors = 0; }, 0, 1, "max_colors=2:", "0.000", "1.000"},
        {"colors 1 gives 2", [](ExportOptions& o) { o.colors = 1; }, 0, 1, "max_colors=2:", "0.000", "1.000"},
        {"colors 2 stays", [](ExportOptions& o) { o.colors = 2; }, 0, 1, "max_colors=2:", "0.000", "1.000"},
        {"colors 16 stays", [](ExportOptions& o) { o.colors = 16; }, 0, 1, "max_colors=16:", "0.000",
         "1.000"},
        {"colors 300 gives 256", [](ExportOptions& o) { o.colors = 300; }, 0, 1, "max_colors=256:", "0.000",
         "1.000"},
        {"dither Bayer is not bayer", [](ExportOptions& o) { o.dither = "Bayer"; }, 0, 1,
         "dither=sierra2_4a:", "0.000", "1.000"},
        {"dither bayer", [](ExportOptions& o) { o.dither = "bayer"; }, 0, 1,
         "dither=bayer:bayer_scale=3:", "0.000", "1.000"},
        {"dither empty", [](ExportOptions& o) { o.dither = ""; }, 0, 1, "dither=sierra2_4a:", "0.000",
         "1.000"},
        {"dither sierra2", [](ExportOptions& o) { o.dither = "sierra2"; }, 0, 1, "dither=sierra2:", "0.000",
         "1.000"},
        {"dither floyd", [](ExportOptions& o) { o.dither = "floyd_steinberg"; }, 0, 1,
         "dither=floyd_steinberg:", "0.000", "1.000"},
        {"dither none", [](ExportOptions& o) { o.dither = "none"; }, 0, 1, "dither=none:", "0.000", "1.000"},
        {"negative start", [](ExportOptions&) {}, -3, 1, "", "0.000", "1.000"},
        {"nan start", [](ExportOptions&) {}, std::nan(""), 1, "", "0.000", "1.000"},
        {"start rounds to millis", [](ExportOptions&) {}, 1.0004, 0.1, "", "1.000", "0.100"},
        {"rounds half up", [](ExportOptions&) {}, 1.23456, 12, "", "1.235", "12.000"},
        {"large start, no exponent", [](ExportOptions&) {}, 12345678.5, 2.5, "", "12345678.500", "2.500"},
    };
    for (const auto& c : cases) {
        // Each row starts from fresh options, so one row's change can't leak into the next.
        auto o = gif();
        c.change(o);
        const auto args = build_ffmpeg_args(o, c.start, c.duration, "o.gif");
        // Seek and length are written with three decimals and no exponent: 1.23456 becomes 1.235
        // and 12345678.5 becomes 12345678.500. A negative or NaN start becomes 0.000.
        EXPECT_EQ(args[3], c.seek) << c.label;
        EXPECT_EQ(args[5], c.length) << c.label;
        if (!c.expected_in_graph.empty()) {
            EXPECT_NE(graph_of(args).find(c.expected_in_graph), std::string::npos)
                << c.label << ": " << graph_of(args);
        }
    }
}

TEST(BuildFfmpegArgs, ApngGraphsAndFormatBlocks) {
    const std::string base = "fps=15,scale=480:-2:flags=lanczos";
    // The percent sign is a placeholder for the one digit that depends on alpha; it must stay the
    // only one in this text, since with() replaces the first it finds.
    const std::string palette =
        base +
        ",split[a][b];[a]palettegen=max_colors=256:reserve_transparent=%:stats_mode=diff[p];"
        "[b][p]paletteuse=dither=sierra2_4a:alpha_threshold=128:diff_mode=rectangle";
    const auto with = [&](char digit) {
        auto text = palette;
        text[text.find('%')] = digit;
        return text;
    };
    struct Case {
        bool palette, alpha;
        std::string graph;
    };
    // With a palette, alpha picks reserve_transparent 1 or 0 and the rest stays equal; without one
    // it picks rgba or rgb24.
    for (const auto& c :
         {Case{true, true, with('1')}, Case{true, false, with('0')}, Case{false, true, base + ",format=rgba"},
          Case{false, false, base + ",format=rgb24"}}) {
        auto o = apng();
        o.apng_palette = c.palette;
        o.keep_alpha = c.alpha;
        EXPECT_EQ(graph_of(build_ffmpeg_args(o, 0, 1, "o.png")), c.graph);
    }

    auto compact = apng();
    compact.apng_compact = true;
    compact.loop_count = 3;
    const auto args = build_ffmpeg_args(compact, 0, 1, "o.png");
    // Two fewer than the 23 of the worked example, because the compact form leaves out
    // -compression_level and its value.
    EXPECT_EQ(args.size(), 21u);
    EXPECT_EQ(Args(args.begin() + 11, args.end()),
              (Args{"-c:v", "apng", "-pred", "paeth", "-plays", "4", "-f", "apng", "-y", "o.png"}));
}

TEST(BuildFfmpegArgs, LoopingPerFormat) {
    struct Case {
        std::int32_t loop;
        std::string gif_loop, apng_plays;
    };
    // N >= 1 is "N more times": the GIF's loop count, one play more in the APNG; both muxers stop at 65535.
    for (const auto& c :
         {Case{0, "0", "0"}, Case{-1, "-1", "1"}, Case{3, "3", "4"}, Case{1, "1", "2"},
          Case{65534, "65534", "65535"}, Case{2147483647, "65535", "65535"}, Case{-5, "-5", "1"}}) {
        // The GIF value is passed on as it is below the limit, even -5, while the APNG turns a
        // negative count into one play. The largest int32 also covers the extra play: adding one
        // to it in 32 bits would overflow.
        auto g = gif();
        g.loop_count = c.loop;
        const auto gif_args = build_ffmpeg_args(g, 0, 1, "o.gif");
        EXPECT_EQ(gif_args[11], "-loop");
        EXPECT_EQ(gif_args[12], c.gif_loop);
        auto a = apng();
        a.loop_count = c.loop;
        const auto apng_args = build_ffmpeg_args(a, 0, 1, "o.png");
        // The index counts on -compression_level being present; a compact APNG has -plays at 15.
        EXPECT_EQ(apng_args[17], "-plays");
        EXPECT_EQ(apng_args[18], c.apng_plays);
    }
}

// Guards against a setting left over from the other format changing the command. The APNG half
// uses the full-colour graph, which has no palette to apply colours or dither to.
TEST(BuildFfmpegArgs, SettingsOfTheOtherFormatChangeNothing) {
    auto g1 = gif(), g2 = gif();
    g2.keep_alpha = true;
    g2.apng_palette = true;
    g2.apng_compact = true;
    EXPECT_EQ(build_ffmpeg_args(g1, 1, 2, "o.gif"), build_ffmpeg_args(g2, 1, 2, "o.gif"));
    auto a1 = apng(), a2 = apng();
    a2.dither = "bayer";
    a2.colors = 16;
    EXPECT_EQ(build_ffmpeg_args(a1, 1, 2, "o.png"), build_ffmpeg_args(a2, 1, 2, "o.png"));
}

// Checks both sides of the insertion: what came before the pair is untouched, and -y with the
// output still closes the command. FFmpeg applies output options to the output that follows them,
// so the place matters.
TEST(BuildFfmpegArgs, SingleFramePairGoesJustBeforeTheOutput) {
    auto args = build_ffmpeg_args(gif(), 0, 1, "o.gif");
    const Args before = args;
    insert_before_output(args, "-frames:v", "1");
    ASSERT_EQ(args.size(), before.size() + 2);
    EXPECT_EQ(Args(args.begin(), args.end() - 4), Args(before.begin(), before.end() - 2));
    EXPECT_EQ(Args(args.end() - 4, args.end()), (Args{"-frames:v", "1", "-y", "o.gif"}));
}

TEST(BuildFfmpegArgs, NumbersIgnoreAFrenchLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
    // The Windows C runtime's names for a French locale (a comma before the decimals).
    const bool french = std::setlocale(LC_ALL, "fr-FR") || std::setlocale(LC_ALL, "French_France.1252");
    ASSERT_TRUE(french) << "no French locale in this C runtime";
#else
    ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr) << "fr_FR.UTF-8 must be generated by the setup";
#endif
    // The checks from here on are EXPECT, which don't leave the test, so a failure still reaches
    // the line that restores the locale for the tests that follow.
    char written[16];
    std::snprintf(written, sizeof written, "%.3f", 2.5);
    EXPECT_STREQ(written, "2,500");  // the locale really is in force
    const auto args = build_ffmpeg_args(gif(), 2.5, 1.25, "o.gif");
    EXPECT_EQ(args[3], "2.500");
    EXPECT_EQ(args[5], "1.250");
    // Reading must ignore the locale as well: the point is the only decimal mark accepted, even
    // while printf writes a comma.
    EXPECT_EQ(parse_decimal("2.5"), 2.5);
    EXPECT_EQ(parse_decimal("2,5"), std::nullopt);
    std::setlocale(LC_ALL, previous.c_str());
}

// ---- the shape of the clip

ExportOptions shaped(ExportOptions o) {
    // Crop takes the offsets first and the size last, the reverse of the filter: this one becomes
    // crop=300:200:10:20.
    o.crop = core::Crop{10, 20, 300, 200};
    o.rotate = 90;
    o.flip = core::Flip::horizontal;
    o.speed = 0.5;
    o.playback = core::Playback::bounce;
    return o;
}

// The order is crop, speed, fps, scale, rotation and flip, then playback. The crop comes before
// scaling and so counts in source pixels; reversing comes last and holds frames already reduced in
// rate and size.
TEST(ShapeArgs, ChainOrderForEachSetting) {
    struct Case {
        const char* name;
        void (*change)(ExportOptions&);
        std::string chain;  // the graph up to the palette split
    };
    // A quarter turn scales the height to 480 first, so that after the transpose the width is 480.
    // A half turn is hflip plus vflip, and an added flip cancels its equal. Speed is written in
    // thousandths: 2 gives 1000/2000, 9 is held to 4, and NaN counts as 1. Bounce drops the first
    // frame, reverses and drops the first again, so frames 0 1 2 3 play as 0 1 2 3 2 1 without
    // doubled ends; the last setpts renumbers them evenly.
    const std::vector<Case> cases = {
        {"nothing", [](ExportOptions&) {}, "fps=15,scale=480:-2:flags=lanczos"},
        {"crop",
         [](ExportOptions& o) {
             o.crop = core::Crop{4, 6, 100, 50};
         },
         "crop=100:50:4:6,fps=15,scale=480:-2:flags=lanczos"},
        {"rotate 90", [](ExportOptions& o) { o.rotate = 90; },
         "fps=15,scale=-2:480:flags=lanczos,transpose=1"},
        {"rotate 270", [](ExportOptions& o) { o.rotate = 270; },
         "fps=15,scale=-2:480:flags=lanczos,transpose=2"},
        {"rotate 180", [](ExportOptions& o) { o.rotate = 180; },
         "fps=15,scale=480:-2:flags=lanczos,hflip,vflip"},
        {"rotate 180 + horizontal", [](ExportOptions& o) { o.rotate = 180, o.flip = core::Flip::horizontal; },
         "fps=15,scale=480:-2:flags=lanczos,vflip"},
        {"rotate 180 + vertical", [](ExportOptions& o) { o.rotate = 180, o.flip = core::Flip::vertical; },
         "fps=15,scale=480:-2:flags=lanczos,hflip"},
        {"horizontal", [](ExportOptions& o) { o.flip = core::Flip::horizontal; },
         "fps=15,scale=480:-2:flags=lanczos,hflip"},
        {"rotate 90 + vertical", [](ExportOptions& o) { o.rotate = 90, o.flip = core::Flip::vertical; },
         "fps=15,scale=-2:480:flags=lanczos,transpose=1,vflip"},
        {"speed 2", [](ExportOptions& o) { o.speed = 2; },
         "setpts=PTS*1000/2000,fps=15,scale=480:-2:flags=lanczos"},
        {"speed 0.25", [](ExportOptions& o) { o.speed = 0.25; },
         "setpts=PTS*1000/250,fps=15,scale=480:-2:flags=lanczos"},
        {"speed 1", [](ExportOptions& o) { o.speed = 1; }, "fps=15,scale=480:-2:flags=lanczos"},
        {"speed out of range", [](ExportOptions& o) { o.speed = 9; },
         "setpts=PTS*1000/4000,fps=15,scale=480:-2:flags=lanczos"},
        {"speed not a number", [](ExportOptions& o) { o.speed = std::nan(""); },
         "fps=15,scale=480:-2:flags=lanczos"},
        {"reverse", [](ExportOptions& o) { o.playback = core::Playback::reverse; },
         "fps=15,scale=480:-2:flags=lanczos,reverse"},
        {"bounce", [](ExportOptions& o) { o.playback = core::Playback::bounce; },
         "fps=15,scale=480:-2:flags=lanczos,split[fw][bw];[bw]trim=start_frame=1,reverse,trim=start_frame=1["
         "rv];"
         "[fw][rv]concat=n=2:v=1:a=0,setpts=N/(15*TB)"},
        {"everything", [](ExportOptions& o) { o = shaped(o); },
         "crop=300:200:10:20,setpts=PTS*1000/500,fps=15,scale=-2:480:flags=lanczos,transpose=1,hflip,"
         "split[fw][bw];[bw]trim=start_frame=1,reverse,trim=start_frame=1[rv];[fw][rv]concat=n=2:v=1:a=0,"
         "setpts=N/(15*TB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = gif();
        c.change(g);
        EXPECT_EQ(graph_of(build_ffmpeg_args(g, 0, 1, "o.gif")),
                  c.chain +
                      ",split[a][b];[a]palettegen=max_colors=256:stats_mode=diff[p];[b][p]paletteuse=dither="
                      "sierra2_4a:diff_mode=rectangle");
        // The same chain feeds both passes and the full-colour APNG.
        EXPECT_EQ(build_palette_pass_args(g, 0, 1, "p.png").at(10),
                  "[0:v]" + c.chain + ",palettegen=max_colors=256:stats_mode=diff");
        // The palette is a second -i with its file, which moves the graph from 10 to 12 and makes
        // it input 1 in the graph.
        EXPECT_EQ(build_mapping_pass_args(g, 0, 1, "p.png", "o.gif").at(12),
                  "[0:v]" + c.chain + "[b];[b][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle");
        auto a = g;
        a.format = ExportFormat::apng;
        EXPECT_EQ(graph_of(build_ffmpeg_args(a, 0, 1, "o.png")), c.chain + ",format=rgb24");
    }
}

// The pause is added to the last frame's own delay. The GIF takes it in whole centiseconds, the
// APNG as a fraction of a second over fps times 1000.
TEST(ShapeArgs, EndPauseSetsTheLastFrameDelay) {
    struct Case {
        std::uint32_t fps;
        double pause;
        Args gif_block, apng_block;
    };
    // At 10 fps with 0.5 s, the GIF has 10 + 50 = 60 and the APNG (1000 + 5000)/10000. At 25 fps a
    // pause of 0.004 s rounds away in the GIF, 4.4 to 4, but stays in the APNG as 1100/25000. A
    // zero pause adds no option.
    const std::vector<Case> cases = {
        {15, 0, {"-loop", "0"}, {"-plays", "0", "-f", "apng"}},
        // One frame (7 cs at 15 fps) plus the pause.
        {15,
         1,
         {"-loop", "0", "-final_delay", "107"},
         {"-plays", "0", "-final_delay", "16000/15000", "-f", "apng"}},
        {10,
         0.5,
         {"-loop", "0", "-final_delay", "60"},
         {"-plays", "0", "-final_delay", "6000/10000", "-f", "apng"}},
        {50,
         10,
         {"-loop", "0", "-final_delay", "1002"},
         {"-plays", "0", "-final_delay", "501000/50000", "-f", "apng"}},
        {25,
         0.004,
         {"-loop", "0", "-final_delay", "4"},
         {"-plays", "0", "-final_delay", "1100/25000", "-f", "apng"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pause);
        auto g = gif();
        g.fps = c.fps;
        g.end_pause = c.pause;
        const auto gif_args = build_ffmpeg_args(g, 0, 1, "o.gif");
        // Skips the eleven arguments up to the graph and drops -y and the output, leaving the
        // format block alone.
        EXPECT_EQ(Args(gif_args.begin() + 11, gif_args.end() - 2), c.gif_block);
        auto a = g;
        a.format = ExportFormat::apng;
        // Compact removes the compression pair, which puts -plays at 15, where the slice below
        // begins.
        a.apng_compact = true;
        const auto apng_args = build_ffmpeg_args(a, 0, 1, "o.png");
        EXPECT_EQ(Args(apng_args.begin() + 15, apng_args.end() - 2), c.apng_block);
        // The mapping pass ends with the same block.
        const auto mapping = build_mapping_pass_args(g, 0, 1, "p.png", "o.gif");
        // Starts two later than in the one-pass command because of the palette input, and runs to
        // the end, so the output is compared too.
        EXPECT_EQ(Args(mapping.begin() + 13, mapping.end()), Args(gif_args.begin() + 11, gif_args.end()));
    }
}

// Without bounce the length is the clip divided by the speed, in either direction. Bounce counts
// frames: 2 s at double speed and 10 fps are 10 frames, 18 back and forth, so 1.8 s.
TEST(ShapeArgs, AnimationDurationFollowsSpeedAndBounce) {
    struct Case {
        double speed;
        core::Playback playback;
        double duration, expected;
    };
    for (const auto& c : {Case{1, core::Playback::forward, 4, 4}, Case{2, core::Playback::forward, 4, 2},
                          Case{0.5, core::Playback::reverse, 4, 8}, Case{0.25, core::Playback::forward, 1, 4},
                          // 2 s at 10 fps: 20 frames, back and forth 38.
                          Case{1, core::Playback::bounce, 2, 3.8}, Case{2, core::Playback::bounce, 2, 1.8}}) {
        auto o = gif();
        o.fps = 10;
        o.speed = c.speed;
        o.playback = c.playback;
        EXPECT_NEAR(animation_duration(o, c.duration), c.expected, 1e-9) << c.speed << " " << c.duration;
    }
}

TEST(ShapeArgs, SizesAndMemoryCountTheFinishedFrames) {
    auto o = gif();
    o.width = 100;
    o.fps = 10;
    // The crop replaces the source's size; a quarter turn makes its width the height.
    o.crop = core::Crop{0, 0, 400, 200};
    // 400 by 200 scaled to width 100 gives 50; the source size passed in plays no part while a
    // crop is set.
    EXPECT_EQ(scaled_height(o, 1920, 1080), 50u);
    o.rotate = 90;
    // Turned, the crop is 200 by 400, so width 100 gives 200.
    EXPECT_EQ(scaled_height(o, 1920, 1080), 200u);
    o.crop.reset();
    // With the crop gone, 1920 by 1080 turns into 1080 by 1920; 100 × 1920 / 1080 is 177.8, and
    // the even height is 178.
    EXPECT_EQ(scaled_height(o, 1920, 1080), 178u);
    o.rotate = 270;
    EXPECT_EQ(scaled_height(o, 100, 50), 200u);

    o.rotate = 0;
    EXPECT_EQ(reverse_bytes(o, 2, 50), 0u) << "forward holds nothing back";
    o.playback = core::Playback::reverse;
    // Twenty frames of 100 by 50 at four bytes a pixel.
    EXPECT_EQ(reverse_bytes(o, 2, 50), 400000u);
    EXPECT_EQ(palette_graph_bytes(o, 2, 50), 400000u);
    // The palette and the reversed frames wait together in one pass.
    EXPECT_TRUE(needs_two_passes(o, 2, 50, 799999));
    // 400000 for the reversal plus 400000 for the palette fit a budget of exactly 800000; one byte
    // less calls for two passes.
    EXPECT_FALSE(needs_two_passes(o, 2, 50, 800000));
    o.speed = 0.5;  // twice the frames
    EXPECT_EQ(reverse_bytes(o, 2, 50), 800000u);
    o.playback = core::Playback::bounce;  // 40 forward frames, 78 in all
    // Bounce reverses only the forward frames, so this stays at 40 × 20000, while the palette
    // below has to see all 78 frames and needs 1560000.
    EXPECT_EQ(reverse_bytes(o, 2, 50), 800000u);
    EXPECT_EQ(palette_graph_bytes(o, 2, 50), 1560000u);
}

// The first pass ends in palettegen and writes a picture; the second repeats the same seek, length
// and chain and maps the frames onto it. If the two chains differed, the palette would be made
// from other frames than those it colours.
TEST(TwoPassArgs, GifPassesSplitTheOnePassGraph) {
    auto o = gif();
    o.colors = 128;
    o.dither = "bayer";
    o.loop_count = -1;
    const auto palette = build_palette_pass_args(o, 2.5, 5, "/tmp/p.png");
    EXPECT_EQ(palette,
              (Args{"-hide_banner", "-nostats", "-ss", "2.500", "-t", "5.000", "-i", "file:in.mp4", "-an",
                    "-filter_complex",
                    "[0:v]fps=15,scale=480:-2:flags=lanczos,palettegen=max_colors=128:stats_mode=diff", "-y",
                    "/tmp/p.png"}));
    auto mapping = build_mapping_pass_args(o, 2.5, 5, "/tmp/p.png", "/out/a.gif");
    insert_before_output(mapping, "-progress", "pipe:1");
    // The loop option appears only here, since the first pass writes no animation. The source
    // carries the file: prefix and the palette path does not.
    EXPECT_EQ(mapping,
              (Args{"-hide_banner", "-nostats", "-ss", "2.500", "-t", "5.000", "-i", "file:in.mp4", "-i",
                    "/tmp/p.png", "-an", "-filter_complex",
                    "[0:v]fps=15,scale=480:-2:flags=lanczos[b];[b][1:v]paletteuse=dither=bayer:bayer_scale=3:"
                    "diff_mode=rectangle",
                    "-loop", "-1", "-progress", "pipe:1", "-y", "/out/a.gif"}));
}

TEST(TwoPassArgs, ApngPaletteKeepsItsOwnSettingsAndFormatBlock) {
    for (bool alpha : {true, false}) {
        auto o = apng();
        o.apng_palette = true;
        o.keep_alpha = alpha;
        // Neither this nor the dither below may show up: the APNG palette stays at 256 colours
        // with sierra2_4a.
        o.colors = 16;
        o.dither = "none";
        const auto palette = build_palette_pass_args(o, 0, 1, "p.png");
        EXPECT_EQ(palette.at(10),
                  std::string("[0:v]fps=15,scale=480:-2:flags=lanczos,palettegen=max_colors=256:"
                              "reserve_transparent=") +
                      (alpha ? "1" : "0") + ":stats_mode=diff");
        const auto one_pass = build_ffmpeg_args(o, 0, 1, "o.png");
        const auto mapping = build_mapping_pass_args(o, 0, 1, "p.png", "o.png");
        EXPECT_EQ(mapping.at(12),
                  "[0:v]fps=15,scale=480:-2:flags=lanczos[b];[b][1:v]paletteuse=dither=sierra2_4a:"
                  "alpha_threshold=128:diff_mode=rectangle");
        // Everything after the graph is the one pass's format block and output.
        EXPECT_EQ(Args(mapping.begin() + 13, mapping.end()), Args(one_pass.begin() + 11, one_pass.end()));
    }
}

TEST(TwoPassArgs, BudgetCountsFramesTimesPixelsOfPaletteGraphsOnly) {
    auto o = gif();
    o.fps = 10;
    o.width = 100;
    // 2 s at 10 fps of 100 × 50: 20 frames × 20000 bytes = 400000.
    EXPECT_EQ(palette_graph_bytes(o, 2, 50), 400000u);
    // A budget that is exactly met still allows one pass.
    EXPECT_FALSE(needs_two_passes(o, 2, 50, 400000));
    EXPECT_TRUE(needs_two_passes(o, 2, 50, 399999));
    // 2.01 s at 10 fps is 20.1 frames, counted as 21.
    EXPECT_EQ(palette_graph_bytes(o, 2.01, 50), 420000u) << "a started frame counts";
    EXPECT_EQ(palette_graph_bytes(o, -1, 50), 0u);
    o.fps = 0;  // the clamped rate and width count, as the graph uses them
    o.width = 4000;
    // Rate 0 counts as 1 and width 4000 as 3840, so one second at height 1 is a single row of 3840
    // pixels.
    EXPECT_EQ(palette_graph_bytes(o, 1, 1), 3840u * 4);
    // A product too large for 64 bits stops at the maximum; wrapping round could give a small
    // number and wrongly choose one pass.
    EXPECT_EQ(palette_graph_bytes(o, 1e300, 2160), std::numeric_limits<std::uint64_t>::max());

    auto a = apng();
    a.width = 100;
    a.fps = 10;
    // Even a budget of one byte changes nothing here; turning the palette on just below flips the
    // answer for the same sizes.
    EXPECT_FALSE(needs_two_passes(a, 1000, 1000, 1)) << "no palette, frames stream through";
    a.apng_palette = true;
    EXPECT_TRUE(needs_two_passes(a, 1000, 1000, 1));
}

// The height follows the aspect ratio, rounded to an even number as the scale filter does for -2.
TEST(TwoPassArgs, ScaledHeightFollowsScaleMinusTwo) {
    struct Case {
        std::uint32_t width, source_width, source_height, height;
    };
    // 17 × 1920 / 1080 is 30.2 and gives 30. A very flat source, 16 × 10 / 4000, still gets 2
    // rather than 0, and an unknown source size of 0 by 0 falls back to the width instead of
    // dividing by zero.
    for (const auto& c : {Case{480, 1920, 1080, 270}, Case{1280, 1920, 1080, 720}, Case{480, 640, 480, 360},
                          Case{100, 333, 100, 30}, Case{17, 1080, 1920, 30}, Case{3840, 100, 10000, 384000},
                          Case{16, 4000, 10, 2}, Case{480, 0, 0, 480}}) {
        auto o = gif();
        o.width = c.width;
        EXPECT_EQ(scaled_height(o, c.source_width, c.source_height), c.height)
            << c.width << " from " << c.source_width << "x" << c.source_height;
    }
}

// Which names the image reader would take as a pattern, as FFmpeg 5.1 decides it: only those get
// "-pattern_type none" (any other reader refuses that option).
TEST(InputArguments, FileNamesAndThePatternRule) {
    // A pattern needs both a still-image extension, in either case, and a marker: a single %d,
    // with or without a width, or one of * ? {. Doubled percent signs, two %d, %s and square
    // brackets don't count, nor does a %d before .gif, .apng or .mp4. The whole path is looked at,
    // so a %d in a folder name counts as well.
    const struct {
        const char* path;
        bool pattern;
    } rows[] = {
        {"/v/clip.mp4", false},   {"/v/ap%d.png", true},        {"/v/image%03d.JPG", true},
        {"/v/a*.png", true},      {"/v/a?.webp", true},         {"/v/a{1,2}.tif", true},
        {"/v/a[1].png", false},   {"/v/100%.png", false},       {"/v/a%%d.png", false},
        {"/v/a%d%d.png", false},  {"/v/a%s.png", false},        {"/v/anim%d.gif", false},
        {"/v/clip%d.mp4", false}, {"/v/dossier%d/a.png", true}, {"/v/ap%d.apng", false},
    };
    for (const auto& row : rows) {
        const auto args = input_arguments(row.path);
        // The option must stand before -i, since FFmpeg applies input options to the input that
        // follows. The file: prefix is there in both forms.
        const std::vector<std::string> expected =
            row.pattern
                ? std::vector<std::string>{"-pattern_type", "none", "-i", std::string("file:") + row.path}
                : std::vector<std::string>{"-i", std::string("file:") + row.path};
        EXPECT_EQ(args, expected) << row.path;
    }
}

}  // namespace
}  // namespace zafro::ffmpeg
