#pragma once
// What every way of ending the process runs first: the window closed, a signal, the session ending, the
// command host interrupted.

#include <chrono>

#include "core/conversion_state.hpp"
#include "platform/tasks.hpp"

namespace zafro::app {

// Cancels the export, kills every FFmpeg child (none starts from now on), gives the tasks `limit` to
// end, then removes what they made: the new files in the private folders beside destinations, the journal
// and our temporary folder (chunks, previews, strips, excerpts). A destination is never touched: it is
// either replaced whole before this or not at all.
void stop_and_clean(core::ConversionState* state, platform::TaskRuntime& runtime,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace zafro::app
