// The finished file on the clipboard as file managers copy a file (GNOME's copied-files target, a URI list,
// and the path as text) and as the image itself (image/gif or image/png, the file's bytes), so a chat or a
// document pastes the animation.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "shell/services.hpp"

namespace zafro::shell::gtk {
namespace {

enum Target : guint { gnome_copied_files, uri_list, plain_text, image };

struct OfferedFile {
    std::string shown;  // UTF-8 for the text target: bytes that are not become U+FFFD
    std::string uri;
    std::string path;
    const char* image_type = nullptr;  // the MIME type of the file's own bytes, when it is a GIF or a PNG
};

// Read from the file's first bytes, not its name: an APNG is a PNG whatever it is called.
const char* image_type_of(const std::string& path) {
    char head[8] = {};
    FILE* file = g_fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const std::string_view bytes(head, got);
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    return nullptr;
}

std::expected<OfferedFile, std::string> offered(const std::string& text) {
    const std::string path = platform::path_from_text(text).native();
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
        return std::unexpected(std::string("Fichier introuvable : ") + text);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected(std::string("Chemin inutilisable : ") + text);
    gchar* shown = g_filename_display_name(path.c_str());
    OfferedFile file{shown, uri, path, image_type_of(path)};
    g_free(shown);
    g_free(uri);
    return file;
}

GtkTargetList* clipboard_targets(const OfferedFile& file) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // First, so an application that takes pictures pastes the animation rather than a file name.
    if (file.image_type) gtk_target_list_add(list, gdk_atom_intern_static_string(file.image_type), 0, image);
    // Nautilus, Nemo and Caja paste a file from this one; the others read the URI list.
    gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                        gnome_copied_files);
    gtk_target_list_add_uri_targets(list, uri_list);
    gtk_target_list_add_text_targets(list, plain_text);
    return list;
}

void give(GtkSelectionData* data, guint info, const OfferedFile& file) {
    switch (info) {
        case image: {
            // Read when pasted, so the clipboard holds no copy of a heavy file in our memory.
            gchar* bytes = nullptr;
            gsize length = 0;
            if (!g_file_get_contents(file.path.c_str(), &bytes, &length, nullptr)) break;
            if (length > static_cast<gsize>(G_MAXINT)) {
                g_free(bytes);
                break;
            }
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(bytes), static_cast<gint>(length));
            g_free(bytes);
            break;
        }
        case gnome_copied_files: {
            const std::string text = "copy\n" + file.uri;
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(text.data()),
                                   static_cast<gint>(text.size()));
            break;
        }
        case uri_list: {
            std::string uri = file.uri;
            gchar* uris[] = {uri.data(), nullptr};
            gtk_selection_data_set_uris(data, uris);
            break;
        }
        default:
            gtk_selection_data_set_text(data, file.shown.c_str(), -1);
    }
}

class Transfer final : public FileTransferService {
  public:
    void copy_file(const std::string& path, Done done) override {
        auto file = offered(path);
        if (!file) return done(std::unexpected(file.error()));
        GtkTargetList* list = clipboard_targets(*file);
        gint count = 0;
        GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        auto owned = std::make_unique<OfferedFile>(std::move(*file));
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Our process owns the clipboard from now on and answers each paste from `owned`.
        const gboolean set = gtk_clipboard_set_with_data(
            clipboard, table, static_cast<guint>(count),
            +[](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
                give(data, info, *static_cast<OfferedFile*>(owner));
            },
            +[](GtkClipboard*, gpointer owner) { delete static_cast<OfferedFile*>(owner); }, owned.get());
        if (!set) {
            gtk_target_table_free(table, count);
            return done(std::unexpected(std::string("Le presse-papiers est indisponible.")));
        }
        owned.release();
        // A clipboard manager may keep it once we have quit.
        gtk_clipboard_set_can_store(clipboard, table, count);
        gtk_target_table_free(table, count);
        done({});
    }
};

}  // namespace
}  // namespace zafro::shell::gtk

namespace zafro::shell {
std::unique_ptr<FileTransferService> native_file_transfer() {
    return std::make_unique<gtk::Transfer>();
}
}  // namespace zafro::shell
