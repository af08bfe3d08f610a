/*
 * Decodes each embedded PNG icon with a pixbuf loader and gives the resulting list to GTK, for the
 * given window and as the default.
 */
#include "shell/gtk/icon.hpp"

#include "shell/assets.hpp"

namespace zafro::shell::gtk {

void set_application_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const auto& file : icon_files()) {
        auto bytes = unpack(file);
        if (!bytes) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr) continue;
        const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                                  bytes->size(), nullptr) &&
                          gdk_pixbuf_loader_close(loader, nullptr);
        // The loader owns its pixbuf, so the list takes its own reference before the loader is
        // released.
        if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    // Files that fail to unpack or decode are skipped; with none left, the icons already set stay.
    if (icons == nullptr) return;
    gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace zafro::shell::gtk
