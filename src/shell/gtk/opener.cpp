/*
 * Shows a file in the desktop's file manager through a chain of asynchronous steps on the GLib
 * main loop. A request first gets the session bus, then calls ShowItems over D-Bus; if either step
 * fails, it falls back to opening the containing folder with the default handler. One
 * heap-allocated request travels through the chain as the callbacks' user data, and the step that
 * ends the chain frees it and reports the outcome.
 */
#include <gio/gio.h>

#include <string>

#include "platform/paths.hpp"
#include "shell/services.hpp"

namespace zafro::shell::gtk {
namespace {

// Owned by whichever step is pending: each callback either passes the pointer on or deletes it,
// and must not touch it after passing it on.
struct Reveal {
    std::string path;
    Done done;
};

// Our French text, then the system's own reason when it gave one.
std::string failure_text(const char* ours, GError* error) {
    // Takes ownership of `error`, which may be null, and frees it. "Dossier invalide" with the
    // reason "X" gives "Dossier invalide : X."; without a reason it gives "Dossier invalide."
    std::string text = ours;
    if (error && error->message && *error->message) text += std::string(" : ") + error->message;
    text += '.';
    g_clear_error(&error);
    return text;
}

// When no file manager answers on the bus, open the folder itself with the desktop's handler.
void open_folder(Reveal* reveal) {
    gchar* folder = g_path_get_dirname(reveal->path.c_str());
    if (!g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        g_free(folder);
        // The callback is moved out first, so the request is already freed when it runs, whatever
        // it does.
        auto done = std::move(reveal->done);
        delete reveal;
        return done(std::unexpected(std::string("Dossier introuvable.")));
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder, nullptr, &error);
    g_free(folder);
    if (uri == nullptr) {
        auto done = std::move(reveal->done);
        delete reveal;
        return done(std::unexpected(failure_text("Dossier invalide", error)));
    }
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* reveal = static_cast<Reveal*>(data);
            GError* error = nullptr;
            const gboolean launched = g_app_info_launch_default_for_uri_finish(result, &error);
            auto done = std::move(reveal->done);
            delete reveal;
            if (!launched)
                return done(std::unexpected(failure_text("Ouverture du dossier impossible", error)));
            done({});
        },
        reveal);
    g_free(uri);
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (answer == nullptr) {
        // The D-Bus error is dropped: the caller hears only how the folder fallback ends.
        g_clear_error(&error);
        return open_folder(reveal);
    }
    g_variant_unref(answer);
    auto done = std::move(reveal->done);
    delete reveal;
    done({});
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // A missing bus and a path with no URI form both lead to the fallback, which needs only the
    // parent folder.
    gchar* uri = bus ? g_filename_to_uri(reveal->path.c_str(), nullptr, nullptr) : nullptr;
    g_clear_error(&error);
    if (bus == nullptr || uri == nullptr) {
        g_free(uri);
        if (bus) g_object_unref(bus);
        return open_folder(reveal);
    }
    const gchar* items[] = {uri, nullptr};
    // The call waits at most 10000 ms; a timeout reaches on_shown as an error and so opens the
    // folder. The pending call holds its own reference to the bus, and the variant its own copy of
    // the URI, so both are released below.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_shown, reveal);
    g_free(uri);
    g_object_unref(bus);
}

class Opener final : public OpenerService {
  public:
    void reveal(const std::string& text, Done done) override {
        const std::string path = platform::path_from_text(text).native();
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            return done(std::unexpected(std::string("Fichier introuvable : ") + text));
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{path, std::move(done)});
    }
};

}  // namespace

}  // namespace zafro::shell::gtk

namespace zafro::shell {
std::unique_ptr<OpenerService> native_opener() {
    return std::make_unique<gtk::Opener>();
}
}  // namespace zafro::shell
