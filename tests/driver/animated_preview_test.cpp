// The animated preview with the real ffmpeg sidecar: the export's own bytes for its window, kept as a file
// of our private folder, one at a time, none left at exit; the window it takes; the command's arguments.
#include "ffmpeg/editor/animated_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/command_table.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "test_support/environment.hpp"
#include "test_support/programs.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-animated-preview-tests";

// Runs during static initialization, before the test bodies, so the temp variable already names
// this folder when a test asks for the private one. The old tree is removed first, so files left
// by an earlier run cannot upset the file count below.
const bool temp_folder_ready = [] {
    fs::remove_all(work);
    fs::create_directories(work / "tmp");
    zafro::testing::set_environment_variable(zafro::testing::temp_variable(), utf8_text(work / "tmp"));
    return true;
}();

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The selection runs from second 1 to second 7, so a two-second window fits at any start from 1 to
// 5. The window test overwrites start and end for each case.
zafro::core::ExportOptions options_for(const char* video, zafro::core::ExportFormat format) {
    zafro::core::ExportOptions options;
    options.input = utf8_text(fixtures / video);
    options.format = format;
    options.start = 1;
    options.end = 7;
    options.fps = 10;
    options.width = 160;
    options.loop_count = 0;
    options.colors = 32;
    options.dither = "bayer";
    return options;
}

// Accepts and drops every event, because the command test looks only at the reply.
class NoEvents : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

TEST(AnimatedPreview, TheWindowIsAboutTwoSecondsInsideTheSelection) {
    auto options = options_for("long.mp4", zafro::core::ExportFormat::gif);
    struct Case {
        double start, end, time, window_start, window_duration;
    };
    // With the selection 1 to 7, time 3 gives 3 to 5 unchanged. Time 6.5 would end at 8.5, so the
    // window moves back to start at 7 - 2 = 5. Times outside the selection (0.2, 9) and NaN fall
    // back to its start, not to the nearest edge. A selection of 1.5 seconds is taken whole, and a
    // negative selection start counts as 0.
    for (const auto& c : {Case{1, 7, 3, 3, 2}, Case{1, 7, 6.5, 5, 2}, Case{1, 7, 0.2, 1, 2},
                          Case{1, 7, 9, 1, 2}, Case{1, 2.5, 2, 1, 1.5}, Case{0, 8, 0, 0, 2},
                          Case{-1, 3, -5, 0, 2}, Case{1, 7, std::nan(""), 1, 2}}) {
        options.start = c.start;
        options.end = c.end;
        const auto window = zafro::ffmpeg::animated_preview_window(options, c.time);
        EXPECT_DOUBLE_EQ(window.start, c.window_start) << c.start << " " << c.end << " " << c.time;
        EXPECT_DOUBLE_EQ(window.duration, c.window_duration) << c.start << " " << c.end << " " << c.time;
    }
}

TEST(AnimatedPreview, TheFileHoldsTheExportsBytesForItsWindowAndOnlyTheNewestIsKept) {
    ASSERT_TRUE(temp_folder_ready);
    const auto own = zafro::platform::private_temp_dir();
    ASSERT_TRUE(own) << own.error();
    std::vector<fs::path> made;
    for (const auto format : {zafro::core::ExportFormat::gif, zafro::core::ExportFormat::apng}) {
        const auto options = options_for("long.mp4", format);
        // From 2.5 the window ends at 4.5, inside the selection, so the start must come back
        // unchanged.
        const auto preview = zafro::ffmpeg::render_animated_preview(options, 2.5);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_DOUBLE_EQ(preview->start, 2.5);
        EXPECT_DOUBLE_EQ(preview->duration, 2);
        EXPECT_EQ(preview->path.parent_path(), *own);
        EXPECT_EQ(preview->path.extension(), format == zafro::core::ExportFormat::gif ? ".gif" : ".png");
        // Read inside the loop, since the next successful render deletes this file.
        const auto bytes = read_file(preview->path);
        EXPECT_EQ(bytes.size(), preview->bytes);
        // A second, separate encode of the same window. The comparison needs the encoder to give
        // identical bytes for identical arguments.
        const auto excerpt = zafro::ffmpeg::encode_excerpt(options, 2.5, 2, false);
        ASSERT_TRUE(excerpt) << excerpt.error();
        // Compared as a boolean, so a mismatch does not print two binary files into the log.
        EXPECT_TRUE(bytes == *excerpt) << "the export's arguments, byte for byte";
        // The hex escape stops before P, which is not a hex digit, so the literal is four bytes
        // long.
        EXPECT_EQ(bytes.substr(0, 4), format == zafro::core::ExportFormat::gif ? "GIF8" : "\x89PNG");
        made.push_back(preview->path);
    }
    EXPECT_FALSE(fs::exists(made[0])) << "a newer preview removes the one before";
    EXPECT_TRUE(fs::exists(made[1]));

    // The empty braces value-initialize the format; the failure comes from the input, which is not
    // a video.
    const auto failed = zafro::ffmpeg::render_animated_preview(options_for("not-video.mp4", {}), 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), zafro::ffmpeg::excerpt_failed_text);
    EXPECT_TRUE(fs::exists(made[1])) << "a failed preview keeps the last good one";
    std::size_t files = 0;
    // Counts everything in the private folder, so a partial file left by the failed render would
    // fail the test too.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*own)) ++files;
    EXPECT_EQ(files, 1u);
}

