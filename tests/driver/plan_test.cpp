// The export plan alone: which form each rule gives, and how often it looks at the input or the disk.
#include "ffmpeg/export/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace {

using zafro::core::ExportFormat;
using zafro::core::ExportOptions;
using zafro::core::Playback;
using zafro::ffmpeg::ExportForm;
using zafro::ffmpeg::ParallelRefusal;
using zafro::ffmpeg::PlanReason;

// The constants are 64-bit because 100 * gib is 107,374,182,400, past what 32 bits can hold.
constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t gib = 1ull << 30;

// 480 px wide at 15 i/s from 0: with a 16:9 input the frames are 480 × 270.
ExportOptions gif(double seconds) {
    // start keeps its default, and the tests pass end - start as the length, so the argument is
    // the length in seconds. 15 s give 225 frames, or 225 × 480 × 270 × 4 = 116,640,000 bytes.
    ExportOptions o;
    o.input = "/videos/clip.mp4";
    o.output = "/videos/clip.gif";
    o.format = ExportFormat::gif;
    o.end = seconds;
    o.fps = 15;
    o.width = 480;
    o.colors = 256;
    o.dither = "bayer";
    return o;
}

// Size, rate and length come from gif(), so the byte figures worked out for a GIF hold here too.
// colors also stays at 256, even when palette is false.
ExportOptions apng(double seconds, bool palette, bool alpha) {
    auto o = gif(seconds);
    o.format = ExportFormat::apng;
    o.output = "/videos/clip.png";
    o.dither = "none";
    o.apng_palette = palette;
    o.keep_alpha = alpha;
    return o;
}

// The options are taken by value, so the caller's set is left alone and calls can be nested, as in
// with(with(gif(15), reversed), cropped).
ExportOptions with(ExportOptions o, const std::function<void(ExportOptions&)>& change) {
    change(o);
    return o;
}

// Inputs come first, then what the plan must give. When form is nullopt the test compares the
// error text and the two counters, and leaves reason and not_parallel aside.
struct Case {
    std::string label;
    ExportOptions options;
    unsigned cores;
    std::uint64_t budget;
    std::optional<std::uint64_t> room;    // the temporary folder's free bytes
    std::optional<std::uint32_t> height;  // what the look at the input finds
    // Expected:
    std::optional<ExportForm> form;  // nullopt: refused
    PlanReason reason;
    std::optional<ParallelRefusal> not_parallel;
    int looks;       // times the input was looked at
    int room_asked;  // times the folder's room was asked
};

