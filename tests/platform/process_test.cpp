/*
 * Runs the process layer against a small helper program whose first argument picks its behaviour,
 * so output, exit code and running time are known beforehand. Tests use run_to_end for one
 * finished result, or spawn for a handle that acts on the child and an event stream to read. Where
 * a child has to be stopped, the time limit is shorter than its own sleep, so passing shows that
 * it was ended and did not simply finish.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/paths.hpp"
#include "test_support/priority.hpp"

namespace zafro::platform {
namespace {

using namespace std::chrono_literals;

// The first argument is the helper's mode, such as "sleep"; the rest belong to that mode.
Command child(std::vector<std::string> args) {
    return Command{std::filesystem::path(ZAFRO_BIN_DIR) / ("zafro-test-child" + executable_suffix()),
                   std::move(args)};
}

struct Collected {
    std::vector<ProcessEvent> events;
    int terminated = 0;
};

// Blocks until the stream ends, so call it only on a child that will finish or has been killed.
// The terminated event is kept in the list as well as counted, which lets tests read the exit code
// from the last event.
Collected collect(EventStream& events) {
    Collected collected;
    while (auto event = events.next()) {
        if (event->kind == ProcessEvent::Kind::terminated) ++collected.terminated;
        collected.events.push_back(std::move(*event));
    }
    return collected;
}

// Ended means gone or a zombie waiting for whoever adopted it (a container's init may never reap).
bool has_not_ended(std::int64_t pid) {
#ifdef _WIN32
    return process_is_running(pid);
#else
    // A missing file leaves the text empty, which counts as ended below.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the program name in brackets, and that name may itself contain a
    // bracket, so the search runs from the end: in "42 (a) b) S 1" it finds the second one and
    // reads S.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
#endif
}

TEST(RunToEnd, PassesEveryArgumentUnchangedWithoutAShell) {
    // Spaces, an empty string, quotes, a variable, a wildcard, non-ASCII letters and a backslash:
    // a shell or careless quoting would alter, split or drop some of these.
    const std::vector<std::string> args = {"a b", "", "it's \"quoted\"", "$HOME", "*", "vidéo ✓", "a\\b"};
    std::vector<std::string> call = {"echo-args"};
    call.insert(call.end(), args.begin(), args.end());
    const auto output = run_to_end(child(call));
    ASSERT_TRUE(output) << output.error();
    std::string expected;
    for (const auto& arg : args) expected += "[" + arg + "]\n";
    EXPECT_EQ(output->stdout_bytes, expected);
    EXPECT_EQ(output->exit_code, 0);
}

#ifndef _WIN32
// A name that is not UTF-8 travels as path text (JSON-safe) and reaches the child as its own bytes.
TEST(RunToEnd, PathTextArgumentsReachTheChildAsTheNamesBytes) {
    // The last name is ordinary UTF-8, so the round trip is checked for names with and without
    // stray bytes.
    const std::vector<std::string> names = {"/tmp/d\xE9mo/caf\xE9.mp4", "/x/\xED\xA0\x80",
                                            "/x/\xF4\x8F\xBF\xA9", "/x/vid\xC3\xA9o"};
    std::vector<std::string> call = {"echo-args"};
    std::string expected;
    for (const auto& name : names) {
        const std::string text = path_text(std::filesystem::path(name));
        EXPECT_EQ(path_from_text(text).native(), name);
        // The prefix puts the path text inside a longer argument, so it must be turned back into
        // bytes there too, not only when it is the whole argument.
        call.push_back("file:" + text);
        expected += "[file:" + name + "]\n";
    }
    const auto output = run_to_end(child(call));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, expected);
}
#endif

TEST(RunToEnd, ReportsExitCodesAndNoCodeForASignal) {
    EXPECT_EQ(run_to_end(child({"exit", "0"}))->exit_code, 0);
    EXPECT_EQ(run_to_end(child({"exit", "1"}))->exit_code, 1);
    EXPECT_EQ(run_to_end(child({"exit", "255"}))->exit_code, 255);
    const auto killed = run_to_end(child({"self-kill"}));
    ASSERT_TRUE(killed);
#ifdef _WIN32
    // No signals on Windows: a process ended by someone else keeps the code given to TerminateProcess.
    EXPECT_EQ(killed->exit_code, 9);
#else
    // A child killed by a signal has no exit status of its own, so the field stays empty instead
    // of holding a made-up number.
    EXPECT_FALSE(killed->exit_code.has_value());
#endif
}

TEST(RunToEnd, CollectsBothStreamsByteForByte) {
    // A bare carriage return, a CRLF pair and a missing final newline must all come through
    // unconverted.
    const auto out = run_to_end(child({"write", "out", "no ending\r\nx\ry"}));
    EXPECT_EQ(out->stdout_bytes, "no ending\r\nx\ry");
    EXPECT_EQ(out->stderr_bytes, "");
    const auto err = run_to_end(child({"write", "err", "erreur\n"}));
    EXPECT_EQ(err->stderr_bytes, "erreur\n");
}

TEST(RunToEnd, DrainsBothPipesSoAFloodOnEitherNeverBlocks) {
    // The child writes 1000 bytes to each stream in turn, 4000 times. Reading one pipe to its end
    // before the other would let the second fill up and block the child for good.
    const auto output = run_to_end(child({"both-big", "4000000"}));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes.size(), 4000000u);
    EXPECT_EQ(output->stderr_bytes.size(), 4000000u);
    EXPECT_EQ(output->exit_code, 0);
}

TEST(RunToEnd, StdinIsAPipeThatIsNeverWritten) {
    // The helper gives this answer only if its stdin is a pipe with neither data nor an end after
    // 100 ms.
    EXPECT_EQ(run_to_end(child({"stdin"}))->stdout_bytes, "quiet pipe\n");
}

TEST(RunToEnd, MissingProgramIsAnErrorText) {
    const auto output = run_to_end(Command{"/nonexistent/folder/ffmpeg", {}});
    ASSERT_FALSE(output);
    EXPECT_NE(output.error().find("/nonexistent/folder/ffmpeg"), std::string::npos) << output.error();
}

TEST(Spawn, StreamsLinesThenOneTerminatedThenEnds) {
    // Both a newline and a lone carriage return end a line and stay in its data; the unfinished
    // "c" is delivered when the output ends. With the terminated event that makes four.
    auto spawned = spawn(child({"write", "out", "a\nb\rc"}));
    ASSERT_TRUE(spawned) << spawned.error();
    const auto collected = collect(spawned->events);
    ASSERT_EQ(collected.events.size(), 4u);
    EXPECT_EQ(collected.events[0].data, "a\n");
    EXPECT_EQ(collected.events[1].data, "b\r");
    EXPECT_EQ(collected.events[2].data, "c");
    EXPECT_EQ(collected.events[0].kind, ProcessEvent::Kind::stdout_line);
    EXPECT_EQ(collected.events[3].kind, ProcessEvent::Kind::terminated);
    EXPECT_EQ(collected.events[3].exit_code, 0);
    EXPECT_FALSE(spawned->events.next().has_value());  // stays ended
}

TEST(Spawn, KillStopsARunningChildAndReturnsOnceItEnded) {
    auto spawned = spawn(child({"sleep", "30000"}));
    ASSERT_TRUE(spawned) << spawned.error();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(spawned->handle.kill());
    const auto collected = collect(spawned->events);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_EQ(collected.terminated, 1);
    // A killed child reports no code, which sets it apart from one that exited by itself.
    EXPECT_FALSE(collected.events.back().exit_code.has_value());
    EXPECT_TRUE(spawned->handle.kill());  // after the end: a no-op, not an error
}

// What the death test below runs: 0 when every check held, else the number of the one that failed.
[[noreturn]] void stop_all_and_check() {
    auto first = spawn(child({"sleep", "30000"}));
    auto second = spawn(child({"sleep", "30000"}));
    if (!first || !second) std::exit(10);
    const std::vector<std::int64_t> pids{first->handle.pid(), second->handle.pid()};
    const auto stopped = std::chrono::steady_clock::now();
    stop_all_children();
    // Both streams must still deliver their terminated event after the stop, so readers are not
    // left waiting.
    for (auto* events : {&first->events, &second->events})
        if (collect(*events).terminated != 1) std::exit(11);
    // Killed, not ended on their own 30 s later.
    if (std::chrono::steady_clock::now() - stopped > 10s) std::exit(15);
    // Looked up in the system's own process table, so the events alone are not taken as proof that
    // the children ended.
    for (const auto pid : pids)
        if (has_not_ended(pid)) std::exit(12);
    const auto refused = spawn(child({"exit", "0"}));
    if (refused || refused.error() != stopping_text) std::exit(13);
    std::exit(wait_for_all_children(std::chrono::seconds(10)) ? 0 : 14);
}

// A quit stops every child still running and refuses new ones; in a process of its own, since it cannot
// be undone.
TEST(StopAllChildren, KillsTheRunningAndRefusesNewOnes) {
    // This style starts the test binary afresh for the death test instead of only forking, so
    // threads left by earlier tests cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_all_and_check(), ::testing::ExitedWithCode(0), "");
}

// The child exits at once while another thread kills it, so either side may win a given round;
// many rounds make both orders likely. Whoever wins, kill must succeed and exactly one terminated
// event must arrive, carrying 7 or no code.
TEST(Spawn, KillRacingWithNormalExitReapsOnceAndNeverHangs) {
    for (int round = 0; round < 300; ++round) {
        auto spawned = spawn(child({"exit", "7"}));
        ASSERT_TRUE(spawned) << spawned.error();
        std::thread killer([handle = spawned->handle]() mutable { EXPECT_TRUE(handle.kill()); });
        const auto collected = collect(spawned->events);
        killer.join();
        ASSERT_EQ(collected.terminated, 1) << "round " << round;
        const auto code = collected.events.back().exit_code;
        EXPECT_TRUE(!code || *code == 7) << "round " << round;
    }
    wait_for_all_children();
}

// A child started through spawn() ends with the process that started it, however that one ends.
TEST(Spawn, AChildEndsWhenItsParentIsKilled) {
    auto parent = spawn(child({"parent"}));
    ASSERT_TRUE(parent) << parent.error();
    std::optional<ProcessEvent> line;
    // Skips other events until the first line on stdout, which holds the grandchild's pid; it also
    // stops if the stream ends, which the next check catches.
    while ((line = parent->events.next()) && line->kind != ProcessEvent::Kind::stdout_line) {
    }
    ASSERT_TRUE(line && line->kind == ProcessEvent::Kind::stdout_line);
    const std::int64_t grandchild = std::stoll(line->data);
    ASSERT_GT(grandchild, 0) << line->data;
    // Without this, a grandchild that never ran would pass the final check.
    ASSERT_TRUE(process_is_running(grandchild));

    ASSERT_TRUE(parent->handle.kill());  // SIGKILL / TerminateProcess: no clean-up code of the parent runs
    collect(parent->events);
    // The grandchild sleeps for two minutes on its own; it must be gone long before that.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    // The grandchild's end may come a little after its parent's, so it is polled for instead of
    // being checked once.
    while (has_not_ended(grandchild) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(has_not_ended(grandchild)) << "pid " << grandchild << " outlived its parent";
}

TEST(Spawn, LowerPriorityMovesEveryThreadOfTheChildToTheLowest) {
    using zafro::testing::Priority;
    using zafro::testing::process_priority;
    auto spawned = spawn(child({"threads", "4", "30000"}));
    ASSERT_TRUE(spawned) << spawned.error();
    // The helper prints this line only after starting its threads, so the priority change has to
    // reach threads that already exist, not just ones created later.
    auto ready = spawned->events.next();
    ASSERT_TRUE(ready && ready->data == "ready\n");
    const auto pid = spawned->handle.pid();
    EXPECT_EQ(process_priority(pid), Priority::normal);
    ASSERT_TRUE(spawned->handle.lower_priority());
    EXPECT_EQ(process_priority(pid), Priority::lowest);
    EXPECT_TRUE(spawned->handle.lower_priority());  // lowest already: stays so, no error
    EXPECT_EQ(process_priority(pid), Priority::lowest);
    ASSERT_TRUE(spawned->handle.kill());
    collect(spawned->events);
    EXPECT_TRUE(spawned->handle.lower_priority());  // after the end: a no-op, not an error
    ChildHandle released = spawned->handle;
    released.release();
    EXPECT_TRUE(released.lower_priority());
}

// The child prints its own pid, which must match the one the hook saw; seen starts at -1, so a
// hook that is never called fails the comparison.
TEST(RunToEnd, HandsTheRunningChildToTheStartedHook) {
    std::int64_t seen = -1;
    const auto output = run_to_end(child({"pid"}), [&](const ChildHandle& handle) { seen = handle.pid(); });
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, std::to_string(seen) + "\n");
}

TEST(Spawn, ReleasedHandleLeavesTheProcessRunning) {
    auto spawned = spawn(child({"sleep", "300"}));
    ASSERT_TRUE(spawned) << spawned.error();
    spawned->handle.release();
    // Success alone does not show that the child was spared; the exit code 0 below does, since a
    // killed child has none.
    EXPECT_TRUE(spawned->handle.kill());  // released: nothing to stop
    const auto collected = collect(spawned->events);
    EXPECT_EQ(collected.events.back().exit_code, 0);  // it ran to its own end
}

// The helper exits with 3 at once but leaves a process holding its pipes for 5 seconds. Finishing
// within 4 shows that the result follows the child's exit and does not wait for the pipes to
// close.
TEST(Spawn, AGrandchildHoldingThePipesDoesNotHoldBackTheEnd) {
    const auto started = std::chrono::steady_clock::now();
    const auto output = run_to_end(child({"orphan"}));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->exit_code, 3);
    EXPECT_EQ(output->stdout_bytes, "parent done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(Spawn, AnUnreadStreamStillDrainsAndReaps) {
    {
        // A megabyte per stream is more than a pipe normally buffers, so if dropping the stream
        // stopped the reading, the child would block on a write and never exit.
        auto spawned = spawn(child({"both-big", "1000000"}));
        ASSERT_TRUE(spawned) << spawned.error();
    }                         // stream and handle dropped at once
    wait_for_all_children();  // returns only once the child was drained and reaped
}

}  // namespace
}  // namespace zafro::platform
