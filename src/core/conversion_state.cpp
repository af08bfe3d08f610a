/*
 * Lets one export at a time hold the conversion slot, and lets a cancel stop it. A caller takes a
 * ticket with request(), trades it for a Claim, attaches the processes it starts and frees the
 * slot with take_back(). A cancel empties the slot under the same mutex, and the claim learns of
 * it on its next call, when its owner number no longer matches.
 */
#include "core/conversion_state.hpp"

#include <utility>

namespace zafro::core {

std::uint64_t ConversionState::request() {
    std::lock_guard lock(lock_);
    return ++last_request_;
}

std::optional<ConversionState::Claim> ConversionState::claim() {
    auto claimed = claim(request());
    if (!claimed) return std::nullopt;
    return std::move(*claimed);
}

std::expected<ConversionState::Claim, ConversionState::Refusal> ConversionState::claim(std::uint64_t ticket) {
    std::lock_guard lock(lock_);
    // If the last ticket is 3 when a cancel comes, tickets up to 3 are refused from then on, even
    // when their task starts later; ticket 4 passes.
    if (ticket <= cancelled_up_to_) return std::unexpected(Refusal::cancelled);
    if (current_child_) return std::unexpected(Refusal::busy);
    const std::uint64_t owner = next_owner_++;
    current_child_ = Entry{owner, {}};
    return Claim(*this, owner);
}

std::expected<void, std::string> ConversionState::cancel() {
    std::lock_guard lock(lock_);
    cancelled_up_to_ = last_request_;
    std::optional<Entry> taken = std::move(current_child_);
    // A moved-from optional still counts as holding a value, so without the reset the slot would
    // stay busy.
    current_child_.reset();
    std::expected<void, std::string> result;
    if (!taken) return result;
    for (auto& child : taken->children) {
        auto killed = child.kill();
        // A failed kill does not stop the loop; the first error is the one returned.
        if (!killed && result) result = std::move(killed);
    }
    return result;
}

bool ConversionState::claimed() const {
    std::lock_guard lock(lock_);
    return current_child_.has_value();
}

std::optional<std::int64_t> ConversionState::running_pid() const {
    std::lock_guard lock(lock_);
    if (!current_child_ || current_child_->children.empty()) return std::nullopt;
    return current_child_->children.front().pid();
}

// A process started just as a cancel came finds the slot empty or owned by another, and is killed
// here instead of running on unseen.
bool ConversionState::Claim::attach(platform::ChildHandle child) {
    if (state_ == nullptr) return false;
    std::lock_guard lock(state_->lock_);
    auto& entry = state_->current_child_;
    if (entry && entry->owner == owner_) {
        entry->children.push_back(std::move(child));
        return true;
    }
    (void)child.kill();
    return false;
}

// Lets go of the processes but keeps the slot, so other claims are still refused as busy.
bool ConversionState::Claim::detach() {
    if (state_ == nullptr) return false;
    std::lock_guard lock(state_->lock_);
    auto& entry = state_->current_child_;
    if (!entry || entry->owner != owner_) return false;
    for (auto& child : entry->children) child.release();
    entry->children.clear();
    return true;
}

bool ConversionState::Claim::held() const {
    if (state_ == nullptr) return false;
    std::lock_guard lock(state_->lock_);
    return state_->current_child_ && state_->current_child_->owner == owner_;
}

bool ConversionState::Claim::take_back() {
    if (state_ == nullptr) return false;
    std::optional<Entry> mine;
    {
        std::lock_guard lock(state_->lock_);
        if (state_->current_child_ && state_->current_child_->owner == owner_) {
            mine = std::move(state_->current_child_);
            state_->current_child_.reset();
        }
    }
    // From here on this claim's calls return false, a second take_back() included.
    state_ = nullptr;
    if (!mine) return false;
    for (auto& child : mine->children) child.release();
    return true;
}

}  // namespace zafro::core
