// Another program on the desktop, as a file manager or a chat would be, for the file-transfer tests.
//   shell_transfer_peer clipboard      prints the clipboard's targets, then each file target's contents and
//                                      each image target's bytes in hexadecimal
//   shell_transfer_peer drop X Y       a window at X, Y that takes a dropped URI list and prints it
// Each line of output is "NAME<TAB>VALUE" with C escapes; "ready" once the drop window is mapped.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void print(const char* name, const guchar* data, gint length) {
    std::string text;
    for (gint i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else
            text += c;
    }
    std::printf("%s\t%s\n", name, text.c_str());
    std::fflush(stdout);
}

int read_clipboard() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return 1;
    for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(targets[i]);
        std::printf("target\t%s\n", name);
        g_free(name);
    }
    g_free(targets);
    for (const char* name :
         {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING", "image/gif", "image/png"}) {
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(name, FALSE));
        if (data == nullptr) continue;
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
        // A picture's bytes in hexadecimal: they are no text.
        if (std::string_view(name).starts_with("image/")) {
            std::string hex;
            for (gint i = 0; i < length; ++i) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
                hex += pair;
            }
            std::printf("%s\t%s\n", name, hex.c_str());
        } else {
            print(name, bytes, length);
        }
        gtk_selection_data_free(data);
    }
    return 0;
}

int drop_target(int x, int y) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop target");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer) {
                         gint length = 0;
                         const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
                         print("dropped", bytes, length);
                         gtk_main_quit();
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "clipboard") return read_clipboard();
    if (mode == "drop" && argc == 4) return drop_target(std::atoi(argv[2]), std::atoi(argv[3]));
    return 2;
}
