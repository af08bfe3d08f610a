#pragma once
// The FFmpeg runs of one kind of request (size estimates, rendered frames), newest first: when a newer
// request begins, the runs of the older ones still going drop to the lowest CPU priority, so they no
// longer slow down the answer the user waits for. They still finish and answer.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/process.hpp"

namespace zafro::ffmpeg {

class NewestFirst {
  public:
    // One request's runs; shared by the tasks that start them, which may outlive the request's own call.
    class Request {
      public:
        explicit Request(NewestFirst& owner) : owner_(owner) {}
        // Called once the child is running; a run of a request already superseded starts low.
        void started(const platform::ChildHandle& child);

      private:
        friend class NewestFirst;
        NewestFirst& owner_;
        // Guarded by owner_.mutex_.
        bool superseded_ = false;
        std::vector<platform::ChildHandle> runs_;
    };

    // A request newer than every one before it; lowers the runs of all of them.
    std::shared_ptr<Request> begin();

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Request>> current_;  // not yet superseded; guarded by mutex_
};

// One order for each kind: a newer estimate lowers older estimates only, a newer frame older frames only.
// Exports are never lowered.
NewestFirst& estimate_requests();
NewestFirst& preview_requests();

}  // namespace zafro::ffmpeg
