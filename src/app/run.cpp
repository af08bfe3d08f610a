#include "app/run.hpp"

#include <cstdlib>
#include <iostream>

#include "app/command_table.hpp"
#include "app/conversion_state.hpp"
#include "app/opened_file.hpp"
#include "app/temp_cleanup.hpp"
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
    if (command_line.size() > 1 && command_line[1] == "--automation") command_line.erase(command_line.begin() + 1);
#endif
    return opened_file(command_line);
}

}  // namespace

void run(const std::vector<std::string>& command_line) {
    // Files left by a copy that ended during a conversion; before anything else makes new ones.
    remove_stale_temp_files();

    const auto config = configuration();
    shell::Shell shell;
    shell.install(shell::native_opener())
        .install(std::make_unique<shell::SidecarService>(config.sidecar))
        .install(shell::native_dialogs())
        .open_file(file_to_open(command_line));
    shell.setup([](shell::AppContext& context) { context.state.manage<ConversionState>(); });
    shell.commands([](shell::AppContext& context) {
        // Lives as long as the process: tasks it started may still reply while the window closes.
        auto* table =
            new CommandTable(context.runtime, *context.events, *context.state.get<ConversionState>());
        return shell::CommandHandler{[](std::string_view name) { return CommandTable::knows(name); },
                                     [table](std::string_view name, const nlohmann::json& args, Reply reply) {
                                         table->dispatch(name, args, std::move(reply));
                                     }};
    });

    auto ran = shell.run(config);
    if (!ran) {
        std::cerr << "zafro-gif: error while running the application: " << ran.error() << std::endl;
        shell::end_process(EXIT_FAILURE);
    }
}

}  // namespace zafro::app
