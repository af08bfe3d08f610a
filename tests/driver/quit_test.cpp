// The command host ended by SIGTERM, SIGINT or SIGHUP in the middle of an export: it kills its FFmpeg
// children, removes every temporary file it made and leaves the old destination as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "test_support/environment.hpp"
#include "test_support/programs.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zafro::testing::utf8_text;
using namespace std::chrono_literals;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;

// "pid (comm) state ppid ...", read after the last ')' since the name may hold anything.
bool stat_fields(std::int64_t pid, char& state, std::int64_t& parent) {
    // A process that has gone has no such file; getline then fails and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    // For "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}

bool alive(std::int64_t pid) {
    char state = 0;
    std::int64_t parent = -1;
    // Z marks a process that has ended but whose parent has not collected it yet; it counts as
    // dead.
    return stat_fields(pid, state, parent) && state != 'Z';
}

std::vector<std::int64_t> children_of(std::int64_t host) {
    std::vector<std::int64_t> found;
    std::error_code error;
    // Processes come and go during the walk: with an error_code a failed step ends the loop
    // instead of throwing.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        char* rest = nullptr;
        const std::string name = it->path().filename().string();
        const long long pid = std::strtoll(name.c_str(), &rest, 10);
        // Only names that are digits to the end are pids, so entries such as self or meminfo are
        // passed over.
        if (rest == name.c_str() || *rest != '\0') continue;
        char state = 0;
        std::int64_t parent = -1;
        if (stat_fields(pid, state, parent) && parent == host && state != 'Z') found.push_back(pid);
    }
    return found;
}

// Every name under `folder`, at any depth, relative to it.
std::vector<std::string> everything_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder gives an empty list, just as an empty one does.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(utf8_text(fs::relative(it->path(), folder)));
    return names;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so it is called at least once whatever the
    // limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Interrupted : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(ZAFRO_BIN_DIR) / "quit-tests" / info->name();
        destination_ = dir_ / "out" / "ancien.gif";
        // TearDown keeps the folder of a failed test, so what an earlier run left is cleared
        // first.
        fs::remove_all(dir_);
        fresh();
    }
    // Empty temporary and destination folders, the old animation in the latter.
    void fresh() const {
        fs::remove_all(dir_ / "tmp");
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "out");
        // The unnamed stream closes at the end of the statement, so the bytes are written out
        // before a host starts.
        std::ofstream(destination_, std::ios::binary) << old_bytes;
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    json options(const fs::path& input, double end) const {
        return {{"input", utf8_text(input)},
                {"output", utf8_text(destination_)},
                {"format", "gif"},
                {"start", 0},
                {"end", end},
                {"fps", 30},
                {"width", 320},
                {"loopCount", 0},
                {"colors", 256},
                {"dither", "sierra2_4a"}};
    }

    // Starts `host` on an export, waits until `mid_export` holds, sends `number` and checks what is left.
    void interrupt(const fs::path& host, const json& opts, int number,
                   const std::function<bool()>& mid_export) {
        // The child is declared outside the block because temp must last only for the spawn, while
        // the child is needed to the end.
        std::optional<zafro::platform::SpawnedChild> spawned;
        {
            const zafro::testing::ScopedTempFolder temp(dir_ / "tmp");
            auto started =
                zafro::platform::spawn({host, {"export_animation", json{{"options", opts}}.dump()}});
            ASSERT_TRUE(started.has_value()) << started.error();
            spawned.emplace(std::move(*started));
        }
        const std::int64_t pid = spawned->handle.pid();
        std::string out;
        std::optional<std::int32_t> code;
        // The flag is atomic because this thread polls it while the reader runs. out and code are
        // plain, so they may be read only after the join.
        std::atomic<bool> ended{false};
        std::thread reader([&] {
            while (auto event = spawned->events.next()) {
                if (event->kind != zafro::platform::ProcessEvent::Kind::terminated)
                    out += event->data;
                else
                    code = event->exit_code;
            }
            ended = true;
        });
        // The wait also stops when the host ends early; the second test of ended keeps that from
        // passing as an interruption.
        const bool caught = wait_until([&] { return ended || mid_export(); }, 60s) && !ended;
        // These lists are taken before the signal, since a host that cleans up properly leaves
        // nothing to see afterwards.
        std::vector<std::int64_t> children = children_of(pid);
        const auto temporary = everything_in(dir_ / "tmp");
        const auto beside = everything_in(dir_ / "out");
        if (caught) ::kill(static_cast<pid_t>(pid), number);
        const bool ended_soon = wait_until([&] { return ended.load(); }, 20s);
        // A host that ignores the signal is killed, otherwise the reader would wait on its events
        // and the join might not return.
        if (!ended_soon) (void)spawned->handle.kill();
        reader.join();
        // The assertions wait until after the join: an early return with the thread still joinable
        // would end the whole test program.
        ASSERT_TRUE(caught) << "the export ended before it could be interrupted: " << out;
        ASSERT_TRUE(ended_soon) << "still running after the signal";
        // What the signal cut short was there: children, our temporary folder, the folder beside.
        EXPECT_FALSE(children.empty());
        EXPECT_FALSE(temporary.empty());
        EXPECT_GT(beside.size(), 1u);

        // SIGTERM is 15, so 143 is expected; SIGINT gives 130 and SIGHUP 129. Without an exit
        // event code stays empty and the comparison fails.
        EXPECT_EQ(code, 128 + number) << out;
        for (const auto child : children) EXPECT_FALSE(alive(child)) << "child " << child << " still runs";
        EXPECT_EQ(everything_in(dir_ / "tmp"), std::vector<std::string>{});
        EXPECT_EQ(everything_in(dir_ / "out"), std::vector<std::string>{"ancien.gif"});
        std::ifstream in(destination_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str(), old_bytes);
    }

    static constexpr const char* old_bytes = "l'ancienne animation, intacte";
    fs::path dir_;
    fs::path destination_;
};

