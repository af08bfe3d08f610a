#include "app/run.hpp"

#include <cstdlib>
#include <iostream>

#include "app/application.hpp"
#include "app/temp_cleanup.hpp"
#include "core/opened_file.hpp"
#include "platform/memory.hpp"
#include "shell/shell.hpp"

namespace zafro::app {
namespace {

shell::ShellConfig configuration() {
    auto config = shell::builtin_config();
#ifdef ZAFRO_AUTOMATION
    // The test build driven by WebKitWebDriver; the product is compiled without it.
    config.automation = true;
#endif
    return config;
}

std::optional<std::string> file_to_open(std::vector<std::string> command_line) {
#ifdef ZAFRO_AUTOMATION
    // WebKitWebDriver starts the browser it drives with this flag before the session's own arguments.
    if (command_line.size() > 1 && command_line[1] == "--automation")
        command_line.erase(command_line.begin() + 1);
#endif
    return core::opened_file(command_line);
}

}  // namespace

void run(const std::vector<std::string>& command_line) {
    platform::return_large_blocks_to_system();
    // Files left by a copy that ended during a conversion; before anything else makes new ones.
    remove_stale_temp_files();

    const auto config = configuration();
    shell::Shell shell(application_parts(product_services(config), file_to_open(command_line)));
    auto ran = shell.run(config);
    if (!ran) {
        std::cerr << "zafro-gif: error while running the application: " << ran.error() << std::endl;
        shell::end_process(EXIT_FAILURE);
    }
}

}  // namespace zafro::app
