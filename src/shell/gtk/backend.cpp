#include <gtk/gtk.h>

#include "shell/gtk/application.hpp"
#include "shell/gtk/quit.hpp"
#include "shell/shell.hpp"

namespace zafro::shell::backend {

std::expected<void, std::string> run(ShellParts& parts, const ShellConfig& config) {
    // No arguments: GTK reads its own environment (DISPLAY, GDK_BACKEND), nothing of ours.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    auto app = gtk::Application::create(parts, config);
    if (!app) fatal_setup_error(app.error());
    AppContext& context = (*app)->context();
    int status = 0;
    gtk::ask_before_closing((*app)->window(), config.identity.product_name,
                            [&parts, &context] { return parts.exporting && parts.exporting(context); });
    gtk::quit_on_signals((*app)->window(), status);
    gtk::on_display_lost([&parts, &context] {
        if (parts.quit) parts.quit(context);
    });
    gtk_main();
    // The window is gone or hidden; the clean-up is bounded, so a stuck task cannot hold the exit back.
    quit_process(parts, context, status);
}

}  // namespace zafro::shell::backend