// The two counters show where the plan stops asking. Too few cores, a short selection or too few
// colours settle the matter before the temporary folder's room is asked, hence the zeros in those
// rows.
TEST(ExportPlan, EachRuleGivesItsForm) {
    const auto reversed = [](ExportOptions& o) { o.playback = Playback::reverse; };
    const auto bounced = [](ExportOptions& o) { o.playback = Playback::bounce; };
    const auto three_colors = [](ExportOptions& o) { o.colors = 3; };
    // Three seconds of input then last 3 / 0.5 = 6 s, which lifts the row out of short_selection.
    const auto slowed = [](ExportOptions& o) { o.speed = 0.5; };
    // 400 × 300 scaled to 480 wide is 360 high, so the height follows without a look: 225 × 480 ×
    // 360 × 4 = 155,520,000 bytes, above the 104,857,600 of 100 * mib.
    const auto cropped = [](ExportOptions& o) { o.crop = zafro::core::Crop{0, 0, 400, 300}; };
    const auto small = [](ExportOptions& o) { o.width = 240; };
    // This exceeds the raw frames of 15 s even at the tallest height assumed, 829,440,000 bytes,
    // so room decides nothing in the rows that use it.
    const std::uint64_t plenty = 100 * gib;
    // A budget of gib holds 15 s at the assumed height of 4 × 480 = 1920, 829,440,000 bytes, so no
    // look is needed. At 200 * mib, 209,715,200, that bound is too big, but the look finds 270 and
    // 116,640,000 bytes fit. Square frames take 207,360,000, over the 157,286,400 of 150 * mib, so
    // two passes follow. Reversal doubles the bound past gib, which is why those rows look once.
    const Case cases[] = {
        // Cores and lengths.
        {"15 s GIF on 8 cores", gif(15), 8, gib, plenty, 270, ExportForm::parallel, PlanReason::parallel_pays,
         std::nullopt, 0, 1},
        {"15 s GIF on 4 cores", gif(15), 4, gib, plenty, 270, ExportForm::parallel, PlanReason::parallel_pays,
         std::nullopt, 0, 1},
        {"15 s GIF on 3 cores", gif(15), 3, gib, plenty, 270, ExportForm::one_run, PlanReason::fits_in_memory,
         ParallelRefusal::few_cores, 0, 0},
        {"3 s GIF on 8 cores", gif(3), 8, gib, plenty, 270, ExportForm::one_run, PlanReason::fits_in_memory,
         ParallelRefusal::short_selection, 0, 0},
        {"3 s slowed to 6 s on 8 cores", with(gif(3), slowed), 8, gib, plenty, 270, ExportForm::parallel,
         PlanReason::parallel_pays, std::nullopt, 0, 1},
        // Sizes: small frames need the look to tell; the room is asked once the rest pays.
        {"4 s at 240 px on 8 cores", with(gif(4), small), 8, gib, plenty, 136, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::few_pixels, 1, 1},
        {"full temporary folder", gif(15), 8, gib, 10 * mib, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::no_room, 1, 1},
        {"temporary folder unknown", gif(15), 8, gib, std::nullopt, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::no_room, 0, 1},
        {"three colours", with(gif(15), three_colors), 8, gib, plenty, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::few_colors, 0, 0},
        // Reverse: never parallel; held twice in one run; refused past the budget.
        {"reversed, fits once looked at", with(gif(15), reversed), 8, gib, plenty, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::reversed, 1, 0},
        {"bounced, fits once looked at", with(gif(15), bounced), 8, gib, plenty, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::reversed, 1, 0},
        {"reversed past the budget", with(gif(15), reversed), 8, 100 * mib, plenty, 270, std::nullopt,
         PlanReason::no_palette, std::nullopt, 1, 0},
        {"reversed, input unreadable", with(gif(15), reversed), 8, 100 * mib, plenty, std::nullopt,
         ExportForm::one_run, PlanReason::unreadable_input, ParallelRefusal::reversed, 1, 0},
        {"reversed, cropped: no look", with(with(gif(15), reversed), cropped), 2, 100 * mib, plenty, 270,
         std::nullopt, PlanReason::no_palette, std::nullopt, 0, 0},
        // Budget: the palette graph's frames against it.
        {"under the budget once looked at", gif(15), 2, 200 * mib, plenty, 270, ExportForm::one_run,
         PlanReason::fits_in_memory, ParallelRefusal::few_cores, 1, 0},
        {"square frames over the budget", gif(15), 2, 150 * mib, plenty, 480, ExportForm::two_passes,
         PlanReason::over_memory_budget, ParallelRefusal::few_cores, 1, 0},
        {"cropped over the budget: no look", with(gif(15), cropped), 2, 100 * mib, plenty, 270,
         ExportForm::two_passes, PlanReason::over_memory_budget, ParallelRefusal::few_cores, 0, 0},
        {"long GIF on 8 cores over the budget", gif(15), 8, 200 * mib, plenty, 480, ExportForm::parallel,
         PlanReason::parallel_pays, std::nullopt, 0, 1},
        // APNG: full colour holds nothing for a palette; alpha changes no rule.
        {"full-colour APNG on 2 cores, tiny budget", apng(15, false, false), 2, mib, plenty, 270,
         ExportForm::one_run, PlanReason::no_palette, ParallelRefusal::few_cores, 0, 0},
        {"full-colour APNG on 8 cores", apng(15, false, false), 8, gib, plenty, 270, ExportForm::parallel,
         PlanReason::parallel_pays, std::nullopt, 0, 1},
        {"APNG palette with alpha on 8 cores", apng(15, true, true), 8, gib, plenty, 270,
         ExportForm::parallel, PlanReason::parallel_pays, std::nullopt, 0, 1},
        {"APNG palette with alpha over the budget", apng(15, true, true), 2, 150 * mib, plenty, 480,
         ExportForm::two_passes, PlanReason::over_memory_budget, ParallelRefusal::few_cores, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int looks = 0;
        int room_asked = 0;
        const zafro::ffmpeg::Machine machine{c.cores, c.budget, [&] {
                                                 ++room_asked;
                                                 return c.room;
                                             }};
        const zafro::ffmpeg::FrameLook look = [&] {
            ++looks;
            return c.height;
        };
        // The length passed is that of the input selection, before speed is applied: the slowed
        // row passes 3, not 6.
        const auto plan =
            zafro::ffmpeg::plan_export(c.options, c.options.end - c.options.start, machine, look);
        // The counters are compared ahead of the form so that refused rows have theirs checked
        // too.
        EXPECT_EQ(looks, c.looks);
        EXPECT_EQ(room_asked, c.room_asked);
        if (!c.form) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), zafro::ffmpeg::reverse_too_long_text);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->form, *c.form);
        EXPECT_EQ(plan->reason, c.reason);
        EXPECT_EQ(plan->not_parallel, c.not_parallel);
        // Chunks and disk space belong to the parallel form alone: with any other form starts is
        // empty and disk_bytes is 0.
        EXPECT_EQ(plan->chunks.starts.empty(), plan->form != ExportForm::parallel);
        EXPECT_EQ(plan->disk_bytes == 0, plan->form != ExportForm::parallel);
    }
}