const std::vector<int> quit_signals = {SIGTERM, SIGINT, SIGHUP};

// The one run, a fake FFmpeg that never ends on its own.
TEST_F(Interrupted, AOneRunExportByEachSignal) {
    for (const int number : quit_signals) {
        SCOPED_TRACE(number);
        // SetUp runs once for the test, not once for each signal, so the folders are reset here.
        fresh();
        const auto host = zafro::testing::copy_program("zafro-gif-invoke", dir_);
        zafro::testing::install_fake_ffmpeg(dir_, "pid+ pids.txt\nhang\n");
        // A pid file left by the previous signal would make the condition below true before the
        // new FFmpeg has started.
        fs::remove(dir_ / "pids.txt");
        const auto input = dir_ / "in.mp4";
        std::ofstream(input, std::ios::binary) << "video";
        // Under four seconds: the one run, never the chunks.
        interrupt(host, options(input, 3), number, [&] {
            std::error_code error;
            // On failure file_size returns the largest value, which is also above 0, so a file not
            // there yet is told apart by the error alone.
            return fs::file_size(dir_ / "pids.txt", error) > 0 && !error;
        });
    }
}

// The parallel export with the real FFmpeg: interrupted once its raw chunks are being written.
TEST_F(Interrupted, AParallelExportWithItsChunks) {
    // Chunks may sit at any depth of the temporary folder, and one is enough to show that the
    // parallel form is at work.
    const auto chunk_written = [&] {
        for (const auto& name : everything_in(dir_ / "tmp"))
            if (name.ends_with(".nut")) return true;
        return false;
    };
    interrupt(zafro::testing::built_program("zafro-gif-invoke"), options(fixtures / "whole-20s.mp4", 20),
              SIGTERM, chunk_written);
}

}  // namespace
