#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/quit_signals.hpp"

namespace zafro::platform {
namespace {

constexpr int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t quit_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : quit_signals) sigaddset(&set, number);
    return set;
}

// Only _exit: nothing else is safe in a signal handler.
extern "C" void exit_now(int number) {
    ::_exit(128 + number);
}

}  // namespace

void on_quit_signal(std::function<void(int signal)> first) {
    sigset_t set = quit_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, first = std::move(first)] {
        bool seen = false;
        for (;;) {
            int number = 0;
            if (::sigwait(&set, &number) != 0) continue;
            if (seen) ::_exit(128 + number);
            seen = true;
            std::thread([first, number] { first(number); }).detach();
        }
    }).detach();
}

void exit_at_next_quit_signal() {
    struct sigaction action {};
    action.sa_handler = exit_now;
    sigemptyset(&action.sa_mask);
    for (int number : quit_signals) ::sigaction(number, &action, nullptr);
    // The calling thread may have them blocked (GLib's own handling does not, a sigwait thread does).
    sigset_t set = quit_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zafro::platform
