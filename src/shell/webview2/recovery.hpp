#pragma once
// What the window does when one of the web view's processes fails: the decision per kind of failure, the
// count that stops a page failing on every load, and the question for a page that no longer answers.

#include <cstdint>
#include <deque>

#include "shell/webview2/sdk.hpp"

namespace zafro::shell::webview2 {

enum class Recovery {
    none,      // the runtime recovers by itself (GPU, utility and frame processes)
    reload,    // the page's renderer ended: load the page again in the same web view
    ask,       // the page no longer answers: wait or reload, as the user says
    recreate,  // the browser process ended: the controller is gone, a new environment and web view
};

Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// Counts the failures that needed a reload or a new web view; too many in a short time means the page
// fails on every load, and trying again would never end.
class FailureCount {
  public:
    static constexpr int limit = 3;
    static constexpr std::uint64_t window_ms = 60'000;
    // Notes a failure at `now_ms` (a monotonic clock); true when it is one too many.
    bool one_too_many(std::uint64_t now_ms);

  private:
    std::deque<std::uint64_t> times_;
};

// The code the window's failure callback gets once the web view failed too often.
inline constexpr HRESULT repeated_failures_code = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2A01);

// Asks, owned by `owner`, whether to reload a page that no longer answers (true) or wait (false).
bool ask_reload_hung_page(HWND owner);

}  // namespace zafro::shell::webview2
