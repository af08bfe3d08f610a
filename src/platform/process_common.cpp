// The parts of the child-process layer that do not depend on the backend.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_backend.hpp"
#include "platform/text.hpp"

namespace zafro::platform {

namespace {

// Keeps the process-wide account of running children and the event queue logic that both backends
// use. A backend's spawn asks may_start_child, counts the child, starts its reader, then tracks
// it. The reader pushes events for next_event to hand out and lowers the count last. Stopping and
// waiting are separate: stop_all_children kills what is tracked, wait_for_all_children waits until
// the count is zero.
struct LiveChildren {
    std::mutex mutex;
    std::condition_variable none_left;
    int count = 0;
    bool stopping = false;
    std::vector<std::weak_ptr<ChildState>> tracked;  // pruned as it grows
} live_children;

}  // namespace

std::string argument_bytes(std::string_view text) {
#ifdef _WIN32
    // The Windows backend converts arguments from UTF-8 while it builds the command line, so the
    // text passes unchanged.
    return std::string(text);
#else
    return text_bytes(text);
#endif
}

void push_event(ChildEvents& child, ProcessEvent event) {
    std::lock_guard lock(child.mutex);
    child.events.push_back(std::move(event));
    // kill() waits on the same condition for the exit; waking one waiter could pick it and leave
    // the consumer asleep.
    child.changed.notify_all();
}

std::optional<ProcessEvent> next_event(ChildEvents& child) {
    std::unique_lock lock(child.mutex);
    child.changed.wait(lock, [&] { return !child.events.empty() || child.stream_ended; });
    if (child.events.empty()) return std::nullopt;
    auto event = std::move(child.events.front());
    child.events.pop_front();
    return event;
}

bool may_start_child() {
    std::lock_guard lock(live_children.mutex);
    return !live_children.stopping;
}

void track_child(const std::shared_ptr<ChildState>& state) {
    {
        std::lock_guard lock(live_children.mutex);
        if (!live_children.stopping) {
            auto& tracked = live_children.tracked;
            std::erase_if(tracked, [](const std::weak_ptr<ChildState>& child) { return child.expired(); });
            tracked.push_back(state);
            return;
        }
    }
    (void)ChildHandle(state).kill();
}

void stop_all_children() {
    std::vector<std::weak_ptr<ChildState>> running;
    {
        std::lock_guard lock(live_children.mutex);
        live_children.stopping = true;
        // Flag and swap share one lock: a child tracked earlier is in this list, a later one is
        // killed by track_child. The kills run unlocked because each blocks until the exit is
        // seen.
        running.swap(live_children.tracked);
    }
    for (const auto& child : running)
        if (auto state = child.lock()) (void)ChildHandle(std::move(state)).kill();
}

void child_started() {
    std::lock_guard lock(live_children.mutex);
    // Must precede the reader's start, or a quick child would take the count from 0 to -1.
    ++live_children.count;
}

void child_finished() {
    std::lock_guard lock(live_children.mutex);
    if (--live_children.count == 0) live_children.none_left.notify_all();
}

void wait_for_all_children() {
    std::unique_lock lock(live_children.mutex);
    live_children.none_left.wait(lock, [] { return live_children.count == 0; });
}

bool wait_for_all_children(std::chrono::milliseconds limit) {
    std::unique_lock lock(live_children.mutex);
    return live_children.none_left.wait_for(lock, limit, [] { return live_children.count == 0; });
}

std::expected<ProcessOutput, std::string> run_to_end(const Command& command,
                                                     const std::function<void(const ChildHandle&)>& started) {
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    if (started) started(child->handle);
    ProcessOutput output;
    // Ends with the stream, not at the terminated event. A nonzero exit code is still returned as
    // output, not as an error.
    while (auto event = child->events.next()) {
        switch (event->kind) {
            case ProcessEvent::Kind::stdout_line:
                output.stdout_bytes += event->data;
                break;
            case ProcessEvent::Kind::stderr_line:
                output.stderr_bytes += event->data;
                break;
            case ProcessEvent::Kind::terminated:
                output.exit_code = event->exit_code;
                break;
        }
    }
    return output;
}

}  // namespace zafro::platform
