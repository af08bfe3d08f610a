#pragma once
// Child processes: start a program with an argument vector (no shell, no quoting), stdin a pipe that is
// never written, stdout and stderr captured. Backends: process_linux.cpp (pidfd), process_windows.cpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::platform {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;  // text, one item per argument; paths as path_text gives them
};

struct ProcessOutput {
    std::optional<std::int32_t> exit_code;  // absent when the process ended without one (a signal)
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct ProcessEvent {
    enum class Kind { stdout_line, stderr_line, terminated };
    Kind kind;
    std::string data;                       // the line with its own ending
    std::optional<std::int32_t> exit_code;  // for terminated
};

class ChildState;  // backend-owned; shared by the handle, the stream and the backend's threads

// Events of one child in order: lines of both pipes, then terminated once the process has ended and both
// pipes are drained. next() blocks; it answers nullopt at the end of the stream.
// Thread-safe: one consumer at a time.
class EventStream {
  public:
    explicit EventStream(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
    std::optional<ProcessEvent> next();

  private:
    std::shared_ptr<ChildState> state_;
};

// Kill handle of a running child. Dropping or releasing it never stops the process.
// Thread-safe: kill() may race with the stream's reader; the process is reaped exactly once.
class ChildHandle {
  public:
    explicit ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
    // Terminates the process and returns once it has ended; a no-op when it has ended already.
    std::expected<void, std::string> kill();
    // Moves the process to the lowest CPU priority (Linux: nice 19 on each of its threads; Windows: the
    // idle priority class); a no-op once it has ended. Errors: the system's text.
    std::expected<void, std::string> lower_priority() const;
    void release() { state_.reset(); }
    std::int64_t pid() const;

  private:
    std::shared_ptr<ChildState> state_;
};

struct SpawnedChild {
    EventStream events;
    ChildHandle handle;
};

// What a child sees of an argument's text: on POSIX the bytes it names (text_bytes, so a path's own bytes),
// on Windows the same UTF-8 (the child's runtime turns its UTF-16 command line back into it).
std::string argument_bytes(std::string_view text);

// Errors: the text of a failure to start (program missing, not executable, out of resources).
std::expected<SpawnedChild, std::string> spawn(const Command& command);

// Runs to the end, both streams collected byte for byte; `started`, when given, sees the child's handle
// once it runs. Errors: those of spawn().
std::expected<ProcessOutput, std::string> run_to_end(
    const Command& command, const std::function<void(const ChildHandle&)>& started = {});

// Blocks until every child this process started has been reaped (for tools that must leave nothing behind).
void wait_for_all_children();
// The same, for at most `limit`; true when none is left.
bool wait_for_all_children(std::chrono::milliseconds limit);

// For a quit: from now on spawn() refuses (stopping_text), and every child still running is killed;
// returns once each has ended. A child whose start was under way is killed as soon as it runs.
void stop_all_children();
inline constexpr std::string_view stopping_text = "l'application se ferme";

}  // namespace zafro::platform
