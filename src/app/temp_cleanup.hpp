#pragma once

namespace zafro::app {

// Removes "zafro-gif-<pid>-…" files of processes that no longer run, and the temporary destination files
// their export journals list; a running copy's files stay.
void remove_stale_temp_files();

}  // namespace zafro::app
