#pragma once
// The parallel export's mapping runs, one per chunk, each read on a thread of its own, and the one progress
// bar over the chunking run and them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/run/progress.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

// conversion_failed_text and the run's last error lines.
std::string failed_run_text(const ErrorTail& tail);

// Progress of both stages on one bar; the encoding runs report from their own threads. `first_share` of
// the bar follows the chunks the first run writes (none where the encoding runs start with the chunks).
class ChunkProgress {
  public:
    ChunkProgress(core::EventEmitter& events, const ChunkPlan& plan, double first_share)
        : events_(events), plan_(plan), first_share_(first_share), done_(plan.starts.size(), 0.0) {}

    void chunks_written(std::size_t count) {
        if (first_share_ <= 0) return;
        const double frames = static_cast<double>(chunk_end(plan_, count - 1));
        emit(first_share_ * std::min(1.0, frames / std::max<double>(1, plan_.frames)),
             core::ProgressStage::analysis);
    }

    void mapped(std::size_t index, double seconds) {
        std::lock_guard lock(mutex_);
        const double length = static_cast<double>(chunk_end(plan_, index) - plan_.starts[index]) / plan_.fps;
        // FFmpeg counts a run's output time from its first frame, also when it keeps the time stamps.
        done_[index] = std::clamp(seconds, 0.0, length);
        double sum = 0;
        for (const double value : done_) sum += value;
        const double total = static_cast<double>(plan_.frames) / plan_.fps;
        emit(first_share_ + (1 - first_share_) * std::min(1.0, sum / std::max(total, 1e-9)),
             core::ProgressStage::encoding);
    }

  private:
    void emit(double ratio, core::ProgressStage stage) {
        (void)events_.emit("export-progress", core::to_json(core::ExportProgress{ratio, stage}));
    }

    core::EventEmitter& events_;
    const ChunkPlan& plan_;
    const double first_share_;
    std::mutex mutex_;
    std::vector<double> done_;  // guarded by mutex_
};

// The encoding runs, one per chunk, each read on a thread of its own; one that fails stops them all, and
// the run that feeds them chunks.
class ChunkRuns {
  public:
    ChunkRuns(core::ConversionState::Claim& claim, ChunkProgress& progress)
        : claim_(claim), progress_(progress) {}
    ~ChunkRuns() { wait(); }

    // Starts the run of chunk `index`. False when it could not start or the runs were stopped.
    bool start(std::size_t index, platform::Command command);

    // The run that writes the chunks these runs read: stopped with them.
    void feed(platform::ChildHandle handle) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(handle);
        if (stopped_) (void)feed_->kill();
    }

    void stop_all() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& run : runs_) (void)run.child.handle.kill();
        if (feed_) (void)feed_->kill();
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    void wait() {
        std::vector<std::jthread> readers;
        {
            std::lock_guard lock(mutex_);
            readers.swap(readers_);
        }
        readers.clear();
    }

    bool cancelled() const { return cancelled_; }
    const std::optional<std::string>& start_error() const { return start_error_; }

    // After wait(): the end of the run that failed on its own (the others were stopped: their words say
    // nothing), else of the first failed run by chunk order, or the frames of them all.
    std::expected<std::uint64_t, std::string> outcome() const;

  private:
    struct Run {
        Run(std::size_t i, platform::SpawnedChild c) : index(i), child(std::move(c)) {}
        std::size_t index;
        platform::SpawnedChild child;
        RunEnd end;
    };

    core::ConversionState::Claim& claim_;
    ChunkProgress& progress_;
    std::mutex mutex_;
    std::deque<Run> runs_;  // stable: each reader holds its own
    std::vector<std::jthread> readers_;
    std::optional<platform::ChildHandle> feed_;
    bool stopped_ = false;
    const Run* failed_on_its_own_ = nullptr;  // guarded by mutex_ while the readers run
    bool cancelled_ = false;
    std::optional<std::string> start_error_;
};

}  // namespace zafro::ffmpeg
