#pragma once
// The five commands, registered by name in the table the window's bridge or the command host owns.

#include "core/commands.hpp"
#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "platform/tasks.hpp"

namespace zafro::app {

// Adds probe_video, render_preview_frame, estimate_output_size, export_animation and cancel_conversion to
// `commands`. cancel_conversion replies before its dispatch returns; the others run as tasks of `runtime`
// and reply on its worker thread. `runtime`, `events` and `state` must outlive every task started.
void register_commands(core::CommandRegistry& commands, platform::TaskRuntime& runtime,
                       core::EventEmitter& events, core::ConversionState& state);

}  // namespace zafro::app
