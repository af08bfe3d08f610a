/*
 * Tests the pieces an export is built from, without starting FFmpeg. Selection length and output
 * lines become ratios, StagedProgress joins the ratios of two stages into one bar, and ErrorTail
 * keeps the end of the error output for the failure message. Cancellation is checked on a bare
 * ConversionState, with and without a claim. StagedProgress and ErrorTail carry state from call to
 * call, so the order of the calls in their tests matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/export/export.hpp"
#include "ffmpeg/run/progress.hpp"

namespace {

using zafro::ffmpeg::ErrorTail;
using zafro::ffmpeg::progress_ratio;
using zafro::ffmpeg::selection_duration;

TEST(SelectionDuration, FloorsAtATenth) {
    struct Case {
        double start, end, expected;
    };
    // A NaN bound must also end at 0.1. With std::max that depends on the argument order:
    // std::max(0.1, nan) gives 0.1, but std::max(nan, 0.1) gives NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Case c : {Case{0, 4, 4}, Case{2.5, 7.5, 5}, Case{5, 5, 0.1}, Case{5, 3, 0.1}, Case{0, 0.05, 0.1},
                   Case{0, 0.1, 0.1}, Case{0, 0.25, 0.25}, Case{nan, 4, 0.1}, Case{0, nan, 0.1}}) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.end);
        EXPECT_DOUBLE_EQ(selection_duration(c.start, c.end), c.expected);
    }
}

// The ratio is microseconds ÷ 1 000 000 ÷ duration, held within 0 to 1: 50000 over 0.1 s is 0.05 ÷
// 0.1 = 0.5. Blanks around the line are ignored, but the key must match from its start and the
// value must be a whole number, otherwise there is no ratio at all rather than 0.
TEST(ProgressRatio, ParsesClampsAndSkips) {
    struct Case {
        const char* line;
        double duration;
        std::optional<double> ratio;
    };
    const std::vector<Case> cases = {
        {"out_time_us=1000000\n", 4, 0.25},
        {"out_time_us=2000000", 4, 0.5},
        {"  out_time_us=3000000 \r\n", 4, 0.75},
        {"out_time_us=0", 4, 0.0},
        {"out_time_us=-5000", 4, 0.0},
        {"out_time_us=99999999999", 4, 1.0},
        {"out_time_us=4000000", 4, 1.0},
        {"out_time_us=50000", 0.1, 0.5},
        {"out_time_us=N/A", 4, std::nullopt},
        {"out_time_us=", 4, std::nullopt},
        {"out_time_us=12abc", 4, std::nullopt},
        {"out_time_us=nan", 4, std::nullopt},
        {"out_time_ms=1000000", 4, std::nullopt},
        {"frame=12", 4, std::nullopt},
        {"progress=end", 4, std::nullopt},
        {"", 4, std::nullopt},
        {"xout_time_us=1000000", 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto ratio = progress_ratio(c.line, c.duration);
        // Must be an ASSERT: it ends the test on a mismatch, so the expected optional is not
        // dereferenced while empty.
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
        if (ratio) {
            EXPECT_DOUBLE_EQ(*ratio, *c.ratio);
        }
    }
}

TEST(ErrorTail, KeepsTheLastTwentyLines) {
    ErrorTail tail;
    for (int i = 1; i <= 25; ++i) tail.push("ligne " + std::to_string(i));
    std::string expected;
    for (int i = 6; i <= 25; ++i) expected += (i > 6 ? "\n" : "") + ("ligne " + std::to_string(i));
    EXPECT_EQ(tail.text(), expected);
}

TEST(ErrorTail, EmptyAndBlankLines) {
    ErrorTail tail;
    EXPECT_EQ(tail.text(), "");
    tail.push("a");
    tail.push("");
    tail.push("b");
    EXPECT_EQ(tail.text(), "a\n\nb");
}

// The boundary: the twentieth line drops nothing, the twenty-first drops only "1".
TEST(ErrorTail, ExactlyTwentyLinesAreAllKept) {
    ErrorTail tail;
    for (int i = 1; i <= 20; ++i) tail.push(std::to_string(i));
    EXPECT_TRUE(tail.text().starts_with("1\n2\n"));
    EXPECT_TRUE(tail.text().ends_with("\n20"));
    tail.push("21");
    EXPECT_TRUE(tail.text().starts_with("2\n3\n"));
}

// Cancelling when nothing runs counts as success, so a caller need not check for an export first.
TEST(CancelConversion, WithNoExportDoesNothing) {
    zafro::core::ConversionState state;
    EXPECT_TRUE(zafro::ffmpeg::cancel_conversion(state).has_value());
    EXPECT_FALSE(state.claimed());
}

// The claim exists but no process is attached to it yet. Cancelling removes the entry from the
// state, and the claim's holder learns of it through held() and take_back(), which both turn
// false.
TEST(CancelConversion, TakesAnEntryWhoseProcessIsStillStarting) {
    zafro::core::ConversionState state;
    auto claim = state.claim();
    ASSERT_TRUE(claim);
    EXPECT_TRUE(zafro::ffmpeg::cancel_conversion(state).has_value());
    EXPECT_FALSE(state.claimed());
    EXPECT_FALSE(claim->held());
    EXPECT_FALSE(claim->take_back());
}

}  // namespace

namespace {

using zafro::core::ProgressStage;
using zafro::ffmpeg::StagedProgress;

TEST(StagedProgress, OneBarThatNeverGoesBackAndSkipsTinySteps) {
    // The analysis fills 0 to 0.4 and the encoding the remaining 0.6, so half of the encoding
    // shows as 0.4 + 0.6 × 0.5 = 0.7. Each call below depends on the ones before it.
    StagedProgress bar(0.4);
    // Turns the progress into a pair, which has the equality and printing that EXPECT_EQ needs; an
    // empty optional means nothing is to be told.
    auto at = [](std::optional<zafro::core::ExportProgress> p) {
        return p ? std::optional<std::pair<double, ProgressStage>>({p->ratio, p->stage}) : std::nullopt;
    };
    using Seen = std::optional<std::pair<double, ProgressStage>>;
    EXPECT_EQ(at(bar.analysis(-0.5)), (Seen{{0.0, ProgressStage::analysis}}));  // the first is always told
    EXPECT_EQ(at(bar.analysis(0.001)), std::nullopt);                           // 0.0004 of the bar
    EXPECT_EQ(at(bar.analysis(0.5)), (Seen{{0.2, ProgressStage::analysis}}));
    EXPECT_EQ(at(bar.analysis(0.25)), std::nullopt);  // a packet read out of order
    // An excess is first lowered to 1, so the analysis cannot run into the encoding's part of the
    // bar.
    EXPECT_EQ(at(bar.analysis(7)), (Seen{{0.4, ProgressStage::analysis}}));
    EXPECT_EQ(at(bar.encoding(0)), (Seen{{0.4, ProgressStage::encoding}}));  // a new stage is told at once
    EXPECT_EQ(at(bar.analysis(1)), std::nullopt);                            // no way back to the analysis
    EXPECT_EQ(at(bar.encoding(0.5)), (Seen{{0.7, ProgressStage::encoding}}));
    EXPECT_EQ(at(bar.encoding(std::nan(""))), std::nullopt);
    // Written as a sum because EXPECT_EQ compares doubles exactly, and a rounded literal could
    // differ in the last bit.
    EXPECT_EQ(at(bar.encoding(0.999)), (Seen{{0.4 + 0.6 * 0.999, ProgressStage::encoding}}));
    // Only 0.0006 further than the last step, which would otherwise be too small to tell.
    EXPECT_EQ(at(bar.encoding(1)), (Seen{{1.0, ProgressStage::encoding}}));  // the end, however close
    EXPECT_EQ(at(bar.encoding(1)), std::nullopt);

    // With no share for the analysis, the encoding's ratio passes through unscaled.
    StagedProgress plain(0);
    EXPECT_EQ(at(plain.encoding(0.25)), (Seen{{0.25, ProgressStage::encoding}}));
}

// The two functions answer different questions: a line can be a timestamp line, to be kept out of
// the error text, and still give no seconds, as the audio and decoder rows do.
TEST(DemuxedSeconds, ReadsTheVideoPacketsOfDebugTsOnly) {
    struct Case {
        const char* line;
        std::optional<double> seconds;
        bool stamp;
    };
    for (const Case& c : {
             // The decoding time is the one read, not the presentation time: -0.0333333 here, not
             // 0.1. Further down, next_pkt_dts_time shows that the field name must match whole,
             // and "4,5" that a partly numeric value is refused.
             Case{"demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:1536 pkt_pts_time:0.1 pkt_dts:-512 "
                  "pkt_dts_time:-0.0333333 duration:512 duration_time:0.0333333 off:-2000000 off_time:-2\n",
                  -0.0333333, true},
             Case{"demuxer+ffmpeg -> ist_index:2 type:video pkt_pts:0 pkt_pts_time:0 pkt_dts:0 "
                  "pkt_dts_time:12.5\r\n",
                  12.5, true},
             Case{"demuxer+ffmpeg -> ist_index:1 type:audio pkt_pts:0 pkt_pts_time:3 pkt_dts:0 "
                  "pkt_dts_time:3\n",
                  std::nullopt, true},
             Case{"demuxer+ffmpeg -> ist_index:0 type:video pkt_dts:NOPTS pkt_dts_time:NOPTS\n", std::nullopt,
                  true},
             Case{"demuxer -> ist_index:0 type:video next_dts_time:4 pkt_dts_time:4\n", std::nullopt, true},
             Case{"decoder -> ist_index:0 type:video frame_pts_time:4\n", std::nullopt, true},
             Case{"muxer <- type:video pkt_pts:2 pkt_dts_time:2 size:20\n", std::nullopt, true},
             Case{"encoder <- type:video frame_pts:2 frame_pts_time:2 time_base:1/100\n", std::nullopt, true},
             Case{"demuxer+ffmpeg -> ist_index:0 type:video next_pkt_dts_time:4\n", std::nullopt, true},
             Case{"demuxer+ffmpeg -> ist_index:0 type:video pkt_dts_time:4,5\n", std::nullopt, true},
             Case{"[gif @ 0x55] demuxer+ffmpeg -> type:video pkt_dts_time:4\n", std::nullopt, false},
             Case{"Error while decoding stream #0:0: Invalid data found when processing input\n",
                  std::nullopt, false},
             Case{"", std::nullopt, false},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(zafro::ffmpeg::demuxed_seconds(c.line), c.seconds);
        EXPECT_EQ(zafro::ffmpeg::is_timestamp_line(c.line), c.stamp);
    }
}

}  // namespace
