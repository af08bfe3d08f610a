// The command host's own interface: usage errors, answers, exit statuses, and the sidecar beside it.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "test_support/programs.hpp"
#include "test_support/scratch.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::platform::run_to_end;

// Resolved once, before the tests run; the last test uses a copy instead.
const fs::path invoke = zafro::testing::built_program("zafro-gif-invoke");

TEST(Invoke, AnswersOnOneLineWithItsExitStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // Status 0 goes with an "ok" answer and 1 with an "error" answer, both on stdout. Status 2
    // means the command line itself was unusable, and stdout stays empty. So "{}" without a path
    // gives 1, while text that is not JSON gives 2. Leaving the arguments out works like "{}".
    const std::vector<Case> cases = {
        {{"cancel_conversion"}, "{\"ok\":null}\n", 0},
        {{"cancel_conversion", "{}"}, "{\"ok\":null}\n", 0},
        {{"nope"}, "{\"error\":\"Commande inconnue : nope.\"}\n", 1},
        {{"probe_video", "{}"},
         "{\"error\":\"argument `path` invalide pour la commande `probe_video` : argument manquant\"}\n",
         1},
        {{}, "", 2},
        {{"probe_video", "{not json"}, "", 2},
        {{"probe_video", "{}", "extra"}, "", 2},
        {{"export_animation", "{}", "--cancel-after-events"}, "", 2},
        {{"export_animation", "{}", "--cancel-after-events", "-1"}, "", 2},
    };
    for (const auto& c : cases) {
        const auto run = run_to_end({invoke, c.args});
        ASSERT_TRUE(run);
        EXPECT_EQ(run->stdout_bytes, c.out);
        EXPECT_EQ(run->exit_code, c.status);
        if (c.status == 2) {
            EXPECT_NE(run->stderr_bytes.find("usage:"), std::string::npos);
        }
    }
}

// Arguments nested 60 000 deep (about what one command-line argument may hold) once crashed the host; a
// long command name came back whole in its error.
TEST(Invoke, DeepArgumentsAndLongNamesGetShortRefusals) {
#ifdef _WIN32
    // The text holds this many brackets twice over, so 15000 makes about 30000 characters and
    // still fits.
    constexpr std::size_t size = 15000;  // a whole Windows command line holds 32767 characters
#else
    constexpr std::size_t size = 60000;
#endif
    const std::string deep = R"({"path":)" + std::string(size, '[') + std::string(size, ']') + "}";
    const auto run = run_to_end({invoke, {"probe_video", deep}});
    ASSERT_TRUE(run);
    // Too much nesting counts as a usage error, not as a command's answer, hence 2 and not 1.
    EXPECT_EQ(run->exit_code, 2);
    EXPECT_NE(run->stderr_bytes.find("ARGS_JSON refusé : imbrication de plus de 64 niveaux"),
              std::string::npos)
        << run->stderr_bytes.substr(0, 300);
    const auto named = run_to_end({invoke, {std::string(size, 'n')}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->exit_code, 1);
    // The name alone is far longer than 150 bytes, so the answer must have shortened it.
    EXPECT_LT(named->stdout_bytes.size(), 150u);
    EXPECT_TRUE(named->stdout_bytes.starts_with("{\"error\":\"Commande inconnue : nnn"))
        << named->stdout_bytes.substr(0, 300);
}

TEST(Invoke, ACopyElsewhereUsesTheFfmpegOfItsOwnFolder) {
    zafro::testing::Scratch scratch;
    const auto copy = zafro::testing::copy_program("zafro-gif-invoke", scratch.path());
    // The canned report ends with status 1, as ffmpeg does when given an input but no output, and
    // the probe must still succeed. 00:01:02.50 becomes 62.5 seconds, and the yuva420p pixel
    // format yields hasAlpha.
    zafro::testing::install_fake_ffmpeg(scratch.path(),
                                        "err   Duration: 00:01:02.50, start: 0\n"
                                        "err   Stream #0:0: Video: h264, yuva420p, 64x48, 25 fps\nexit 1\n");
    const auto video = scratch.path() / "x.mp4";
    // The content is not a real video; the figures come from the fake's report. The temporary
    // stream closes at the end of the statement, so the file is complete before the program
    // starts.
    std::ofstream(video) << "video";
    const auto run = run_to_end(
        {copy, {"probe_video", nlohmann::json{{"path", zafro::testing::utf8_text(video)}}.dump()}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_bytes,
              "{\"ok\":{\"duration\":62.5,\"width\":64,\"height\":48,\"fps\":25.0,\"hasAlpha\":true}}\n");
}

}  // namespace
