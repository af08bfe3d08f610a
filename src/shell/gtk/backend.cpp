#include <gtk/gtk.h>

#include "shell/gtk/application.hpp"
#include "shell/shell.hpp"

namespace zafro::shell::backend {

std::expected<void, std::string> run(ShellParts& parts, const ShellConfig& config) {
    // No arguments: GTK reads its own environment (DISPLAY, GDK_BACKEND), nothing of ours.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    auto app = gtk::Application::create(parts, config);
    if (!app) fatal_setup_error(app.error());
    gtk_main();
    // The window is gone; a task still running (an export) must not hold the exit back.
    end_process(0);
}

}  // namespace zafro::shell::backend
