#pragma once

namespace zafro::app {

// Removes "zafro-gif-<pid>-…" files of processes that no longer run; a running copy's files stay.
void remove_stale_temp_files();

}  // namespace zafro::app
