/*
 * Starts the services in order and enters the backend only if they all started. Both other ways
 * out, a failed setup and a quit, finish in end_process().
 */
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/quit_signals.hpp"

namespace zafro::shell {

std::expected<void, std::string> Shell::run(const ShellConfig& config) {
    for (const auto& service : parts_.services) {
        auto started = service->start();
        if (!started)
            return std::unexpected("service « " + std::string(service->name()) + " » : " + started.error());
    }
    return backend::run(parts_, config);
}

void fatal_setup_error(std::string_view description) {
    std::cerr << "zafro-gif: setting up the application failed: " << description << std::endl;
    end_process(EXIT_FAILURE);
}

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    // std::_Exit() need not flush anything; a null stream makes fflush() write out all open C
    // output streams.
    std::fflush(nullptr);
    std::_Exit(status);
}

void quit_process(const ShellParts& parts, AppContext& context, int status) {
    platform::exit_at_next_quit_signal();
    if (parts.quit) parts.quit(context);
    end_process(status);
}

}  // namespace zafro::shell
