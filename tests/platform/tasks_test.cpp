#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace zafro::platform {
namespace {

TEST(TaskRuntime, AnswersValuesAndDescribesATaskThatThrew) {
    TaskRuntime runtime;
    auto value = runtime.spawn([] { return 42; });
    auto failing = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
    auto nothing = runtime.spawn([] {});
    EXPECT_EQ(value.wait(), 42);
    const auto failed = failing.wait();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("boom"), std::string::npos) << failed.error();
    EXPECT_TRUE(nothing.wait());
}

TEST(TaskRuntime, TasksWaitingForSubTasksNeverStarve) {
    // Far more waiting tasks than cores, each waiting for six sub-tasks, like many estimates at once.
    TaskRuntime runtime;
    std::vector<Task<int>> outer;
    for (int i = 0; i < 64; ++i) {
        // The index is copied because the task may run after the loop has moved on.
        outer.push_back(runtime.spawn([&runtime, i] {
            std::vector<Task<int>> inner;
            for (int j = 0; j < 6; ++j) inner.push_back(runtime.spawn([i, j] { return i * 10 + j; }));
            int sum = 0;
            for (auto& task : inner) sum += *task.wait();
            return sum;
        }));
    }
    // Each sum is six times i * 10 plus 0+1+2+3+4+5. For i = 2 that is 20 to 25 added up, 135,
    // which equals 2 * 60 + 15.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(*outer[i].wait(), i * 60 + 15);
}

TEST(TaskRuntime, WaitIdleWaitsForUnobservedTasks) {
    TaskRuntime runtime;
    std::atomic<int> finished = 0;
    for (int i = 0; i < 8; ++i) {
        runtime.spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++finished;
        });  // the Task is dropped: nobody waits for it
    }
    // The tasks write to the local counter by reference, so they must be done before it goes out
    // of scope.
    runtime.wait_idle();
    EXPECT_EQ(finished, 8);
}

// The quit's bounded wait: false while a task still runs past the bound, true once all have ended.
TEST(TaskRuntime, WaitIdleForGivesUpAtItsBound) {
    TaskRuntime runtime;
    std::promise<void> release;
    auto released = release.get_future().share();
    runtime.spawn([released] { released.wait(); });
    EXPECT_FALSE(runtime.wait_idle_for(std::chrono::milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(runtime.wait_idle_for(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace zafro::platform
