#pragma once
// The one shared back-end state: the running export's FFmpeg processes, so that a cancel can stop them.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zafro::core {

// Thread-safe: the export's worker and a cancel (any thread) meet only here, under one lock.
class ConversionState {
    struct Entry {
        std::uint64_t owner;
        std::vector<platform::ChildHandle>
            children;  // the owner's processes running now (several in parallel)
    };

  public:
    // One export's hold on the slot, from before it touches any file until it ends; given back when
    // destroyed. A second export is refused while one holds it, so no export can take or kill another
    // one's process.
    class Claim {
      public:
        Claim(Claim&& other) noexcept : state_(other.state_), owner_(other.owner_) { other.state_ = nullptr; }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        ~Claim() { (void)take_back(); }

        // Parks a process that has just started, beside any still attached. False when a cancel came while
        // it was starting: the process is then killed, since it must not outlive that cancel.
        bool attach(platform::ChildHandle child);
        // The attached processes have ended: their handles leave the slot, the claim stays for the next
        // pass. False when a cancel took the slot.
        bool detach();
        // False once a cancel has taken the slot.
        bool held() const;
        // Ends the claim. False when a cancel took the slot first (also on a second call).
        bool take_back();

      private:
        friend class ConversionState;
        Claim(ConversionState& state, std::uint64_t owner) : state_(&state), owner_(owner) {}
        ConversionState* state_;
        std::uint64_t owner_;
    };

    // Why claim(ticket) refused.
    enum class Refusal { busy, cancelled };

    // Numbers an export request where it arrives, before its task runs, so that a cancel arriving after
    // it (even before the task claims) stops it, and a cancel arriving before it never does.
    std::uint64_t request();
    // Nothing when an export holds the slot already.
    std::optional<Claim> claim();
    // The claim of the export request numbered `ticket`: refused when an export holds the slot (busy) or a
    // cancel came after the request (cancelled).
    std::expected<Claim, Refusal> claim(std::uint64_t ticket);
    // Takes the slot from the export holding it and kills its processes, if any; every export requested
    // before this call and not claimed yet is refused when it claims. Errors: the first kill's text.
    std::expected<void, std::string> cancel();
    // Whether an export holds the slot.
    bool claimed() const;
    // The first running process's id, for a test that looks at what runs.
    std::optional<std::int64_t> running_pid() const;

  private:
    // Held only to store or take the entry, and by a cancel while it kills.
    mutable std::mutex lock_;
    std::optional<Entry> current_child_;
    std::uint64_t next_owner_ = 1;
    std::uint64_t last_request_ = 0;     // the newest ticket handed out
    std::uint64_t cancelled_up_to_ = 0;  // tickets up to this one came before a cancel
};

}  // namespace zafro::core
