/*
 * Starts the services, then hands control to the backend; also holds the two ways of ending the
 * process.
 */
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zafro::shell {

std::expected<void, std::string> Shell::run(const ShellConfig& config) {
    // The first failure stops the loop, so later services are not started and the backend never
    // runs.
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
    // std::_Exit flushes no stream, so buffered output would be lost without these calls.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace zafro::shell
