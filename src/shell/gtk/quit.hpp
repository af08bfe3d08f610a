#pragma once
// How the window ends: a close during an export asks first; SIGTERM, SIGINT, SIGHUP and the X display
// going away (the session's end) take the same orderly way out as a close.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace zafro::shell::gtk {

// A close of `window` (the window manager's button, Alt+F4) while `busy` holds asks quit_question_text
// in a modal dialog titled `title`, which leaves the event loop running: "Quitter" closes the window,
// "Continuer l’exportation" (the default) or closing the dialog keeps it. Otherwise it closes at once.
void ask_before_closing(GtkWindow* window, const std::string& title, std::function<bool()> busy);

// SIGTERM, SIGINT and SIGHUP, through GLib's own handling on the UI loop: `window` is hidden and the event
// loop ends, `status` set to 128 + the signal.
void quit_on_signals(GtkWindow* window, int& status);

// When the X connection breaks (the session ends, the server goes), runs `last` and ends the process with
// status 1; GDK would otherwise end it with nothing cleaned up. Other displays: nothing.
void on_display_lost(std::function<void()> last);

}  // namespace zafro::shell::gtk