TEST(ExportPlan, FiguresRestOnTheFramesThePlanCounts) {
    // 15 s at 15 i/s, 480 × 270 once looked at: 225 frames held four bytes a pixel.
    const zafro::ffmpeg::Machine two{2, 200 * mib, nullptr};
    const zafro::ffmpeg::FrameLook look = [] { return std::optional<std::uint32_t>(270); };
    const auto plan = zafro::ffmpeg::plan_export(gif(15), 15, two, look);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->frames, 225u);
    EXPECT_EQ(plan->width, 480u);
    EXPECT_EQ(plan->height, 270u);
    EXPECT_TRUE(plan->height_known);
    EXPECT_EQ(plan->memory_bytes, 225ull * 480 * 270 * 4);
    EXPECT_DOUBLE_EQ(plan->analysis_share, zafro::ffmpeg::analysis_share(gif(15)));

    // Reversed: every forward frame waits beside the palette's.
    auto back = gif(15);
    back.playback = Playback::reverse;
    // Doubled, the frames take 233,280,000 bytes, more than the budget of 209,715,200, and a plan
    // is still expected. The refused row of the table has a budget of 104,857,600, too small even
    // for the 116,640,000 of a single set.
    const auto reversed = zafro::ffmpeg::plan_export(back, 15, two, look);
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->memory_bytes, 2 * 225ull * 480 * 270 * 4);

    // A bounce lasts forward and back without the turning frames; slowed down, twice as long.
    auto bounce = gif(3);
    bounce.playback = Playback::bounce;
    bounce.speed = 0.5;
    // 3 s at half speed last 6 s, or 90 frames one way. The way back skips the last frame and the
    // first: 90 + 88 = 178 frames, shown for about 11.87 s.
    const auto bounced = zafro::ffmpeg::plan_export(bounce, 3, two, look);
    ASSERT_TRUE(bounced);
    EXPECT_EQ(bounced->frames, 2u * 90 - 2);
    EXPECT_DOUBLE_EQ(bounced->shown, (2.0 * 90 - 2) / 15);

    // A crop gives the height without a look; the width stays the export's.
    auto cropped = gif(15);
    cropped.crop = zafro::core::Crop{0, 0, 400, 300};
    cropped.rotate = 90;
    // Turned by 90 degrees the 400 × 300 crop is 300 × 400, and at 480 wide that is 480 × 400 /
    // 300 = 640 high. The look is null because the crop alone has to be enough.
    const auto turned = zafro::ffmpeg::plan_export(cropped, 15, two, nullptr);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 480u);
    EXPECT_EQ(turned->height, 640u);
    EXPECT_TRUE(turned->height_known);

    // Not looked at: the figures rest on the tallest frame the bounds allow.
    const zafro::ffmpeg::Machine roomy{2, 4 * gib, nullptr};
    // Even 1920 high, the 829,440,000 bytes fit in 4 GiB, so look is passed but not needed and
    // height_known stays false.
    const auto unlooked = zafro::ffmpeg::plan_export(gif(15), 15, roomy, look);
    ASSERT_TRUE(unlooked);
    EXPECT_FALSE(unlooked->height_known);
    EXPECT_EQ(unlooked->height, 4u * 480);

    // The parallel form: its chunks cut the animation's own time, its raw frames take the disk.
    const zafro::ffmpeg::Machine eight{8, gib, [] { return std::optional<std::uint64_t>(100 * gib); }};
    const auto parallel = zafro::ffmpeg::plan_export(gif(15), 15, eight, look);
    ASSERT_TRUE(parallel);
    ASSERT_EQ(parallel->form, ExportForm::parallel);
    EXPECT_EQ(parallel->chunks.starts, zafro::ffmpeg::plan_chunks(gif(15), 15, 8).starts);
    EXPECT_EQ(parallel->chunks.starts.size(), 8u);
    // This is a lower bound taken at the plan's own height, which leaves the plan free to count
    // more than the bare pixels.
    EXPECT_GE(parallel->disk_bytes, 225ull * 480 * parallel->height * 4);
}

TEST(ExportPlan, ExcerptsNeverTakeTheParallelForm) {
    int room_asked = 0;
    auto machine = zafro::ffmpeg::excerpt_machine(gib);
    // The function is replaced to count its calls. 100 GiB would be ample, so a refusal cannot
    // come from a lack of room.
    machine.free_temp_bytes = [&] {
        ++room_asked;
        return std::optional<std::uint64_t>(100 * gib);
    };
    // The same 15 s GIF goes parallel on 4 and 8 cores in the table above, so here it is the
    // machine that rules the form out.
    const auto plan = zafro::ffmpeg::plan_export(gif(15), 15, machine, nullptr);
    ASSERT_TRUE(plan);
    EXPECT_NE(plan->form, ExportForm::parallel);
    EXPECT_EQ(room_asked, 0);
}

}  // namespace
