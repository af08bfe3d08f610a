/*
 * Assembles what the shell needs to run the program: an ordered list of services and a set of
 * callbacks. The callbacks capture nothing and meet through the one ConversionState kept in the
 * context, which setup creates and the other three look up. Setup therefore has to run before the
 * commands are registered.
 */
#include "app/application.hpp"

#include <utility>

#include "app/command_table.hpp"
#include "app/quit.hpp"
#include "core/conversion_state.hpp"
#include "shell/preferences.hpp"

namespace zafro::app {

std::vector<std::unique_ptr<shell::Service>> product_services(const shell::ShellConfig& config) {
    std::vector<std::unique_ptr<shell::Service>> services;
    services.push_back(shell::native_opener());
    services.push_back(std::make_unique<shell::SidecarService>(config.sidecar));
    services.push_back(shell::native_dialogs());
    services.push_back(shell::native_file_transfer());
    // Preferences may be absent; a null pointer is dropped here and not handed to the shell as a
    // service.
    if (auto preferences = shell::user_preferences()) services.push_back(std::move(preferences));
    return services;
}

shell::ShellParts application_parts(std::vector<std::unique_ptr<shell::Service>> services,
                                    std::optional<std::string> opened_file) {
    shell::ShellParts parts;
    parts.services = std::move(services);
    parts.opened_file = std::move(opened_file);
    parts.setup = [](shell::AppContext& context) { context.state.manage<core::ConversionState>(); };
    parts.quit = [](shell::AppContext& context) {
        // The lookup may give null, which stop_and_clean accepts: it then skips the cancel and
        // still does the rest.
        stop_and_clean(context.state.get<core::ConversionState>(), context.runtime);
    };
    parts.exporting = [](shell::AppContext& context) {
        const auto* state = context.state.get<core::ConversionState>();
        return state != nullptr && state->claimed();
    };
    // Unlike the two callbacks above, this one dereferences the state unchecked.
    parts.commands = [](shell::AppContext& context, core::CommandRegistry& commands) {
        // The context lives as long as the process: tasks may still reply while the window closes.
        register_commands(commands, context.runtime, *context.events,
                          *context.state.get<core::ConversionState>());
    };
    return parts;
}

}  // namespace zafro::app
