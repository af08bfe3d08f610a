#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/export.hpp"

namespace {

using zafro::ffmpeg::ErrorTail;
using zafro::ffmpeg::progress_ratio;
using zafro::ffmpeg::selection_duration;

TEST(SelectionDuration, FloorsAtATenth) {
    struct Case {
        double start, end, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Case c : {Case{0, 4, 4}, Case{2.5, 7.5, 5}, Case{5, 5, 0.1}, Case{5, 3, 0.1}, Case{0, 0.05, 0.1},
                   Case{0, 0.1, 0.1}, Case{0, 0.25, 0.25}, Case{nan, 4, 0.1}, Case{0, nan, 0.1}}) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.end);
        EXPECT_DOUBLE_EQ(selection_duration(c.start, c.end), c.expected);
    }
}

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

TEST(ErrorTail, ExactlyTwentyLinesAreAllKept) {
    ErrorTail tail;
    for (int i = 1; i <= 20; ++i) tail.push(std::to_string(i));
    EXPECT_TRUE(tail.text().starts_with("1\n2\n"));
    EXPECT_TRUE(tail.text().ends_with("\n20"));
    tail.push("21");
    EXPECT_TRUE(tail.text().starts_with("2\n3\n"));
}

TEST(CancelConversion, WithNoExportDoesNothing) {
    zafro::core::ConversionState state;
    EXPECT_TRUE(zafro::ffmpeg::cancel_conversion(state).has_value());
    EXPECT_FALSE(state.claimed());
}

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
