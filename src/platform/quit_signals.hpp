#pragma once
// What ends us from outside: SIGTERM, SIGINT and SIGHUP on POSIX; a console's Ctrl+C, Ctrl+Break, close,
// log-off or shut-down on Windows. Backends: quit_signals_posix.cpp, quit_signals_windows.cpp.

#include <functional>

namespace zafro::platform {

// Runs `first` on a thread of its own at the first of them; `first` must end the process. Any later one
// ends the process at once (exit status 128 + the signal's number). POSIX: blocks them in the calling
// thread, so call it before any other thread starts (they inherit the mask) and wait for them in one
// thread.
void on_quit_signal(std::function<void(int signal)> first);

// From now on any of them ends the process at once, whatever handled them before (a quit under way).
void exit_at_next_quit_signal();

}  // namespace zafro::platform