// Rendering happens in a child process, because removal at exit can only be observed from outside
// the process that made the file.
TEST(AnimatedPreview, ThePreviewLeavesWithTheProcess) {
    json options = {{"input", utf8_text(fixtures / "h264.mp4")},
                    {"format", "gif"},
                    {"start", 0},
                    {"end", 2},
                    {"fps", 10},
                    {"width", 100},
                    {"loopCount", 0},
                    {"colors", 16},
                    {"dither", "none"}};
    zafro::platform::Command invoke{
        zafro::testing::built_program("zafro-gif-invoke"),
        {"render_animated_preview", json{{"options", options}, {"time", 0.5}}.dump()}};
    const auto run = zafro::platform::run_to_end(invoke);
    ASSERT_TRUE(run) << run.error();
    // Both output streams are printed on failure, before the parse below could throw on output
    // that is not JSON.
    ASSERT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
    const auto answer = json::parse(run->stdout_bytes);
    ASSERT_TRUE(answer.contains("ok")) << run->stdout_bytes;
    // The selection is 0 to 2 and the time 0.5, so a two-second window would end at 2.5; it moves
    // back to 0.
    EXPECT_EQ(answer["ok"]["start"], 0.0) << "moved back to keep two seconds";
    EXPECT_EQ(answer["ok"]["duration"], 2.0);
    EXPECT_GT(answer["ok"]["bytes"].get<std::uint64_t>(), 0u);
    const std::string text = answer["ok"]["path"];
    const fs::path file = zafro::testing::utf8_path(text);
    // The child has already ended here, so both the preview and the private folder around it must
    // be gone.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(AnimatedPreview, TheCommandDecodesOptionsThenTime) {
    zafro::platform::TaskRuntime runtime;
    NoEvents events;
    zafro::core::ConversionState state;
    zafro::core::CommandRegistry table;
    zafro::app::register_commands(table, runtime, events, state);
    // Valid options naming a file that does not exist: they pass decoding, which lets the later
    // cases reach the check on the time and then the one on the input file.
    const json options = {
        {"input", "/nope.mp4"}, {"format", "gif"}, {"start", 0},   {"end", 2},        {"fps", 10},
        {"width", 100},         {"loopCount", 0},  {"colors", 16}, {"dither", "none"}};
    const std::string prefix = "invalide pour la commande `render_animated_preview` : ";
    // The order of checks shows in the second case: both arguments are wrong, yet only `options`
    // is reported. The last case decodes fully and fails on the missing input instead.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"time", 1}}, "argument `options` " + prefix + "argument manquant"},
        {json{{"options", 1}, {"time", "x"}}, "argument `options` " + prefix + "objet attendu, reçu 1"},
        {json{{"options", options}}, "argument `time` " + prefix + "argument manquant"},
        {json{{"options", options}, {"time", "1"}},
         "argument `time` " + prefix + "nombre attendu, reçu \"1\""},
        {json{{"options", options}, {"time", 1}}, std::string(zafro::ffmpeg::input_missing_text)},
    };
    for (const auto& [args, error] : cases) {
        // A promise can be fulfilled only once, so each case makes its own. Waiting on the future
        // keeps it alive until the callback has set it, even if the reply comes from another
        // thread.
        std::promise<zafro::core::CommandResult> reply;
        table.dispatch("render_animated_preview", args,
                       [&](zafro::core::CommandResult result) { reply.set_value(std::move(result)); });
        const auto result = reply.get_future().get();
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error(), error) << args.dump();
    }
}

}  // namespace
