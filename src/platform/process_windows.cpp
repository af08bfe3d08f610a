// Windows backend: CreateProcessW with no console window, the child's stdout and stderr on overlapped
// named pipes, one reader thread per child that waits on both reads and on the process handle. As on
// Linux, the reader is the only place that observes the end, under the child's lock, so a kill after it
// never reaches a recycled process; the end of the stream follows the process's end even when a
// grandchild still holds the pipes.

#include <windows.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/line_splitter.hpp"
#include "platform/process.hpp"
#include "platform/process_backend.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {

namespace {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

struct Pipe {
    Handle ours;    // our end, not inheritable
    Handle theirs;  // the child's end, inheritable
};

SECURITY_ATTRIBUTES inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// An anonymous pipe cannot be read with a timeout or cancelled cleanly, so the child's output goes into a
// named pipe whose reading end is overlapped. One instance, remote clients refused, a name nobody can guess.
std::expected<Pipe, std::string> make_output_pipe() {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t salt = [] {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ GetTickCount64();
    }();
    const std::wstring name = L"\\\\.\\pipe\\zafro-gif-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(salt);
    Handle ours(CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, 0, 65536, 0, nullptr));
    if (!ours) return std::unexpected("création d'un tube impossible : " + system_text(GetLastError()));
    auto attributes = inheritable();
    Handle theirs(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirs) return std::unexpected("création d'un tube impossible : " + system_text(GetLastError()));
    return Pipe{std::move(ours), std::move(theirs)};
}

std::expected<Pipe, std::string> make_input_pipe() {
    HANDLE read = nullptr, write = nullptr;
    auto attributes = inheritable();
    if (!CreatePipe(&read, &write, &attributes, 0))
        return std::unexpected("création d'un tube impossible : " + system_text(GetLastError()));
    Pipe pipe{Handle(write), Handle(read)};
    SetHandleInformation(pipe.ours.get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// One argument as CommandLineToArgvW and the C runtime read it back: backslashes are literal except
// before a quote, where each one is doubled and the quote escaped.
void append_quoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote must not be escaped by trailing backslashes.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program name follows its own rule (no escapes; quotes only delimit), and a path cannot hold a quote.
std::wstring windows_command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        append_quoted(line, wide_from_utf8(arg));
    }
    return line;
}

}  // namespace

class ChildState : public ChildEvents {
  public:
    DWORD pid = 0;

    // Guarded by `mutex`.
    bool killed = false;
    Handle process;  // closed by the reader only after `exited` is set
};

