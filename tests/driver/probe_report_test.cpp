/*
 * Feeds parse_probe_report with texts shaped like FFmpeg's console report and compares the fields
 * it returns, or the one error text when the report must be refused. Most cases are rows of
 * report_cases, put together from two ready-made lines and the video() helper, and walked by a
 * single test. The concurrency test stands first because it needs the parser's patterns not yet
 * built. Separate tests cover the alpha answer for a PNG header and the variable-rate flag. The
 * shared strings are initialised in order of definition, so they must stay above the table built
 * from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/probe.hpp"

namespace {

using zafro::ffmpeg::parse_probe_report;
using zafro::ffmpeg::ProbeReport;

// The codec tag 0x31637661 has the shape of a size, digits on both sides of an x, and stands
// before 320x240; the expected width of 320 means it must be passed over. The closing line feed
// lets cases glue further lines on behind.
const std::string h264_line =
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240 [SAR 1:1 "
    "DAR "
    "4:3], 285 kb/s, 30 fps, 30 tbr, 15360 tbn (default)\n";
// This reads as 2.0 s. The indent of two spaces matters: the same words deeper in are not the
// input's duration, as a row of the table checks.
const std::string duration_line = "  Duration: 00:00:02.00, start: 0.000000, bitrate: 291 kb/s\n";

// Runs first in this binary, so the patterns are built while several probes start together.
TEST(ProbeReport, PatternsBuiltOnceUnderConcurrentFirstUse) {
    const std::string report = duration_line + h264_line;
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so no element moves, and each thread
    // writes its own element, so no lock is needed.
    std::vector<int> widths(8, 0);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // i is copied because the loop goes on changing it; report and widths are taken by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto parsed = parse_probe_report(report);
            // A refused report is noted as -1, which the comparison with 320 reports once the
            // threads are joined.
            widths[i] = parsed ? static_cast<int>(parsed->width) : -1;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int width : widths) EXPECT_EQ(width, 320);
}

// With ok false the fields after it only fill the row: the test compares the error text and goes
// on to the next case.
struct ReportCase {
    const char* label;
    std::string report;
    bool ok;
    double duration;
    std::uint32_t width, height;
    double fps;
    bool alpha_pixel_format, declared_alpha;
};

// The alpha flags default to false, so a row names them only when it expects alpha; to set
// declared, alpha_format has to be spelled out first.
ReportCase accepted(const char* label, std::string report, double duration, std::uint32_t width,
                    std::uint32_t height, double fps, bool alpha_format = false, bool declared = false) {
    return {label, std::move(report), true, duration, width, height, fps, alpha_format, declared};
}
ReportCase refused(const char* label, std::string report) {
    return {label, std::move(report), false, 0, 0, 0, 0, false, false};
}

// The stream is always 0:0, so this fits once in a report: a repeated stream number gets the whole
// report refused. Rows that add another stream write #0:1 by hand.
std::string video(const std::string& details) {
    return "  Stream #0:0: Video: " + details + "\n";
}

// Durations add up as hours × 3600 + minutes × 60 + seconds: 00:01:02.50 is 62.5 and 01:00:07 is
// 3607. The rate is the fps figure, else tbr, else 30. The rotation rows set the limit at one
// degree from a quarter turn: 89.5 is 0.5 off and 269.2 is 0.8 off, so 320x240 becomes 240x320,
// while 91 is exactly 1 off and stays.
const std::vector<ReportCase> report_cases = {
    accepted("h264 report", duration_line + h264_line, 2.0, 320, 240, 30),
    accepted("hours minutes seconds", "  Duration: 00:01:02.50, start: 0\n" + h264_line, 62.5, 320, 240, 30),
    accepted("whole seconds", "  Duration: 01:00:07, start: 0\n" + h264_line, 3607, 320, 240, 30),
    refused("duration N/A",
            "  Duration: N/A, bitrate: N/A\n" + video("apng, rgba(pc), 320x240, 10 fps, 10 tbr")),
    refused("no duration at all", h264_line),
    refused("audio only",
            duration_line +
                "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n"),
    refused("empty report", ""),
    accepted(
        "audio first, video second",
        duration_line + "  Stream #0:0: Audio: aac (LC), 44100 Hz, mono, fltp\n" +
            "  Stream #0:1: Video: h264 (High), yuv420p(progressive), 256x144 [SAR 1:1 DAR 16:9], 25 fps, 25 "
            "tbr, 1k tbn\n",
        2.0, 256, 144, 25),
    accepted("two video streams: the first wins",
             duration_line + video("h264 (High), yuv420p(progressive), 320x240, 30 fps, 30 tbr") +
                 "  Stream #0:1: Video: h264 (High), yuv420p(progressive), 160x120, 15 fps, 15 tbr\n",
             2.0, 320, 240, 30),
    refused("single-digit size is no video line", duration_line + video("rawvideo, rgb24, 8x8, 25 fps")),
    accepted("single-digit line skipped for the next one",
             duration_line + video("rawvideo, rgb24, 8x8, 25 fps") +
                 "  Stream #0:1: Video: h264, yuv420p, 64x48, 12 fps\n",
             2.0, 64, 48, 12),
    accepted("fps then tbr", duration_line + video("h264, yuv420p, 320x240, 25 fps, 25 tbr"), 2.0, 320, 240,
             25),
    accepted("only tbr", duration_line + video("h264, yuv420p, 320x240, 23.98 tbr, 90k tbn"), 2.0, 320, 240,
             23.98),
    accepted("no rate: 30", duration_line + video("h264, yuv420p, 320x240, 90k tbn"), 2.0, 320, 240, 30),
    accepted("rate of another stream is not read",
             duration_line + video("h264, yuv420p, 320x240") + "  Stream #0:1: Audio: aac, 12 fps\n", 2.0,
             320, 240, 30),
    accepted("rotation -90 swaps",
             duration_line + h264_line + "      displaymatrix: rotation of -90.00 degrees\n", 2.0, 240, 320,
             30),
    accepted("rotation 270 swaps",
             duration_line + h264_line + "      displaymatrix: rotation of 270 degrees\n", 2.0, 240, 320, 30),
    accepted("rotation 180 stays",
             duration_line + h264_line + "      displaymatrix: rotation of 180.00 degrees\n", 2.0, 320, 240,
             30),
    accepted("rotation 89.5 swaps",
             duration_line + h264_line + "      displaymatrix: rotation of 89.5 degrees\n", 2.0, 240, 320,
             30),
    accepted("rotation 91 stays", duration_line + h264_line + "      displaymatrix: rotation of 91 degrees\n",
             2.0, 320, 240, 30),
    accepted("rotation 269.2 swaps",
             duration_line + h264_line + "      displaymatrix: rotation of 269.2 degrees\n", 2.0, 240, 320,
             30),
    accepted("rotation of another stream still decides",
             duration_line + h264_line + "  Stream #0:1: Video: mjpeg, yuvj420p, 160x120\n" +
                 "      displaymatrix: rotation of 90.00 degrees\n",
             2.0, 240, 320, 30),
    accepted("yuva420p line", duration_line + video("vp9, yuva420p(tv), 320x240, 30 fps"), 2.0, 320, 240, 30,
             true),
    accepted("rgba line", duration_line + video("png, rgba(pc), 320x240, 10 fps"), 2.0, 320, 240, 10, true),
    accepted("bgra gif line", duration_line + video("gif, bgra, 320x240 [SAR 64:64 DAR 4:3], 10 fps"), 2.0,
             320, 240, 10, true),
    accepted("gbrap10le line", duration_line + video("ffv1, gbrap10le, 320x240, 10 fps"), 2.0, 320, 240, 10,
             true),
    accepted("ya8 line", duration_line + video("png, ya8, 320x240, 10 fps"), 2.0, 320, 240, 10, true),
    accepted("rgb24 is not alpha", duration_line + video("png, rgb24, 320x240, 10 fps"), 2.0, 320, 240, 10),
    accepted("alpha format inside a word is not alpha",
             duration_line + video("xrgba, yuv420p, 320x240, 10 fps"), 2.0, 320, 240, 10),
    accepted("alpha format on another line is not read",
             duration_line + h264_line + "  Stream #0:1: Video: png, rgba, 16x16\n", 2.0, 320, 240, 30),
    accepted("declared alpha_mode 1",
             duration_line + video("vp9 (Profile 0), yuv420p(tv, progressive), 320x240, 30 fps") +
                 "    Metadata:\n      alpha_mode      : 1\n",
             2.0, 320, 240, 30, false, true),
    accepted("declared ALPHA_MODE in capitals",
             duration_line + video("vp9, yuv420p, 320x240, 30 fps") + "      ALPHA_MODE:1\n", 2.0, 320, 240,
             30, false, true),
    accepted("alpha_mode 0 is no declaration",
             duration_line + video("vp9, yuv420p, 320x240, 30 fps") + "      alpha_mode      : 0\n", 2.0, 320,
             240, 30),
    accepted("CRLF line endings", "  Duration: 00:00:04.00\r\n" + video("h264, yuv420p, 320x240, 24 fps\r"),
             4.0, 320, 240, 24),
    // \d follows Unicode: Arabic-Indic digits match but from_chars does not read them.
    accepted("unicode-digit duration counts as 0", "  Duration: ٠٠:٠١:٠٢.٥٠\n" + h264_line, 0, 320, 240, 30),
    accepted("unicode hours only count as 0", "  Duration: ٠١:01:02.00\n" + h264_line, 62, 320, 240, 30),
    refused("unicode-digit size fails", duration_line + video("h264, yuv420p, ٣٢٠x٢٤٠, 30 fps")),
    accepted("unicode-digit rate falls back to 30, not to tbr",
             duration_line + video("h264, yuv420p, 320x240, ٢٥ fps, 25 tbr"), 2.0, 320, 240, 30),
    accepted("unicode-digit rotation stays", duration_line + h264_line + "  rotation of ٩٠ degrees\n", 2.0,
             320, 240, 30),
    accepted("replacement characters around the data",
             "\xEF\xBF\xBD\n  Duration: 00:00:03.00, start: \xEF\xBF\xBD\n" +
                 video("h264 \xEF\xBF\xBD, yuv420p, 320x240, 30 fps"),
             3.0, 320, 240, 30),
    // FFmpeg 5.1's own layout of tags that look like report lines (-metadata title=…, comment=…, and a
    // description with line feeds, which FFmpeg continues on lines of their own).
    accepted("tags are never read as the report",
             "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'NAME':\n"
             "  Metadata:\n"
             "    major_brand     : isom\n"
             "    title           : Duration: 99:00:00.00\n"
             "    comment         : Stream #0:0: Video: h264, yuv420p, 9999x10\n"
             "    description     : line1\n"
             "                    :   Stream #0:0: Video: h264, yuv420p, 8888x10\n"
             "                    :   Duration: 88:00:00.00, start\n"
             "    rotation of 90 degrees: yes\n" +
                 duration_line + h264_line +
                 "    Metadata:\n"
                 "      handler_name    : Stream #0:9: Video: h264, yuv420p, 7777x10\n"
                 "      comment         : displaymatrix: rotation of 90.00 degrees\n"
                 "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, mono, fltp, 69 kb/s (default)\n",
             2.0, 320, 240, 30),
    accepted("streams under a program, its tags left out",
             "  Duration: 00:00:01.00, start: 1.480000, bitrate: 78 kb/s\n  Program 1 \n    Metadata:\n"
             "      service_name    : Stream #0:0: Video: h264, yuv420p, 9999x10\n"
             "    Stream #0:0[0x100]: Video: h264 (High), yuv444p(progressive), 64x48, 25 fps, 25 tbr\n",
             1.0, 64, 48, 25),
    accepted("a duration line at another depth is not the input's",
             "    Duration: 99:00:00.00\n" + duration_line + h264_line, 2.0, 320, 240, 30),
    accepted("side data rotation under the stream's tags still counts",
             duration_line + h264_line + "    Metadata:\n      handler_name    : x\n    Side data:\n" +
                 "      displaymatrix: rotation of -90.00 degrees\n",
             2.0, 240, 320, 30),
    // A tag whose name holds a line feed writes a line of its own choosing: a second duration or a stream
    // number seen twice makes the whole report untrustworthy.
    refused("a second duration line", "  Duration: 99:00:00.00, start: 0\n" + duration_line + h264_line),
    refused("a stream seen twice",
            duration_line + "  Stream #0:0: Video: h264, yuv420p, 9999x10\n" + h264_line),
    refused("only a tag says there is a video",
            duration_line + "  Stream #0:0: Audio: aac, 44100 Hz\n    Metadata:\n" +
                "      comment         : Stream #0:1: Video: h264, yuv420p, 320x240\n"),
};

TEST(ProbeReport, ReadsEachCase) {
    for (const auto& c : report_cases) {
        SCOPED_TRACE(c.label);
        auto parsed = parse_probe_report(c.report);
        // A mismatch has to end the test here, since the lines below read either the error or the
        // fields, and only one of the two is there.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            // One message serves each refusal, so a row cannot tell which rule refused it. The
            // text must match to the letter, accents included.
            EXPECT_EQ(parsed.error(), "Format vidéo non reconnu ou non pris en charge.");
            continue;
        }
        EXPECT_DOUBLE_EQ(parsed->duration, c.duration);
        EXPECT_EQ(parsed->width, c.width);
        EXPECT_EQ(parsed->height, c.height);
        EXPECT_DOUBLE_EQ(parsed->fps, c.fps);
        EXPECT_EQ(parsed->alpha_pixel_format, c.alpha_pixel_format);
        EXPECT_EQ(parsed->declared_alpha, c.declared_alpha);
    }
}

TEST(ProbeReport, PngAlphaFromTheIhdrColourType) {
    // Byte 25 holds the colour type: signature 8, chunk length 4, chunk name 4, width 4, height 4
    // and bit depth 1 come before it. The default of 33 bytes is the signature and the whole IHDR
    // chunk, 8 + 25. The other bytes stay zero, signature included, so the expected answer rests
    // on byte 25 and the length alone.
    auto png = [](int colour, std::size_t size = 33) {
        std::string bytes(size, '\0');
        if (size > 25) bytes[25] = static_cast<char>(colour);
        return bytes;
    };
    struct Case {
        int colour;
        bool alpha;
    };
    // In PNG, types 4 and 6 are grey and RGB with alpha. 7 is no PNG type but has the same bit set
    // as 4 and 6, so testing that bit alone would wrongly accept it.
    for (Case c :
         {Case{0, false}, Case{2, false}, Case{3, false}, Case{4, true}, Case{6, true}, Case{7, false}}) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(zafro::ffmpeg::png_has_alpha(png(c.colour)), c.alpha);
    }
    // 26 bytes is the shortest input that still holds index 25.
    EXPECT_TRUE(zafro::ffmpeg::png_has_alpha(png(6, 26)));
    // This input is one byte short and filled with 6, so reading a neighbouring byte in place of
    // checking the length would give true.
    EXPECT_FALSE(zafro::ffmpeg::png_has_alpha(std::string(25, '\x06')));
    EXPECT_FALSE(zafro::ffmpeg::png_has_alpha(""));
}

}  // namespace

namespace {

TEST(ProbeReport, AVariableRateIsAnAverageOffTheBaseRate) {
    struct Case {
        const char* rates;
        bool variable;
    };
    for (const auto& c :
         {Case{"30 fps, 30 tbr", false}, Case{"29.97 fps, 29.97 tbr", false}, Case{"25 fps, 50 tbr", false},
          Case{"23.33 fps, 30 tbr", true}, Case{"29.89 fps, 30 tbr", true}, Case{"59.94 fps, 30 tbr", true},
          Case{"30 tbr", false}, Case{"12 fps", false}}) {
        SCOPED_TRACE(c.rates);
        // The std::string comes first because two character pointers cannot be added. The bit rate
        // before and the tbn after put other numbers around the rates, which must not be taken for
        // them.
        const auto parsed =
            parse_probe_report(duration_line + video(std::string("h264, yuv420p, 320x240, 285 kb/s, ") +
                                                     c.rates + ", 15360 tbn"));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->variable_rate, c.variable);
    }
}

}  // namespace
