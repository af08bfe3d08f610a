#include "ffmpeg/run/run_queue.hpp"

#include <algorithm>

#include "platform/cores.hpp"

namespace zafro::ffmpeg {

RunQueue::RunQueue(std::size_t slots) : slots_(std::max<std::size_t>(slots, 1)) {}

RunQueue::Slot::~Slot() {
    if (queue_) queue_->release();
}

std::optional<RunQueue::Slot> RunQueue::acquire(RunPriority priority,
                                                const std::function<bool()>& abandoned) {
    const auto level = static_cast<std::size_t>(priority);
    std::unique_lock lock(mutex_);
    if (abandoned && abandoned()) return std::nullopt;
    const std::uint64_t ticket = next_ticket_++;
    lines_[level].push_back(ticket);
    for (;;) {
        if (abandoned && abandoned()) {
            leave_line(priority, ticket);
            // The one behind us may now be first in line.
            changed_.notify_all();
            return std::nullopt;
        }
        if (busy_ < slots_ && first_in_line(priority, ticket)) break;
        changed_.wait(lock);
    }
    leave_line(priority, ticket);
    ++busy_;
    // Another slot may be free for the next in line.
    changed_.notify_all();
    return Slot(*this);
}

void RunQueue::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

std::size_t RunQueue::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t RunQueue::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& line : lines_) count += line.size();
    return count;
}

bool RunQueue::first_in_line(RunPriority priority, std::uint64_t ticket) const {
    const auto level = static_cast<std::size_t>(priority);
    for (std::size_t higher = 0; higher < level; ++higher)
        if (!lines_[higher].empty()) return false;
    return !lines_[level].empty() && lines_[level].front() == ticket;
}

void RunQueue::leave_line(RunPriority priority, std::uint64_t ticket) {
    auto& line = lines_[static_cast<std::size_t>(priority)];
    line.erase(std::remove(line.begin(), line.end(), ticket), line.end());
}

void RunQueue::release() {
    {
        std::lock_guard lock(mutex_);
        --busy_;
    }
    changed_.notify_all();
}

std::size_t run_slots_for(std::size_t cores) {
    // One estimate samples three places at once and the rendered frame is one more run: four slots let
    // the newest of each run together. More would not answer sooner (each FFmpeg run already uses several
    // threads to decode) and each run may hold up to its memory budget, an eighth of the memory at most,
    // so four keep a storm within half of it. Fewer processors than that get as many slots as they have,
    // but never fewer than two, so a probe never waits behind one long run.
    return std::clamp<std::size_t>(cores, 2, 4);
}

RunQueue& run_queue() {
    static RunQueue queue(run_slots_for(platform::usable_cores()));
    return queue;
}

}  // namespace zafro::ffmpeg
