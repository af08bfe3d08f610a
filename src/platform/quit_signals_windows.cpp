#include <windows.h>

#include <atomic>

#include "platform/quit_signals.hpp"

namespace zafro::platform {
namespace {

std::function<void(int)>* first_handler = nullptr;
std::atomic<bool> seen{false};
std::atomic<bool> exit_now{false};

// Called by the system on a thread of its own; ending the process here is what it expects.
BOOL WINAPI on_control(DWORD type) {
    if (exit_now.load() || seen.exchange(true) || first_handler == nullptr)
        ExitProcess(128 + static_cast<UINT>(type));
    (*first_handler)(static_cast<int>(type));
    return TRUE;
}

}  // namespace

void on_quit_signal(std::function<void(int signal)> first) {
    first_handler = new std::function<void(int)>(std::move(first));
    SetConsoleCtrlHandler(on_control, TRUE);
}

void exit_at_next_quit_signal() {
    exit_now = true;
    SetConsoleCtrlHandler(on_control, TRUE);
}

}  // namespace zafro::platform
