/*
 * Runs a function later on the same thread by pairing it with a zero-delay thread timer, whose id
 * is the key under which the work waits.
 */
#include "shell/webview2/deferred.hpp"

#include <windows.h>

#include <map>
#include <utility>

namespace zafro::shell::webview2 {
namespace {

std::map<UINT_PTR, std::function<void()>>& waiting() {  // UI thread only
    static std::map<UINT_PTR, std::function<void()>> jobs;
    return jobs;
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD) {
    // Thread timers repeat, so this one is stopped before the work can pump messages.
    KillTimer(nullptr, timer);
    auto found = waiting().find(timer);
    if (found == waiting().end()) return;
    auto work = std::move(found->second);
    waiting().erase(found);
    work();
}

}  // namespace

bool run_from_message_loop(std::function<void()> work) {
    const UINT_PTR timer = SetTimer(nullptr, 0, 0, &on_timer);
    if (timer == 0) return false;
    waiting()[timer] = std::move(work);
    return true;
}

}  // namespace zafro::shell::webview2
