// Linux backend: vfork and exec from one launcher thread (so a death signal ties each child to us), one
// reader thread per child that polls both pipes and a pidfd. The pidfd
// makes the kill safe (a signal can never reach a recycled pid) and the reader is the only place that
// reaps, under the child's lock, so kill and reader never race over waitpid.

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/line_splitter.hpp"
#include "platform/process.hpp"
#include "platform/process_backend.hpp"

extern char** environ;

namespace zafro::platform {

namespace {

std::string system_text(int error) {
    return std::strerror(error);
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected("création d'un tube impossible : " + system_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

class ChildState : public ChildEvents {
  public:
    pid_t pid = -1;

    // Guarded by `mutex`.
    int pidfd = -1;  // closed by the reader only after `exited` is set
};

namespace {

void push(ChildState& state, ProcessEvent event) {
    push_event(state, std::move(event));
}

struct Stream {
    Fd fd;
    ProcessEvent::Kind kind;
    LineSplitter lines;
    bool open = true;
};

// Reads what is there now; closes the stream at end of file or on a read error.
void read_available(ChildState& state, Stream& stream) {
    std::array<char, 16384> buffer;
    while (stream.open) {
        const ssize_t got = ::read(stream.fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            for (auto& line :
                 stream.lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                push(state, {stream.kind, std::move(line), std::nullopt});
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A read error ends the stream like its end: what was read so far stays.
        if (auto rest = stream.lines.finish(); !rest.empty())
            push(state, {stream.kind, std::move(rest), std::nullopt});
        stream.open = false;
        stream.fd.reset();
    }
}

std::optional<std::int32_t> reap(ChildState& state) {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(state.pidfd), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || info.si_code != CLD_EXITED) return std::nullopt;
    return static_cast<std::int32_t>(info.si_status);
}

void read_until_end(std::shared_ptr<ChildState> state, Fd stdin_write, Fd out, Fd err) {
    std::array<Stream, 2> streams{Stream{std::move(out), ProcessEvent::Kind::stdout_line, {}},
                                  Stream{std::move(err), ProcessEvent::Kind::stderr_line, {}}};
    bool exited = false;
    while (!exited) {
        std::array<pollfd, 3> polled{};
        nfds_t count = 0;
        for (auto& stream : streams)
            if (stream.open) polled[count++] = {stream.fd.get(), POLLIN, 0};
        polled[count++] = {state->pidfd, POLLIN, 0};
        if (::poll(polled.data(), count, -1) < 0) {
            // Only EINTR is expected here; anything else is retried gently rather than spun on.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (auto& stream : streams)
            if (stream.open) read_available(*state, stream);
        exited = (polled[count - 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    // Whatever the tool wrote before it ended is in the pipes now; a grandchild that keeps them open
    // must not hold back the end of the stream.
    for (auto& stream : streams) {
        read_available(*state, stream);
        if (stream.open) {
            if (auto rest = stream.lines.finish(); !rest.empty())
                push(*state, {stream.kind, std::move(rest), std::nullopt});
        }
    }
    stdin_write.reset();
    {
        std::lock_guard lock(state->mutex);
        const auto code = reap(*state);
        state->exited = true;
        ::close(state->pidfd);
        state->pidfd = -1;
        state->events.push_back({ProcessEvent::Kind::terminated, {}, code});
        state->stream_ended = true;
        state->changed.notify_all();
    }
    child_finished();
}

// Starts `path` with the three pipe ends as its standard streams and every other descriptor closed, all
// signals at their defaults and none blocked. The child gets SIGKILL when the thread that started it ends,
// so it cannot outlive us; a parent that died before the death signal was set is noticed by the pid check.
// Answers 0 or the errno of the failure.
int start_child(const char* path, char* const argv[], int in, int out, int err, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // No handler of ours may run in the child, which shares our memory until it execs.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t child = ::vfork();
    if (child == 0) {
        int error = 0;
        for (int number = 1; number < NSIG; ++number) {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            ::sigaction(number, &action, nullptr);  // SIGKILL, SIGSTOP and the library's own refuse; fine
        }
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            error = errno;
        } else if (::getppid() != parent) {
            error = ESRCH;
        } else if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            error = errno;
        } else {
            // Everything else closes at the exec; the report pipe stays open until then.
            if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(path, argv, environ);
            error = errno;
        }
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int spawn_error = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    int error = spawn_error;
    if (child > 0) {
        int reported = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &reported, sizeof reported);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof reported)) {
            error = reported;
            ::waitpid(child, nullptr, 0);
        } else {
            pid = child;
        }
    }
    ::close(report[0]);
    return error;
}

// The death signal follows the thread that started a child, not the process, so every child is started
// by this one thread, which lives as long as the process (never joined, never destroyed).
class Launcher {
  public:
    int run(std::function<int()> job) {
        std::packaged_task<int()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                std::thread([this] { loop(); }).detach();
                started_ = true;
            }
            jobs_.push_back(std::move(task));
        }
        ready_.notify_one();
        return result.get();
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            auto task = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<int()>> jobs_;
    bool started_ = false;
};

int on_launcher(std::function<int()> job) {
    static auto* launcher = new Launcher;
    return launcher->run(std::move(job));
}

}  // namespace

std::optional<ProcessEvent> EventStream::next() {
    return next_event(*state_);
}

std::expected<void, std::string> ChildHandle::kill() {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    if (state_->exited) return {};
    if (::syscall(SYS_pidfd_send_signal, state_->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return std::unexpected("arrêt du processus impossible : " + system_text(errno));
    state_->changed.wait(lock, [&] { return state_->exited; });
    return {};
}

std::int64_t ChildHandle::pid() const {
    return state_ ? state_->pid : -1;
}

namespace {

constexpr int lowest_priority = 19;

// Answers whether the thread's value changed: false when it was lowest already or has ended.
std::expected<bool, std::string> lower_thread(pid_t tid) {
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == ESRCH) return false;
    if (errno == 0 && now == lowest_priority) return false;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lowest_priority) == 0) return true;
    if (errno == ESRCH) return false;
    return std::unexpected("baisse de priorité impossible : " + system_text(errno));
}

}  // namespace

std::expected<void, std::string> ChildHandle::lower_priority() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    // Until the reader reaps it under this lock the pid cannot be reused, so it still names our child.
    if (state_->exited) return {};
    // Linux keeps a nice value per thread. The first thread goes first, so that the threads it starts from
    // now on inherit the value; then every thread listed, again until a pass finds nothing left to lower
    // (a thread started meanwhile by another one). A tid of the child that ends between the listing and the
    // call could only name another thread once the system's pid numbers have wrapped around.
    if (auto first = lower_thread(state_->pid); !first) return std::unexpected(first.error());
    const std::filesystem::path tasks = "/proc/" + std::to_string(state_->pid) + "/task";
    for (int pass = 0; pass < 4; ++pass) {
        bool lowered_any = false;
        std::error_code error;
        for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
             it.increment(error)) {
            const pid_t tid = static_cast<pid_t>(std::strtol(it->path().filename().c_str(), nullptr, 10));
            if (tid <= 0) continue;
            auto lowered = lower_thread(tid);
            if (!lowered) return std::unexpected(lowered.error());
            lowered_any = lowered_any || *lowered;
        }
        if (!lowered_any) break;
    }
    return {};
}

std::expected<SpawnedChild, std::string> spawn(const Command& command) {
    if (!may_start_child()) return std::unexpected(std::string(stopping_text));
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    std::vector<std::string> argv_storage;
    argv_storage.reserve(command.args.size() + 1);
    argv_storage.push_back(command.program.string());
    for (const auto& arg : command.args) argv_storage.push_back(argument_bytes(arg));
    std::vector<char*> argv;
    for (auto& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int failed = on_launcher([&] {
        return start_child(argv_storage[0].c_str(), argv.data(), in->read.get(), out->write.get(),
                           err->write.get(), pid);
    });
    if (failed != 0)
        return std::unexpected("impossible de lancer « " + argv_storage[0] + " » : " + system_text(failed));

    auto state = std::make_shared<ChildState>();
    state->pid = pid;
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (state->pidfd < 0) {
        // Without a pidfd we cannot watch it safely; stop it and reap it here.
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("impossible de suivre le processus : " + system_text(error));
    }
    ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    in->read.reset();
    out->write.reset();
    err->write.reset();
    ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err->read.get(), F_SETFL, O_NONBLOCK);

    child_started();
    std::thread(read_until_end, state, std::move(in->write), std::move(out->read), std::move(err->read))
        .detach();
    track_child(state);
    return SpawnedChild{EventStream(state), ChildHandle(state)};
}

}  // namespace zafro::platform
