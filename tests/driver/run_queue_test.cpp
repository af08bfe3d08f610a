#include "ffmpeg/run/run_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg/run/newest_first.hpp"
#include "ffmpeg/run/runner.hpp"
#include "test_support/programs.hpp"

namespace zafro::ffmpeg {
namespace {

using namespace std::chrono_literals;

// Waits, without a time limit of its own (the suite's timeout shows a hang), until `ready` holds.
template <class Ready>
void until(Ready ready) {
    while (!ready()) std::this_thread::sleep_for(1ms);
}

TEST(RunSlots, FollowTheProcessorsWithinTwoAndFour) {
    struct Case {
        std::size_t cores, slots;
    };
    for (const auto c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{15, 4}, Case{128, 4}})
        EXPECT_EQ(run_slots_for(c.cores), c.slots) << c.cores;
}

// A freed slot goes to the oldest waiter of the highest priority waiting.
TEST(RunQueue, HandsSlotsOutByPriorityThenInOrder) {
    RunQueue queue(1);
    auto held = queue.acquire(RunPriority::estimate);
    ASSERT_TRUE(held);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    const auto wait = [&](RunPriority priority, int label) {
        // Counted before the thread starts: a thread quicker than this one would otherwise be counted
        // already, and the wait below would never end.
        const std::size_t before = queue.waiting();
        waiters.emplace_back([&, priority, label] {
            auto slot = queue.acquire(priority);
            std::lock_guard lock(mutex);
            order.push_back(label);
        });
        // Each joins the line before the next one.
        until([&] { return queue.waiting() > before; });
    };
    wait(RunPriority::estimate, 1);
    wait(RunPriority::estimate, 2);
    wait(RunPriority::frame, 3);
    wait(RunPriority::probe, 4);
    wait(RunPriority::frame, 5);
    EXPECT_EQ(queue.busy(), 1u);
    held.reset();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{4, 3, 5, 1, 2}));
    EXPECT_EQ(queue.busy(), 0u);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST(RunQueue, NeverMoreHoldersThanSlots) {
    RunQueue queue(3);
    std::atomic<int> now{0}, peak{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 24; ++i) {
        threads.emplace_back([&, i] {
            auto slot = queue.acquire(i % 2 ? RunPriority::frame : RunPriority::estimate);
            const int mine = ++now;
            int seen = peak.load();
            while (mine > seen && !peak.compare_exchange_weak(seen, mine)) {
            }
            std::this_thread::sleep_for(2ms);
            --now;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(peak.load(), 3);
}

// A request superseded while its run waits for a slot leaves the line at once and starts no process
// (the program does not exist: starting it would answer a start failure, not superseded_text).
TEST(NewestFirst, ASupersededRunWaitingInTheQueueLeavesItWithoutStarting) {
    RunQueue queue(1);
    NewestFirst kind(RunPriority::estimate, queue);
    auto held = queue.acquire(RunPriority::probe);
    auto older = kind.begin();
    auto waiting = std::async(std::launch::async, [&] {
        return run_to_completion({"/nonexistent/ffmpeg", {}}, older.get());
    });
    until([&] { return queue.waiting() == 1; });
    const auto newer = kind.begin();
    const auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "superseded");
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(queue.busy(), 1u) << "only the slot held by the test";
    // Once superseded, a request starts nothing more.
    held.reset();
    const auto again = run_to_completion({"/nonexistent/ffmpeg", {}}, older.get());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "superseded");
}

// Numbered where they arrive: a request whose task begins after a newer one's is superseded from the start
// and starts nothing; the newer one is not touched.
TEST(NewestFirst, NewerMeansAskedLaterNotBegunLater) {
    RunQueue queue(2);
    NewestFirst kind(RunPriority::estimate, queue);
    const auto first = kind.reserve(), second = kind.reserve();
    const auto newer = kind.begin(second);
    const auto older = kind.begin(first);
    EXPECT_TRUE(older->superseded());
    EXPECT_FALSE(newer->superseded());
    const auto answer = run_to_completion({"/nonexistent/ffmpeg", {}}, older.get());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "superseded");
    // One begun without a number is newer than both.
    const auto latest = kind.begin();
    EXPECT_TRUE(newer->superseded());
    EXPECT_FALSE(latest->superseded());
}

// A running child of a superseded request is killed at once, and its run answers superseded_text.
TEST(NewestFirst, ASupersededRunIsKilled) {
    RunQueue queue(2);
    NewestFirst kind(RunPriority::frame, queue);
    auto older = kind.begin();
    auto running = std::async(std::launch::async, [&] {
        return run_to_completion({testing::built_program("zafro-test-child"), {"sleep", "60000"}},
                                 older.get());
    });
    until([&] { return queue.busy() == 1; });
    // Started: the slot is taken just before the process starts; give it the moment to start.
    std::this_thread::sleep_for(100ms);
    const auto newer = kind.begin();
    const auto answer = running.get();  // a minute if it were not killed: the suite's timeout
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "superseded");
    EXPECT_EQ(queue.busy(), 0u);
}

// A run past its time limit is killed and says so (an input swapped for a pipe would wait for ever).
TEST(RunToCompletion, ARunPastItsLimitIsKilled) {
    RunTurn turn;
    turn.limit = 200ms;
    const auto answer =
        run_to_completion({testing::built_program("zafro-test-child"), {"sleep", "60000"}}, turn);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "FFmpeg ne répond plus : la vidéo n'a pas pu être lue à temps.");
    // A run within its limit answers as before (a roomy one: a process start alone can take 200 ms under
    // wine).
    turn.limit = 30s;
    const auto quick = run_to_completion({testing::built_program("zafro-test-child"), {"sleep", "1"}}, turn);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_EQ(quick->exit_code, 0);
}

}  // namespace
}  // namespace zafro::ffmpeg
