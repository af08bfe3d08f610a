// The quit signals, each case in a process of its own: the first runs the orderly quit on its own thread,
// a later one (or any once a quit is under way) ends the process at once.

#include "platform/quit_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zafro::platform {
namespace {

// The first signal's quit never finishes here, so only the second can end the process.
[[noreturn]] void signalled(int first, int second) {
    on_quit_signal([](int number) {
        if (::write(STDERR_FILENO, "quitting\n", 9) < 0) std::_Exit(99);
        (void)number;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    ::kill(::getpid(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (second != 0) ::kill(::getpid(), second);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(0);
}

[[noreturn]] void first_only(int number) {
    on_quit_signal([](int seen) { std::_Exit(seen == SIGHUP ? 41 : seen == SIGINT ? 42 : 43); });
    ::kill(::getpid(), number);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(0);
}

[[noreturn]] void during_a_quit(int number) {
    exit_at_next_quit_signal();
    ::kill(::getpid(), number);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(0);
}

TEST(QuitSignals, TheFirstRunsTheQuitALaterOneEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_only(SIGHUP), ::testing::ExitedWithCode(41), "");
    EXPECT_EXIT(first_only(SIGINT), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(first_only(SIGTERM), ::testing::ExitedWithCode(43), "");
    EXPECT_EXIT(signalled(SIGTERM, SIGINT), ::testing::ExitedWithCode(128 + SIGINT), "quitting");
    EXPECT_EXIT(signalled(SIGHUP, SIGTERM), ::testing::ExitedWithCode(128 + SIGTERM), "quitting");
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EXIT(during_a_quit(number), ::testing::ExitedWithCode(128 + number), "");
}

}  // namespace
}  // namespace zafro::platform
