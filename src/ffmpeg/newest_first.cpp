/*
 * Lowers the runs of older requests under one mutex per order, so a child that starts while a
 * newer request begins is lowered by started() or by begin().
 */
#include "ffmpeg/newest_first.hpp"

namespace zafro::ffmpeg {

void NewestFirst::Request::started(const platform::ChildHandle& child) {
    std::lock_guard lock(owner_.mutex_);
    // Lowering is best effort: a run that cannot be lowered still answers.
    if (superseded_) (void)child.lower_priority();
    runs_.push_back(child);
}

std::shared_ptr<NewestFirst::Request> NewestFirst::begin() {
    auto request = std::make_shared<Request>(*this);
    std::lock_guard lock(mutex_);
    for (auto& weak : current_) {
        const auto older = weak.lock();
        if (!older) continue;
        older->superseded_ = true;
        for (auto& run : older->runs_) (void)run.lower_priority();
    }
    // Superseded requests can leave the list: their flag is set, so started() lowers their later
    // runs.
    current_.assign(1, request);
    return request;
}

NewestFirst& estimate_requests() {
    static NewestFirst order;
    return order;
}

NewestFirst& preview_requests() {
    static NewestFirst order;
    return order;
}

}  // namespace zafro::ffmpeg
