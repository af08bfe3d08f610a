#pragma once
// Shared by the process backends: the event queue of one child, and the count of children whose reader
// has not finished yet.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.hpp"

namespace zafro::platform {

// A backend's ChildState derives from this. Everything here is guarded by `mutex`.
struct ChildEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ProcessEvent> events;
    bool stream_ended = false;
    bool exited = false;
};

void push_event(ChildEvents& child, ProcessEvent event);
// Blocks for the next event; nullopt once the stream has ended and every event was taken.
std::optional<ProcessEvent> next_event(ChildEvents& child);

// False once stop_all_children() began: nothing may start then.
bool may_start_child();
void child_started();
// Puts a child whose reader runs in the list stop_all_children() kills; kills it at once when the stop
// began meanwhile.
void track_child(const std::shared_ptr<ChildState>& state);
// Called by a child's reader as its very last step, once the child is reaped and its stream ended.
void child_finished();

}  // namespace zafro::platform
