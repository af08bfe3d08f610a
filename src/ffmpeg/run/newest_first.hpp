#pragma once
// The FFmpeg runs of one kind of request (size estimates, rendered frames), newest first: when a newer
// request of a kind begins, the older ones of that kind are superseded. Their runs are killed at once,
// a run of theirs still waiting in the run queue leaves it, none starts again, and they answer
// superseded_text, which the page ignores (it only acts on its newest request's answer).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "ffmpeg/run/run_queue.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view superseded_text = "superseded";

class NewestFirst {
  public:
    // One request's runs; shared by the tasks that start them, which may outlive the request's own call.
    class Request {
      public:
        explicit Request(NewestFirst& owner) : owner_(owner) {}
        // Called once the child is running; a run of a request already superseded is killed there.
        void started(const platform::ChildHandle& child);
        // Once true, stays true.
        bool superseded() const;
        RunPriority priority() const { return owner_.priority_; }
        RunQueue& queue() const { return owner_.queue_; }

      private:
        friend class NewestFirst;
        NewestFirst& owner_;
        // Guarded by owner_.mutex_.
        bool superseded_ = false;
        std::vector<platform::ChildHandle> runs_;
    };

    explicit NewestFirst(RunPriority priority = RunPriority::background, RunQueue& queue = run_queue())
        : priority_(priority), queue_(queue) {}

    // Numbers a request where it arrives (the bridge's thread), so that newer means "asked later" even
    // when the tasks of two requests start in the other order.
    std::uint64_t reserve();
    // The request numbered `ticket` (a fresh number when none): it supersedes every older one begun;
    // one older than a request already begun is superseded from the start.
    std::shared_ptr<Request> begin(std::optional<std::uint64_t> ticket = std::nullopt);

  private:
    const RunPriority priority_;
    RunQueue& queue_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Request>> current_;  // not yet superseded; guarded by mutex_
    std::uint64_t reserved_ = 0;                   // the last number handed out; guarded by mutex_
    std::uint64_t newest_ = 0;  // the number of the newest request begun; guarded by mutex_
};

// One order for each kind: a newer estimate supersedes older estimates only, a newer frame older frames
// only. Exports are never superseded.
NewestFirst& estimate_requests();
NewestFirst& preview_requests();
// The order of a kind by its name, made on first use at `priority` ("estimate" and "frame" are the two
// above).
NewestFirst& requests_of(std::string_view kind, RunPriority priority = RunPriority::background);

}  // namespace zafro::ffmpeg
