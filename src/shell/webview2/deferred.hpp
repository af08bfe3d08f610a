#pragma once
// Work run from the UI thread's message loop instead of inside the web view's handler that asked for it:
// dialogs, Explorer's calls and a drag run modal loops of their own, and the web view does not support
// re-entrancy in its handlers. A thread timer needs no window.

#include <functional>

namespace zafro::shell::webview2 {

// UI thread only. False, with the system's last error set, when no timer could be made: the work was not
// taken, and the caller decides whether to run it at once.
bool run_from_message_loop(std::function<void()> work);

}  // namespace zafro::shell::webview2
