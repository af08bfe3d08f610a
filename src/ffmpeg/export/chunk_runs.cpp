#include "ffmpeg/export/chunk_runs.hpp"

#include <utility>

#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

// Every run of the parallel form writes into our temporary folder: a lack of room there is said so.
std::string failed_run_text(const ErrorTail& tail) {
    const std::string text = tail.text();
    return temp_failure_text(text, std::string(conversion_failed_text) + text);
}

bool ChunkRuns::start(std::size_t index, platform::Command command) {
    if (stopped()) return false;
    auto spawned = platform::spawn(command);
    std::lock_guard lock(mutex_);
    if (!spawned) {
        if (!start_error_) start_error_ = spawned.error();
        stopped_ = true;
        return false;
    }
    if (!claim_.attach(spawned->handle)) cancelled_ = true;
    auto& run = runs_.emplace_back(index, std::move(*spawned));
    // Stopped while it started: it must not run on.
    if (stopped_ || cancelled_) (void)run.child.handle.kill();
    readers_.emplace_back([this, &run] {
        run.end = read_run(run.child.events, [&](std::string_view line) {
            if (auto seconds = progress_seconds(line)) progress_.mapped(run.index, *seconds);
        });
        if (run.end.exit_code != 0) {
            {
                // The first run that failed on its own, before the others were stopped because of it.
                std::lock_guard lock(mutex_);
                if (!stopped_ && !failed_on_its_own_) failed_on_its_own_ = &run;
            }
            stop_all();
        }
    });
    return true;
}

std::expected<std::uint64_t, std::string> ChunkRuns::outcome() const {
    if (failed_on_its_own_) return std::unexpected(failed_run_text(failed_on_its_own_->end.tail));
    std::uint64_t frames = 0;
    const RunEnd* failure = nullptr;
    std::size_t failed_index = 0;
    for (const auto& run : runs_) {
        if (run.end.exit_code != 0 && (!failure || run.index < failed_index)) {
            failure = &run.end;
            failed_index = run.index;
        }
        frames += run.end.frames;
    }
    if (failure) return std::unexpected(failed_run_text(failure->tail));
    return frames;
}

}  // namespace zafro::ffmpeg
