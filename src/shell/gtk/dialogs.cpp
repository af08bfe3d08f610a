/*
 * Shows GTK's native open and save choosers without blocking the caller. Each request builds a
 * dialog, moves the caller's callback into a heap-allocated Pending and returns as soon as the
 * dialog is shown. Ownership of that Pending passes through the signal's user data to the response
 * handler, which deletes it and then calls back with the chosen path, or with an empty optional
 * when there is none.
 */
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/paths.hpp"
#include "shell/services.hpp"

namespace zafro::shell::gtk {
namespace {

// "gif" -> "*.[gG][iI][fF]": GTK's patterns are case-sensitive, file names on disk are not always lower case.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    // Only ASCII letters get both cases; bytes of a multi-byte UTF-8 character are copied
    // unchanged. "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += char(g_ascii_tolower(c));
            pattern += char(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A wildcard alone in brackets matches just itself, so "a*" matches a literal star and
            // not any ending.
            pattern += '[';
            pattern += char(c);
            pattern += ']';
        } else {
            pattern += char(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* native = gtk_file_filter_new();
        gtk_file_filter_set_name(native, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(native, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, native);  // takes the floating reference
    }
}

struct Pending {
    PathChosen chosen;
    // A proposed name that is not UTF-8 shows as its display form; accepted as shown, the name meant is
    // the proposed one.
    std::string shown_path;
    // Full path in its own bytes. Both strings stay empty unless the save dialog had to show a
    // name different from the real one.
    std::string proposed_path;
};

bool exists(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// The proposed name when the user took it as shown; only when neither spelling names a file, since the
// dialog asked about replacing the shown one only.
std::string meant(const Pending& pending, std::string chosen) {
    // The empty test covers open dialogs and ordinary names. If the proposed file already exists,
    // the shown path is returned, so that file is not replaced without a question.
    if (!pending.proposed_path.empty() && chosen == pending.shown_path && !exists(chosen) &&
        !exists(pending.proposed_path))
        return pending.proposed_path;
    return chosen;
}

// Handles the dialog's single response. Cancelling, closing and accepting without a local file
// name all leave `path` empty.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = platform::path_text(std::filesystem::path(meant(*pending, name)));
            g_free(name);
        }
    }
    // The callback is moved out so that Pending can be freed first; it runs last, when nothing
    // here depends on the dialog any more.
    auto chosen = std::move(pending->chosen);
    delete pending;
    // Pending is gone, so a further response must not reach this handler with the dangling
    // pointer.
    g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_response), data);
    // The dialog is still inside its own signal emission: let it go once the emission is over.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer object) {
            // Drops the reference received when the dialog was created, which kept it alive while
            // it was shown.
            g_object_unref(object);
            return G_SOURCE_REMOVE;
        },
        dialog, nullptr);
    chosen(std::move(path));
}

class Dialogs final : public DialogService {
  public:
    void attach_window(void* native_window) override { parent_ = static_cast<GtkWindow*>(native_window); }

    void open_file(const OpenFileRequest& request, PathChosen chosen) override {
        const std::string title = request.title.value_or("Ouvrir un fichier");
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir", "_Annuler");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        // Keeps the choice to local files, which is what asking for a file name rather than a URI
        // relies on.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, request.filters);
        // A relative or missing folder is ignored, and the chooser starts where GTK decides.
        if (request.folder) {
            const std::string folder = platform::path_from_text(*request.folder).native();
            if (g_path_is_absolute(folder.c_str()) && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        }
        show(dialog, std::make_unique<Pending>(std::move(chosen)));
    }

    void save_file(const SaveFileRequest& request, PathChosen chosen) override {
        auto pending = std::make_unique<Pending>(std::move(chosen));
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            "Enregistrer sous", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // GTK asks about the path as displayed; meant() has to check the other spelling itself.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, request.filters);
        // Folder and name are applied independently: "out.gif" gives the folder ".", which is
        // skipped as not absolute, but the name is still proposed.
        if (!request.default_path.empty()) {
            const std::string path = platform::path_from_text(request.default_path).native();
            gchar* folder = g_path_get_dirname(path.c_str());
            gchar* name = g_path_get_basename(path.c_str());
            if (g_path_is_absolute(path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, folder);
            // The name field is UTF-8 text: bytes that are not show as U+FFFD there.
            gchar* shown = g_filename_display_name(name);
            // g_path_get_basename returns "/" for a path made only of slashes, which is no name to
            // propose.
            if (name[0] != '\0' && std::string_view(name) != "/" && std::string_view(name) != ".") {
                gtk_file_chooser_set_current_name(chooser, shown);
                if (std::string_view(shown) != name) {
                    // Joined with the same folder, so it equals the chooser's result only if the
                    // user changes neither folder nor name.
                    gchar* shown_path = g_build_filename(folder, shown, nullptr);
                    pending->shown_path = shown_path;
                    pending->proposed_path = path;
                    g_free(shown_path);
                }
            }
            g_free(shown);
            g_free(folder);
            g_free(name);
        }
        show(dialog, std::move(pending));
    }

  private:
    void show(GtkFileChooserNative* dialog, std::unique_ptr<Pending> pending) {
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // From here the signal handler owns Pending, so it must be connected before the dialog can
        // respond.
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // Borrowed, with no reference taken; null until attach_window is called, and dialogs then have
    // no parent.
    GtkWindow* parent_ = nullptr;
};

}  // namespace

}  // namespace zafro::shell::gtk

namespace zafro::shell {
std::unique_ptr<DialogService> native_dialogs() {
    return std::make_unique<gtk::Dialogs>();
}
}  // namespace zafro::shell
