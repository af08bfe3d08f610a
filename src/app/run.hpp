#pragma once

namespace zafro::app {

// Builds the shell (services, setup step, the five commands) and runs it with the built-in configuration
// until the window closes. A start failure ends the process with a fatal error.
void run();

}  // namespace zafro::app
