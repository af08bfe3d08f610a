#include "app/temp_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Above any pid_max Linux allows (2^22), so never a running process.
const std::string gone = "99999999";

class TempCleanup : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(ZAFRO_BIN_DIR) / "temp-cleanup-test";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* old = std::getenv("TMPDIR");
        if (old) saved_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        fs::remove_all(dir_);
    }
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST_F(TempCleanup, RemovesOnlyFilesOfProcessesThatNoLongerRun) {
    const std::string own = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const std::set<std::string> stale = {
        "zafro-gif-" + gone + "-0.gif",
        "zafro-gif-" + gone + "-17.png",
        "zafro-gif-" + gone + "-3-alpha.png",
    };
    const std::set<std::string> kept = {
        "zafro-gif-" + own + "-0.gif",           // ours
        "zafro-gif-" + parent + "-4-alpha.png",  // another running copy
        "zafro-gif-0" + gone + "-0.gif",         // leading zero in the pid
        "zafro-gif-" + gone + "-01.gif",         // leading zero in the counter
        "zafro-gif-" + gone + "-0.gif.part",     // other suffix
        "zafro-gif-" + gone + "-0.jpg",
        "zafro-gif-" + gone + "-0-alpha.gif",
        "zafro-gif-" + gone + ".gif",  // no counter
        "zafro-gif-" + gone + "-x.gif",
        "zafro-gif-" + gone + "-1-2.gif",
        "zafro-gif--0.gif",
        "zafro-gif-0-0.gif",  // pid 0 is no process of ours
        "zafro-gif-+" + gone + "-0.gif",
        "Zafro-gif-" + gone + "-0.gif",
        "autre-" + gone + "-0.gif",
        "zafro-gif-" + gone + "-0 .gif",
    };
    for (const auto& name : stale) touch(name);
    for (const auto& name : kept) touch(name);
    fs::create_directory(dir_ / ("zafro-gif-" + gone + "-5.gif"));  // a folder, not a file
    fs::create_symlink(dir_ / "autre-cible", dir_ / ("zafro-gif-" + gone + "-6.png"));
    touch("autre-cible");

    zafro::app::remove_stale_temp_files();

    std::set<std::string> expected = kept;
    expected.insert("zafro-gif-" + gone + "-5.gif");
    expected.insert("zafro-gif-" + gone + "-6.png");
    expected.insert("autre-cible");
    EXPECT_EQ(left(), expected);
}

TEST_F(TempCleanup, NothingToRemoveIsFine) {
    zafro::app::remove_stale_temp_files();
    EXPECT_TRUE(left().empty());
}

}  // namespace
