#pragma once
// The one queue every FFmpeg run of the application waits in but the export's own: a fixed number of
// slots, handed out first come first served within a priority, a higher priority before any lower one.
// It bounds the processes (and the memory) a storm of requests can start; an export never waits here.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zafro::ffmpeg {

// Who goes first when a slot frees: what the user waits for most, first. Kinds added later take the
// lowest place unless they say otherwise.
enum class RunPriority { probe, frame, estimate, background };

// Thread-safe: any task may wait, and wake() may come from any thread.
class RunQueue {
  public:
    explicit RunQueue(std::size_t slots);
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // A slot held; given back when destroyed.
    class Slot {
      public:
        Slot(Slot&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

      private:
        friend class RunQueue;
        explicit Slot(RunQueue& queue) : queue_(&queue) {}
        RunQueue* queue_;
    };

    // Waits for a slot. Nothing, at once, when `abandoned` says so: it is asked before waiting and on
    // every wake(), under the queue's lock, so it must not wait for anything itself.
    std::optional<Slot> acquire(RunPriority priority, const std::function<bool()>& abandoned = {});
    // Makes every waiter ask its `abandoned` again (a request it belongs to was superseded).
    void wake();

    std::size_t slots() const { return slots_; }
    // Slots in use and runs waiting, for tests and benchmarks.
    std::size_t busy() const;
    std::size_t waiting() const;

  private:
    static constexpr std::size_t priorities = 4;
    bool first_in_line(RunPriority priority, std::uint64_t ticket) const;
    void leave_line(RunPriority priority, std::uint64_t ticket);
    void release();

    const std::size_t slots_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t busy_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> lines_[priorities];  // waiting tickets, oldest first, one line per priority
};

// The slots of the application's queue on a machine that lets us use `cores` processors.
std::size_t run_slots_for(std::size_t cores);

// The application's queue, sized from the processors it may use.
RunQueue& run_queue();

}  // namespace zafro::ffmpeg
