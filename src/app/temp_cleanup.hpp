#pragma once

namespace zafro::app {

// Removes the private temporary folders ("zafro-gif-<pid>-XXXXXX") and the older flat "zafro-gif-<pid>-<n>…"
// files of processes that no longer run, and the private folders beside destinations their export journals
// list. Only the user's own entries are touched: a running copy's (by pid or by the lock on its folder), a
// link, another user's and anything not named as ours stay.
void remove_stale_temp_files();

}  // namespace zafro::app
