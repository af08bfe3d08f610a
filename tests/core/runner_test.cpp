#include "ffmpeg/runner.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/paths.hpp"
#include "test_support/scratch.hpp"

namespace zafro::ffmpeg {
namespace {

namespace fs = std::filesystem;
using zafro::testing::Scratch;
using zafro::testing::run_captured;

const fs::path bin_dir = ZAFRO_BIN_DIR;
const fs::path fakes_dir = fs::path(ZAFRO_TEST_SOURCE_DIR) / "core" / "fakes";

std::string options_json(const char* format) {
    return std::string(R"({"input":"/in put/é.mp4","format":")") + format +
           R"(","start":0,"end":1,"fps":10,"width":64,"loopCount":0,"colors":16,"dither":"none"})";
}

TEST(TempFilePath, NamesCountFromZeroInOneProcessWide) {
    // This test binary may have drawn numbers already; the excerpt tool starts fresh below.
    const auto first = temp_file_path(".gif"), second = temp_file_path("-alpha.png");
    const std::string prefix = "zafro-gif-" + std::to_string(platform::process_id()) + "-";
    EXPECT_EQ(first.parent_path(), platform::temp_dir());
    ASSERT_EQ(first.filename().string().rfind(prefix, 0), 0u) << first;
    const auto number = [&](const fs::path& p, std::size_t suffix) {
        const auto name = p.filename().string();
        return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - suffix));
    };
    EXPECT_EQ(number(second, 10), number(first, 4) + 1);
    EXPECT_TRUE(second.filename().string().ends_with("-alpha.png"));
}

TEST(FfmpegCommand, IsTheSidecarBesideOurExecutable) {
    const auto command = ffmpeg_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, fs::canonical(bin_dir) / "ffmpeg");
    EXPECT_TRUE(command->args.empty());
}

// The excerpt tool copied into a scratch folder, with `fake` (or nothing) beside it as ffmpeg.
struct ExcerptRun {
    std::string answer;
    std::vector<std::string> args;  // what the fake received
    std::vector<std::string> left_in_temp;
};

ExcerptRun run_excerpt(Scratch& scratch, const char* format, const std::string& behaviour, bool with_tool = true,
                       bool single = true) {
    const auto app = scratch.path() / "app";
    fs::create_directories(app);
    fs::copy_file(bin_dir / "zafro-test-excerpt", app / "zafro-test-excerpt", fs::copy_options::overwrite_existing);
    if (with_tool) {
        fs::copy_file(fakes_dir / "writes-then-exits.sh", app / "ffmpeg", fs::copy_options::overwrite_existing);
        std::ofstream(app / "behaviour") << behaviour;
    }
    const auto temp = scratch.path() / "tmp";
    fs::create_directories(temp);
    ExcerptRun run;
    run.answer = run_captured({(app / "zafro-test-excerpt").string(), options_json(format), "2.5", "1", single ? "1" : "0"},
                              {{"TMPDIR", temp.string()}});
    std::ifstream args(app / "args.txt");
    for (std::string line; std::getline(args, line);) run.args.push_back(line);
    for (const auto& entry : fs::directory_iterator(temp)) run.left_in_temp.push_back(entry.path().string());
    return run;
}

TEST(EncodeExcerpt, FailureTableWithFakeTools) {
    struct Case {
        const char* label;
        const char* behaviour;  // exit code, content, signal
        std::string answer;     // exact
    };
    const std::string failed = R"({"error":"Encodage de l'extrait impossible."})";
    const std::vector<Case> cases = {
        {"success hands back the bytes", "0\nGIF89a-bytes\n", R"({"head":"4749463839612d62","size":12})"},
        {"exit 1 after writing a file", "1\nGIF89a-bytes\n", failed},
        {"exit 0 but no file", "0\n\n", failed},
        {"killed after writing (no exit code)", "0\nGIF89a\nKILL", failed},
        {"success with an empty file", "0\nEMPTY\n", R"({"head":"","size":0})"},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const auto run = run_excerpt(scratch, "gif", c.behaviour);
        EXPECT_EQ(run.answer, c.answer + "\n") << c.label;
        EXPECT_TRUE(run.left_in_temp.empty()) << c.label << ": " << run.left_in_temp.front();
    }
}

TEST(EncodeExcerpt, PassesTheBuiltListWithTheSingleFramePairAndNumbersFromZero) {
    Scratch scratch;
    const auto run = run_excerpt(scratch, "apng", "0\nPNG\n");
    ASSERT_GE(run.args.size(), 6u);
    EXPECT_EQ(run.args[3], "2.500");
    EXPECT_EQ(run.args[7], "/in put/é.mp4");
    const std::vector<std::string> tail(run.args.end() - 4, run.args.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"-frames:v", "1", "-y"}));
    // The first temporary file of a process carries the number 0; APNG excerpts end in ".png".
    EXPECT_TRUE(std::regex_match(run.args.back(), std::regex(".*/tmp/zafro-gif-[0-9]+-0\\.png"))) << run.args.back();

    Scratch whole;
    const auto without = run_excerpt(whole, "gif", "0\nGIF\n", true, false);
    EXPECT_EQ(without.args.size(), 15u);  // the list unchanged
    EXPECT_TRUE(without.args.back().ends_with("-0.gif"));
}

TEST(EncodeExcerpt, MissingToolGivesTheStartFailureAndLeavesNoFile) {
    Scratch scratch;
    const auto run = run_excerpt(scratch, "gif", "", false);
    EXPECT_NE(run.answer.find("impossible de lancer"), std::string::npos) << run.answer;
    EXPECT_NE(run.answer.find("/app/ffmpeg"), std::string::npos) << run.answer;
    EXPECT_TRUE(run.left_in_temp.empty());
}

TEST(EncodeExcerpt, RealFfmpegEncodesAFrameOfEachFormat) {
    Scratch scratch;
    const auto input = scratch.path() / "clip é.mp4";
    const auto made = platform::run_to_end({bin_dir / "ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                            "-i", "testsrc2=size=160x120:rate=10:duration=2", "-pix_fmt", "yuv420p",
                                            "-y", input.string()}});
    ASSERT_TRUE(made && made->exit_code == 0);
    app::ExportOptions options;
    options.input = input.string();
    options.fps = 10;
    options.width = 80;
    options.colors = 32;
    options.dither = "bayer";
    const auto gif = encode_excerpt(options, 0.5, 1.0, true);
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(gif->substr(0, 6), "GIF89a");
    options.format = app::ExportFormat::apng;
    const auto png = encode_excerpt(options, 0.5, 1.0, true);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->substr(1, 3), "PNG");
    // Past the end FFmpeg's GIF writer exits 0 with an empty file: a (tiny) success, not a failure.
    options.format = app::ExportFormat::gif;
    const auto past_end = encode_excerpt(options, 30, 1.0, false);
    ASSERT_TRUE(past_end) << past_end.error();
    EXPECT_EQ(past_end->size(), 0u);
}

}  // namespace
}  // namespace zafro::ffmpeg
