#pragma once

namespace zafro::app {

// Removes the private temporary folders ("zafro-gif-<pid>-XXXXXX") and the older flat "zafro-gif-<pid>-<n>…"
// files of processes that no longer run, and the temporary destination files their export journals list;
// a running copy's stay, and a link is never followed.
void remove_stale_temp_files();

}  // namespace zafro::app
