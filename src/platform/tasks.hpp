#pragma once
// Task runtime: tasks on worker threads, results awaited. The pool grows whenever every worker is busy,
// so a task that waits for sub-tasks (or for a child process) can never starve the others.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zafro::platform {

// Text of a task that ended by an exception.
std::string describe_failure(std::exception_ptr failure);

template <class T>
class Task {
  public:
    explicit Task(std::future<std::expected<T, std::string>> result) : result_(std::move(result)) {}
    // The task's value, or the description of the exception that ended it.
    std::expected<T, std::string> wait() { return result_.get(); }

  private:
    std::future<std::expected<T, std::string>> result_;
};

// Thread-safe: spawn() and wait_idle() may be called from any thread, tasks included.
class TaskRuntime {
  public:
    TaskRuntime() = default;
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();  // waits for the tasks still running, then joins the workers

    template <class F>
    auto spawn(F&& work) -> Task<std::invoke_result_t<std::decay_t<F>>> {
        using T = std::invoke_result_t<std::decay_t<F>>;
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        submit([promise, work = std::forward<F>(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    promise->set_value({});
                } else {
                    promise->set_value(work());
                }
            } catch (...) {
                promise->set_value(std::unexpected(describe_failure(std::current_exception())));
            }
        });
        return Task<T>(std::move(future));
    }

    // Blocks until no task is queued or running.
    void wait_idle();
    // The same, for at most `limit`; true when idle.
    bool wait_idle_for(std::chrono::milliseconds limit);

  private:
    void submit(std::function<void()> job);
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace zafro::platform
