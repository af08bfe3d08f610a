// The frames' own times near an instant, with the real ffmpeg sidecar on a variable-rate video.
#include "ffmpeg/editor/frame_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ffmpeg/input.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-frame-times-tests";

// 30 frames a second, but only every third one from 2 s to 4 s (10 a second there); a keyframe every 2 s.
const fs::path& variable_video() {
    static const fs::path path = fixtures / "variable-rate.mp4";
    return path;
}

TEST(FrameTimes, TheFilesOwnFramesAroundTheInstant) {
    struct Case {
        double around;
        double first, last;  // the stretch checked, within what is read
        double step;
    };
    for (const auto& c : {Case{3, 2, 3.9, 0.1}, Case{0.5, 0, 1.9, 1.0 / 30}, Case{5, 4, 5.9, 1.0 / 30}}) {
        SCOPED_TRACE(c.around);
        const auto times = zafro::ffmpeg::frame_times(utf8_text(variable_video()), c.around);
        ASSERT_TRUE(times) << times.error();
        ASSERT_TRUE(std::is_sorted(times->begin(), times->end()));
        std::vector<double> stretch;
        for (double t : *times)
            if (t >= c.first - 1e-6 && t <= c.last + 1e-6) stretch.push_back(t);
        const auto expected = static_cast<std::size_t>(std::lround((c.last - c.first) / c.step)) + 1;
        ASSERT_EQ(stretch.size(), expected);
        for (std::size_t i = 0; i < stretch.size(); ++i) EXPECT_NEAR(stretch[i], c.first + i * c.step, 1e-3);
    }
    // Past the end, the last frames at most; a file that is not there, the input's own text.
    const auto after = zafro::ffmpeg::frame_times(utf8_text(variable_video()), 30);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(std::all_of(after->begin(), after->end(), [](double t) { return t < 6; }));
    const auto missing = zafro::ffmpeg::frame_times(utf8_text(work / "absent.mp4"), 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), zafro::ffmpeg::input_missing_text);
}

TEST(FrameTimes, PacketTimesCountFromTheSeekAndComeOnceEach) {
    const auto times = zafro::ffmpeg::frame_times_from(
        "#tb 0: 1/10\n0, -3, -10, 1, 1, 0x1\n0, 0, 2, 1, 1, 0x1\n0, 1, 1, 1, 1, 0x1\n0, 2, 1, 1, 1, 0x1\n",
        0.5);
    EXPECT_EQ(times, (std::vector<double>{0.6, 0.7}));
}

}  // namespace
