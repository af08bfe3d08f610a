/*
 * Starts the `ffmpeg` beside our executable, lets a run take its turn, bounds its time, and keeps
 * a record of the temporary files made for it. A run first takes a slot, then starts its child,
 * which the request and a watchdog thread both learn of; the slot goes back when the call returns.
 * Temporary files go through one shared map from path to identity: making a file adds its entry,
 * reading checks against it, removing erases it.
 */
#include "ffmpeg/run/runner.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ffmpeg/run/numbers.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::ffmpeg {

namespace {

// Numbers every temporary file of this process; shared by excerpts and the probe's alpha test.
std::atomic<std::uint64_t> temp_file_counter{0};

// The temporary files made and not yet removed, with the identity each had when made; tasks on any
// thread add and remove theirs under the lock.
std::mutex made_files_lock;
std::map<std::filesystem::path, platform::FileIdentity> made_files;

}  // namespace

std::expected<platform::Command, std::string> ffmpeg_command() {
    auto dir = platform::executable_dir();
    if (!dir) return std::unexpected(dir.error());
    return platform::Command{*dir / ("ffmpeg" + platform::executable_suffix()), {}};
}

namespace {

// Kills the child it watches once the limit is past, unless the run ended first.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit) {}
    // The watching thread uses `this`, so the object must stay at one address until that thread is
    // joined.
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() { (void)finish(); }

    // To be called at most once per object: assigning over a thread still joinable ends the
    // program.
    void watch(platform::ChildHandle child) {
        thread_ = std::thread([this, child]() mutable {
            std::unique_lock lock(mutex_);
            // The predicate's value is what comes back, so a run that finishes right at the limit
            // still counts as finished, and a finish() made before the wait begins is not missed.
            if (changed_.wait_for(lock, limit_, [this] { return done_; })) return;
            expired_ = true;
            lock.unlock();
            (void)child.kill();
        });
    }
    // Answers whether the limit killed the child.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        // No thread exists when the child never started. After the join nothing else writes
        // `expired_`, so it is read without the lock. The destructor may call this again
        // harmlessly.
        if (thread_.joinable()) thread_.join();
        return expired_;
    }

  private:
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command, RunTurn turn) {
    NewestFirst::Request* request = turn.request;
    const auto superseded = [request] { return request && request->superseded(); };
    // Held to the end of the function, so the slot covers the whole run. An unqueued turn has no
    // slot either, which is why the test below looks at `turn.queued` too.
    const auto slot = [&]() -> std::optional<RunQueue::Slot> {
        if (!turn.queued) return std::nullopt;
        RunQueue& queue = request ? request->queue() : run_queue();
        return queue.acquire(request ? request->priority() : RunPriority::probe, superseded);
    }();
    if ((turn.queued && !slot) || superseded()) return std::unexpected(std::string(superseded_text));

    Watchdog watchdog(turn.limit);
    auto run = platform::run_to_end(command, [&](const platform::ChildHandle& child) {
        if (request) request->started(child);
        watchdog.watch(child);
    });
    const bool expired = watchdog.finish();
    // Asked before `expired`: a run both superseded and past its limit answers as superseded.
    if (superseded()) return std::unexpected(std::string(superseded_text));
    if (expired) return std::unexpected(std::string(run_timed_out_text));
    return run;
}

std::expected<std::filesystem::path, std::string> temp_file_path(std::string_view suffix) {
    // The atomic step gives two threads asking at once different numbers, hence different names.
    const std::uint64_t number = temp_file_counter.fetch_add(1);
    std::string name = "zafro-gif-" + format_integer(platform::process_id()) + "-" + std::to_string(number);
    name += suffix;
    auto dir = platform::private_temp_dir();
    if (!dir) return std::unexpected(dir.error());
    auto path = *dir / name;
    auto made = platform::create_new_file(path, platform::NewFile::ours_alone);
    if (!made) return std::unexpected("fichier temporaire impossible à créer : " + made.error());
    std::lock_guard guard(made_files_lock);
    made_files[path] = *made;
    return path;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    platform::FileIdentity made;
    {
        // The identity is copied out so that the read itself happens without the lock and does not
        // hold up other threads' files.
        std::lock_guard guard(made_files_lock);
        const auto found = made_files.find(path);
        if (found == made_files.end()) return std::nullopt;
        made = found->second;
    }
    return platform::read_identified_file(path, made);
}

void remove_temp_file(const std::filesystem::path& path) {
    {
        std::lock_guard guard(made_files_lock);
        // Forgotten before it is deleted: from here on read_whole_file answers nullopt for this
        // path, even if the deletion fails.
        made_files.erase(path);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string temp_failure_text(std::string_view stderr_text, std::string otherwise) {
    if (stderr_text.find(no_space_words) != std::string_view::npos) return std::string(temp_folder_full_text);
    // Less than FFmpeg's write blocks of room: the write is what failed, whatever it said.
    constexpr std::uintmax_t little_room = 64 * 1024;
    if (const auto folder = platform::private_temp_dir()) {
        std::error_code error;
        const auto room = std::filesystem::space(*folder, error);
        // With 65535 bytes available the folder counts as full, with 65536 it does not; when the
        // room cannot be measured, `otherwise` stands.
        if (!error && room.available < little_room) return std::string(temp_folder_full_text);
    }
    return otherwise;
}

}  // namespace zafro::ffmpeg