namespace {

void push(ChildState& state, ProcessEvent event) {
    push_event(state, std::move(event));
}

struct Stream {
    Handle pipe;
    ProcessEvent::Kind kind;
    Handle event;  // manual reset, signalled when the pending read completes
    OVERLAPPED overlapped{};
    std::array<char, 16384> buffer{};
    LineSplitter lines;
    bool pending = false;
    bool open = true;
};

void deliver(ChildState& state, Stream& stream, DWORD got) {
    for (auto& line : stream.lines.feed(std::string_view(stream.buffer.data(), got)))
        push(state, {stream.kind, std::move(line), std::nullopt});
}

// Any end of the pipe, a read error included, ends the stream: what was read so far stays.
void close_stream(ChildState& state, Stream& stream) {
    if (auto rest = stream.lines.finish(); !rest.empty())
        push(state, {stream.kind, std::move(rest), std::nullopt});
    stream.open = false;
    stream.pending = false;
    stream.pipe.reset();
}

void start_read(ChildState& state, Stream& stream, DWORD size) {
    stream.overlapped = OVERLAPPED{};
    stream.overlapped.hEvent = stream.event.get();
    ResetEvent(stream.event.get());
    if (ReadFile(stream.pipe.get(), stream.buffer.data(), size, nullptr, &stream.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        stream.pending = true;  // a read that completed at once is collected through its event as well
        return;
    }
    close_stream(state, stream);
}

// Collects a pending read; `wait` blocks until it completes. Returns false while it is still running.
bool finish_read(ChildState& state, Stream& stream, bool wait) {
    DWORD got = 0;
    if (GetOverlappedResult(stream.pipe.get(), &stream.overlapped, &got, wait ? TRUE : FALSE)) {
        stream.pending = false;
        deliver(state, stream, got);
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return false;
    stream.pending = false;
    if (error == ERROR_MORE_DATA) {
        deliver(state, stream, got);
        return true;
    }
    if (error == ERROR_OPERATION_ABORTED) return true;  // cancelled by us; the stream stays usable
    close_stream(state, stream);
    return true;
}

// After the process ended: everything it wrote is in the pipe now. Takes what is there and no more, so a
// grandchild that keeps the pipe open cannot hold back the end.
void drain(ChildState& state, Stream& stream) {
    if (!stream.open) return;
    if (stream.pending) {
        CancelIoEx(stream.pipe.get(), &stream.overlapped);
        finish_read(state, stream, true);
    }
    while (stream.open) {
        DWORD available = 0;
        if (!PeekNamedPipe(stream.pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
            close_stream(state, stream);
            return;
        }
        if (available == 0) break;
        start_read(state, stream, std::min<DWORD>(available, static_cast<DWORD>(stream.buffer.size())));
        if (stream.pending) finish_read(state, stream, true);
    }
    if (stream.open) close_stream(state, stream);
}

void read_until_end(std::shared_ptr<ChildState> state, Handle stdin_write, Handle out, Handle err) {
    std::array<Stream, 2> streams;
    streams[0].pipe = std::move(out);
    streams[0].kind = ProcessEvent::Kind::stdout_line;
    streams[1].pipe = std::move(err);
    streams[1].kind = ProcessEvent::Kind::stderr_line;
    for (auto& stream : streams) {
        stream.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!stream.event) {
            close_stream(*state, stream);
            continue;
        }
        // The child may have connected already; either way the pipe is ready to read.
        start_read(*state, stream, static_cast<DWORD>(stream.buffer.size()));
    }
    const HANDLE process = state->process.get();  // stays open until this thread closes it below
    for (;;) {
        std::array<HANDLE, 3> waited{};
        DWORD count = 0;
        for (auto& stream : streams)
            if (stream.open && stream.pending) waited[count++] = stream.event.get();
        waited[count++] = process;
        const DWORD woke = WaitForMultipleObjects(count, waited.data(), FALSE, INFINITE);
        if (woke == WAIT_FAILED) {
            // Not expected with valid handles; back off rather than spin.
            Sleep(10);
            continue;
        }
        for (auto& stream : streams) {
            if (stream.open && stream.pending && finish_read(*state, stream, false) && stream.open)
                start_read(*state, stream, static_cast<DWORD>(stream.buffer.size()));
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
    }
    for (auto& stream : streams) drain(*state, stream);
    stdin_write.reset();
    {
        std::lock_guard lock(state->mutex);
        std::optional<std::int32_t> code;
        DWORD raw = 0;
        // Our own kill leaves no exit code, like a signal on Linux.
        if (!state->killed && GetExitCodeProcess(process, &raw)) code = static_cast<std::int32_t>(raw);
        state->exited = true;
        state->process.reset();
        state->events.push_back({ProcessEvent::Kind::terminated, {}, code});
        state->stream_ended = true;
        state->changed.notify_all();
    }
    for (auto& stream : streams) stream.pipe.reset();
    child_finished();
}

// Only the three standard handles reach the child, so children started at the same time from other
// threads never inherit each other's pipes.
class InheritedHandles {
  public:
    std::expected<void, std::string> init(std::array<HANDLE, 3> handles) {
        handles_ = handles;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return std::unexpected("préparation du processus impossible : " + system_text(GetLastError()));
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       sizeof(HANDLE) * handles_.size(), nullptr, nullptr))
            return std::unexpected("préparation du processus impossible : " + system_text(GetLastError()));
        return {};
    }
    ~InheritedHandles() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::array<HANDLE, 3> handles_{};
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::optional<ProcessEvent> EventStream::next() {
    return next_event(*state_);
}

std::expected<void, std::string> ChildHandle::kill() {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    if (state_->exited) return {};
    if (TerminateProcess(state_->process.get(), 1)) {
        state_->killed = true;
    } else {
        const DWORD error = GetLastError();
        // Denied also means it has just ended on its own; the reader reports its real code.
        if (WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0)
            return std::unexpected("arrêt du processus impossible : " + system_text(error));
    }
    state_->changed.wait(lock, [&] { return state_->exited; });
    return {};
}

std::int64_t ChildHandle::pid() const {
    return state_ ? static_cast<std::int64_t>(state_->pid) : -1;
}

std::expected<void, std::string> ChildHandle::lower_priority() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    // The handle stays open until the reader has seen the end, so it still names our child.
    if (state_->exited) return {};
    if (!SetPriorityClass(state_->process.get(), IDLE_PRIORITY_CLASS)) {
        const DWORD error = GetLastError();
        // Denied also means it has just ended on its own.
        if (WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0) return {};
        return std::unexpected("baisse de priorité impossible : " + system_text(error));
    }
    return {};
}

namespace {

// Every child joins this job; its only handle closes when our process ends, however it ends, and the
// system then kills what is still in the job.
HANDLE children_job() {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created)
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        return created;
    }();
    return job;
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn(const Command& command) {
    std::filesystem::path program = command.program;
    // As Windows itself does for a program named without extension.
    if (!program.has_extension()) program += L".exe";
    const std::string shown = utf8_from_wide(program.native());
    if (!may_start_child()) return std::unexpected(std::string(stopping_text));

    auto in = make_input_pipe();
    if (!in) return std::unexpected(in.error());
    auto out = make_output_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_output_pipe();
    if (!err) return std::unexpected(err.error());

    InheritedHandles inherited;
    if (auto ready = inherited.init({in->theirs.get(), out->theirs.get(), err->theirs.get()}); !ready)
        return std::unexpected(ready.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in->theirs.get();
    startup.StartupInfo.hStdOutput = out->theirs.get();
    startup.StartupInfo.hStdError = err->theirs.get();
    startup.lpAttributeList = inherited.get();

    std::wstring line = windows_command_line(program.native(), command.args);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                        &startup.StartupInfo, &info))
        return std::unexpected("impossible de lancer « " + shown + " » : " + system_text(GetLastError()));
    // Joined before its first instruction, so nothing it starts escapes the job. A system that refuses
    // the job (no nested jobs) still runs the child.
    if (HANDLE job = children_job()) AssignProcessToJobObject(job, info.hProcess);
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return std::unexpected("impossible de lancer « " + shown + " » : " + system_text(error));
    }
    CloseHandle(info.hThread);

    auto state = std::make_shared<ChildState>();
    state->pid = info.dwProcessId;
    state->process = Handle(info.hProcess);
    in->theirs.reset();
    out->theirs.reset();
    err->theirs.reset();

    child_started();
    try {
        std::thread(read_until_end, state, std::move(in->ours), std::move(out->ours), std::move(err->ours))
            .detach();
    } catch (const std::system_error& error) {
        // Without a reader nobody would ever observe its end; stop it here.
        TerminateProcess(state->process.get(), 1);
        WaitForSingleObject(state->process.get(), INFINITE);
        child_finished();
        return std::unexpected(std::string("impossible de suivre le processus : ") + error.what());
    }
    track_child(state);
    return SpawnedChild{EventStream(state), ChildHandle(state)};
}

}  // namespace zafro::platform
