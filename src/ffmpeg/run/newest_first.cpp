#include "ffmpeg/run/newest_first.hpp"

#include <map>
#include <string>

namespace zafro::ffmpeg {

void NewestFirst::Request::started(const platform::ChildHandle& child) {
    bool stop = false;
    {
        std::lock_guard lock(owner_.mutex_);
        stop = superseded_;
        if (!stop) runs_.push_back(child);
    }
    // Superseded while it was starting: it must not run on. The kill waits for its end, so outside the lock.
    if (stop) (void)platform::ChildHandle(child).kill();
}

bool NewestFirst::Request::superseded() const {
    std::lock_guard lock(owner_.mutex_);
    return superseded_;
}

std::uint64_t NewestFirst::reserve() {
    std::lock_guard lock(mutex_);
    return ++reserved_;
}

std::shared_ptr<NewestFirst::Request> NewestFirst::begin(std::optional<std::uint64_t> ticket) {
    auto request = std::make_shared<Request>(*this);
    std::vector<platform::ChildHandle> stopping;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t number = ticket ? *ticket : ++reserved_;
        if (number < newest_) {
            request->superseded_ = true;
            return request;
        }
        newest_ = number;
        for (auto& weak : current_) {
            const auto older = weak.lock();
            if (!older) continue;
            older->superseded_ = true;
            for (auto& run : older->runs_) stopping.push_back(std::move(run));
            older->runs_.clear();
        }
        current_.assign(1, request);
    }
    // Runs of older requests still waiting for a slot see that they are superseded and leave the line.
    queue_.wake();
    // A kill of a run that has ended already is a no-op; the reader of each run still reaps it.
    for (auto& run : stopping) (void)run.kill();
    return request;
}

NewestFirst& estimate_requests() {
    return requests_of("estimate", RunPriority::estimate);
}

NewestFirst& preview_requests() {
    return requests_of("frame", RunPriority::frame);
}

NewestFirst& requests_of(std::string_view kind, RunPriority priority) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<NewestFirst>, std::less<>> kinds;
    std::lock_guard guard(lock);
    auto found = kinds.find(kind);
    if (found == kinds.end())
        found = kinds.emplace(std::string(kind), std::make_unique<NewestFirst>(priority)).first;
    return *found->second;
}

}  // namespace zafro::ffmpeg
