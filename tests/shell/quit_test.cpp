// Closing the window: during an export it asks first, in a modal dialog, and only "Quitter" closes it;
// with no export it closes at once.

#include "shell/gtk/quit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "shell/shell.hpp"

namespace zafro::shell::testing {
namespace {

// Closes real GTK windows guarded by the quit question and watches what the main loop makes of it.
// Nothing hands the dialog to the test, so it is looked up among GTK's toplevel windows, with null
// meaning that no question is visible. Each test builds a guarded window, asks it to close, then
// pumps the loop until the dialog or the window's destruction shows.
GtkMessageDialog* shown_question() {
    GtkMessageDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_MESSAGE_DIALOG(item->data);
    // Frees the list's nodes only; the windows still belong to GTK.
    g_list_free(windows);
    return found;
}

// Answers an empty string when the dialog has no such button. The label keeps its mnemonic
// underscore, as in "_Quitter".
std::string button_label(GtkMessageDialog* dialog, GtkResponseType response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// A window as the backend guards it, noting when it is gone.
struct Guarded {
    // The flag is captured by reference, so it must be declared before the guard and outlive it.
    explicit Guarded(const bool& busy) {
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // The handler keeps the address of the member, so the struct must stay where it was built.
        g_signal_connect(window, "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }),
                         &gone);
        gtk::ask_before_closing(window, "ZAFRO GIF", [&busy] { return busy; });
        gtk_widget_show(GTK_WIDGET(window));
    }
    // An accepted quit has already destroyed the window, and destroying it again would touch a
    // dead pointer.
    ~Guarded() {
        if (!gone) gtk_widget_destroy(GTK_WIDGET(window));
    }
    GtkWindow* window;
    bool gone = false;
};

TEST(Quit, ACloseDuringAnExportAsksAndOnlyQuitterCloses) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const bool busy = true;
    struct Case {
        const char* what;
        GtkResponseType answer;
        bool closes;
    };
    // Closing the dialog itself gives a response of its own, which must count as staying.
    for (const Case& c : {Case{"Continuer l’exportation", GTK_RESPONSE_CANCEL, false},
                          Case{"the dialog closed", GTK_RESPONSE_DELETE_EVENT, false},
                          Case{"Quitter", GTK_RESPONSE_ACCEPT, true}}) {
        SCOPED_TRACE(c.what);
        Guarded guarded(busy);
        gtk_window_close(guarded.window);
        GtkMessageDialog* dialog = nullptr;
        // GTK delivers the close request from the main loop, so the dialog cannot exist until the
        // loop has run.
        ASSERT_TRUE(pump_until([&] { return (dialog = shown_question()) != nullptr; }));
        EXPECT_FALSE(guarded.gone);
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_EQ(std::string(text ? text : ""), quit_question_text);
        g_free(text);
        EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "_Quitter");
        EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), "_Continuer l’exportation");
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), guarded.window);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "ZAFRO GIF");

        // A second close while it asks brings the same question forward, no second one.
        gtk_window_close(guarded.window);
        // Gives the second close time to take effect; without it the check would pass before
        // anything happened.
        pump_for(std::chrono::milliseconds(100));
        EXPECT_EQ(shown_question(), dialog);

        gtk_dialog_response(GTK_DIALOG(dialog), c.answer);
        pump_for(std::chrono::milliseconds(100));
        EXPECT_EQ(shown_question(), nullptr);
        EXPECT_EQ(guarded.gone, c.closes);
    }
}

TEST(Quit, ACloseWithNoExportClosesAtOnce) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const bool busy = false;
    Guarded guarded(busy);
    gtk_window_close(guarded.window);
    ASSERT_TRUE(pump_until([&] { return guarded.gone; }));
    EXPECT_EQ(shown_question(), nullptr);
}

}  // namespace
}  // namespace zafro::shell::testing
