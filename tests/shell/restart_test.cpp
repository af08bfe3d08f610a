// What the page saved through the bridge is what the next run of the application loads: two runs of this
// same test binary on one configuration folder, each with its own window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace zafro::shell::testing {
namespace {

using nlohmann::json;

const json remembered = {{"format", "apng"},
                         {"apng", {{"colors", "palette"}, {"compact", true}}},
                         {"sizeLimit", 3145728},
                         {"folders", {{"open", "/home/u/Vidéos"}, {"save", "/home/u/Images « été »"}}}};

// One run in a child process: `step` "save" or "load"; answers what the page got back.
std::string run_step(const std::string& step, const std::filesystem::path& config) {
    const ScratchDir scratch;
    const auto answer = scratch.path() / "answer.json";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", config.c_str(), TRUE);
    env = g_environ_setenv(env, "ZAFRO_TEST_STEP", step.c_str(), TRUE);
    env = g_environ_setenv(env, "ZAFRO_TEST_ANSWER", answer.c_str(), TRUE);
    const char* argv[] = {self.c_str(), "--gtest_filter=Restart.OneRun", nullptr};
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  nullptr, nullptr, &status, nullptr);
    g_strfreev(env);
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << step << " run failed";
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Restart, ASavedValueIsLoadedByTheNextRun) {
    if (std::getenv("ZAFRO_TEST_STEP")) GTEST_SKIP() << "inside a run";
    const ScratchDir config;
    EXPECT_EQ(run_step("load", config.path()), "null") << "nothing stored yet";
    EXPECT_EQ(run_step("save", config.path()), "null");
    EXPECT_TRUE(std::filesystem::is_regular_file(config.path() / "zafro-gif" / "preferences.json"));
    EXPECT_EQ(json::parse(run_step("load", config.path()), nullptr, false), remembered);
}

TEST(Restart, OneRun) {
    const char* step = std::getenv("ZAFRO_TEST_STEP");
    if (!step) GTEST_SKIP() << "run by ASavedValueIsLoadedByTheNextRun";
    application();
    auto got = std::string(step) == "save"
                   ? page("return await post('preferences_save', {preferences: JSON.parse(value)});",
                          {{"value", remembered.dump()}})
                   : page("return await post('preferences_load', {});");
    ASSERT_TRUE(got.has_value()) << got.error();
    std::ofstream(std::getenv("ZAFRO_TEST_ANSWER")) << got->get<std::string>();
}

}  // namespace
}  // namespace zafro::shell::testing
