/*
 * Covers the ways the program is told to end. A close request goes to on_close, which lets GTK
 * destroy the window when nothing is busy and otherwise shows a dialog, whose answer on_answer may
 * turn into that same destruction. A signal records an exit status and stops the main loop. A lost
 * X connection does not return to the loop: the handler runs the registered step and ends the
 * process.
 */
#include "shell/gtk/quit.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "shell/shell.hpp"

namespace zafro::shell::gtk {
namespace {

struct CloseGuard {
    GtkWindow* window;
    std::string title;
    std::function<bool()> busy;
    GtkWidget* dialog = nullptr;  // the question while it is shown
};

// Any response but ACCEPT keeps the window, Escape or the dialog's own close included. The guard
// is not touched once the window is destroyed, since that disconnects on_close and frees it.
void on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* guard = static_cast<CloseGuard*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    guard->dialog = nullptr;
    // The window's own "destroy" ends the event loop.
    if (response == GTK_RESPONSE_ACCEPT) gtk_widget_destroy(GTK_WIDGET(guard->window));
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
    auto* guard = static_cast<CloseGuard*>(data);
    // A second close brings the open question forward instead of stacking another. TRUE stops
    // GTK's default handler, which would destroy the window.
    if (guard->dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(guard->dialog));
        return TRUE;
    }
    if (!guard->busy()) return FALSE;
    const std::string question(quit_question_text);
    GtkWidget* dialog = gtk_message_dialog_new(
        guard->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    const std::string keep = "_" + std::string(keep_exporting_text);
    const std::string quit = "_" + std::string(quit_answer_text);
    gtk_dialog_add_button(GTK_DIALOG(dialog), keep.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), quit.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter must not throw an export away.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), guard->title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_answer), guard);
    guard->dialog = dialog;
    gtk_widget_show_all(dialog);
    return TRUE;
}

struct SignalQuit {
    GtkWindow* window;
    int* status;
    int number;
};

gboolean on_signal(gpointer data) {
    // SIGTERM is 15, so the status becomes 143.
    const auto* quit = static_cast<SignalQuit*>(data);
    *quit->status = 128 + quit->number;
    gtk_widget_hide(GTK_WIDGET(quit->window));
    // Once the loop stops nothing else would send the hide request to the display soon.
    gdk_display_flush(gdk_display_get_default());
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

std::function<void()>* last_step = nullptr;

// Xlib ends the process itself if this returns. Should the last step touch the display and fail
// again, `once` sends the nested call straight to _exit, which runs no exit handlers.
int on_io_error(Display*) {
    static bool once = false;
    if (!once && last_step != nullptr) {
        once = true;
        (*last_step)();
    }
    ::_exit(1);
}

}  // namespace

void ask_before_closing(GtkWindow* window, const std::string& title, std::function<bool()> busy) {
    auto* guard = new CloseGuard{window, title, std::move(busy)};
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(on_close), guard,
        [](gpointer data, GClosure*) { delete static_cast<CloseGuard*>(data); }, GConnectFlags(0));
}

// `status` is kept by address, so it must outlive the main loop.
void quit_on_signals(GtkWindow* window, int& status) {
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add_full(G_PRIORITY_HIGH, number, on_signal, new SignalQuit{window, &status, number},
                               [](gpointer data) { delete static_cast<SignalQuit*>(data); });
}

void on_display_lost(std::function<void()> last) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    last_step = new std::function<void()>(std::move(last));
    XSetIOErrorHandler(on_io_error);
}

}  // namespace zafro::shell::gtk
