/*
 * Translates GTK's drag signals on a web view into enter, over, leave and drop events. GTK's
 * motion and drop signals carry no file names, so their handlers ask for the URI list and queue
 * the reason; the data handler takes the oldest reason and sends the matching event. All handlers
 * share one DropState, which the view owns. A leave is held back briefly, because a drop or a new
 * motion may follow and cancel it.
 */
#include "shell/gtk/drop.hpp"

#include <deque>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "shell/bridge.hpp"

namespace zafro::shell::gtk {
namespace {

// Caps "over" at about 20 events a second, however often the pointer moves.
constexpr gint64 over_interval_us = 50'000;

struct DropState {
    explicit DropState(core::EventEmitter& sink) : events(sink) {}
    core::EventEmitter& events;
    enum class Want { enter, drop };
    std::deque<Want> requests;  // data asked for, answered in order
    // True from a drag's first motion until its delayed leave fires or its drop data arrives.
    bool inside = false;
    gint64 last_over = 0;
    int x = 0;
    int y = 0;
    // Pending leave timer, 0 when there is none.
    guint leave_source = 0;
};

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// Ours when it comes from another program and carries file URIs.
bool is_outside_file_drag(GdkDragContext* context) {
    // GTK knows the source widget only when the drag began in this process.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
    return false;
}

void send(DropState& state, const char* type, const std::vector<std::string>& paths) {
    // The position is the last one recorded, so a leave reports where the pointer was last seen.
    state.events.emit("drag-drop", drop_payload(type, paths, state.x, state.y));
}

void cancel_leave(DropState& state) {
    if (state.leave_source != 0) {
        g_source_remove(state.leave_source);
        state.leave_source = 0;
    }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    // The pointer is back before the timer fired: the same drag goes on, without a second enter.
    cancel_leave(state);
    state.x = x;
    state.y = y;
    if (!state.inside) {
        state.inside = true;
        // Starting the clock here delays the first "over": with motions at 0, 20 and 60 ms, the
        // data for "enter" is requested at 0 and "over" goes out at 60.
        state.last_over = g_get_monotonic_time();
        state.requests.push_back(DropState::Want::enter);
        gtk_drag_get_data(widget, context, uri_list(), time);
    } else if (const gint64 now = g_get_monotonic_time(); now - state.last_over >= over_interval_us) {
        state.last_over = now;
        send(state, "over", {});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean send_leave(gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep cancel_leave from
    // removing it again.
    state.leave_source = 0;
    state.inside = false;
    send(state, "leave", {});
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!is_outside_file_drag(context)) return;
    // This signal has no return value to mark it handled; stopping the emission is what keeps the
    // view's default handler from running.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends a leave right before a drop: wait a moment to tell the two apart.
    cancel_leave(state);
    // With a leave at 0 ms and a drop at 5 ms, on_drop cancels the timer and no "leave" is sent.
    if (state.inside) state.leave_source = g_timeout_add(30, send_leave, &state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    cancel_leave(state);
    state.x = x;
    state.y = y;
    // If the data for "enter" is still on its way, this waits behind it, so the page gets "enter"
    // before "drop".
    state.requests.push_back(DropState::Want::drop);
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

std::vector<std::string> local_paths(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    // GTK returns null when the data holds no URIs; the result is then empty, and g_strfreev
    // accepts null.
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Decodes "%20", "%23", any byte; URIs that are not local files are dropped.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.push_back(platform::path_text(std::filesystem::path(path)));
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    // With nothing queued, the data was not asked for here and goes on to the view's own handler.
    if (gtk_drag_get_source_widget(context) != nullptr || state.requests.empty()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const auto want = state.requests.front();
    state.requests.pop_front();
    const auto paths = local_paths(selection);
    if (want == DropState::Want::enter) {
        send(state, "enter", paths);
        // The drag is still under way, so it must not be finished here.
        return;
    }
    send(state, "drop", paths);
    // The next motion then counts as a new drag and asks for a new "enter".
    state.inside = false;
    // Never let the view navigate to the dropped file.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

void deliver_file_drops(WebKitWebView* view, core::EventEmitter& events) {
    auto* state = new DropState(events);
    // Call once per view: setting the same key again would delete the state that the first
    // handlers still point to.
    g_object_set_data_full(G_OBJECT(view), "zafro-drop", state,
                           [](gpointer data) { delete static_cast<DropState*>(data); });
    // Connected handlers run before the widget's default ones for these signals, which lets them
    // claim a drag before the web view does.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace zafro::shell::gtk
