/*
 * Runs queued jobs on worker threads that are added when too few are idle and kept until the
 * runtime is destroyed. submit() queues a job under the mutex, then wakes a worker or starts one;
 * workers take jobs in order, run them unlocked, and signal idle_ once nothing is queued or
 * running.
 */
#include "platform/tasks.hpp"

#include <typeinfo>

namespace zafro::platform {

std::string describe_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string("la tâche a échoué : ") + error.what();
    } catch (...) {
        return "la tâche a échoué : exception inconnue";
    }
}

TaskRuntime::~TaskRuntime() {
    wait_idle();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void TaskRuntime::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Each queued job needs a free worker of its own; otherwise a waiting task could hold the last one.
    if (idle_workers_ < queue_.size()) {
        // The queue still counts jobs whose woken worker has not taken them yet: with two idle
        // workers and a third job queued, 2 < 3 starts a thread.
        workers_.emplace_back([this] { worker_loop(); });
    } else {
        work_ready_.notify_one();
    }
}

void TaskRuntime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        // Jobs still queued are run even when stopping; a worker leaves only on an empty queue.
        if (queue_.empty()) return;  // stopping
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        // Must not throw, as that would end the process; spawn() turns a task's exception into its
        // result.
        job();
        job = nullptr;  // captured state dies outside the lock
        lock.lock();
        --running_;
        if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0 && queue_.empty(); });
}

bool TaskRuntime::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0 && queue_.empty(); });
}

}  // namespace zafro::platform
