#include "app/quit.hpp"

#include "ffmpeg/export/output_file.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"

namespace zafro::app {

void stop_and_clean(core::ConversionState* state, platform::TaskRuntime& runtime,
                    std::chrono::milliseconds limit) {
    // The cancel first: the export then reads its end as cancelled and never puts its file in place.
    if (state) (void)state->cancel();
    platform::stop_all_children();
    (void)runtime.wait_idle_for(limit);
    (void)platform::wait_for_all_children(std::chrono::seconds(1));
    // Whatever a task still running past the limit left is removed under it; it can no longer commit.
    ffmpeg::discard_pending_outputs();
    platform::remove_private_temp_dir();
}

}  // namespace zafro::app
