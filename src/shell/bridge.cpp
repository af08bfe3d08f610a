/*
 * Turns each JSON message from the page into one registered command, and carries answers and
 * native events back to the page. A request goes through parse_request, the command table and the
 * operation's strict reader; its result is dumped to text and posted to the UI thread for the
 * caller's respond. Events take another way: emit queues a script under events_lock_, and flush
 * runs the queue once "ready" has come, until document_changed closes that gate again. Chosen,
 * dropped and opened paths join the served files on their way through; the save dialog's answers
 * also go into saved_, which the copy and drag operations check.
 */
#include "shell/bridge.hpp"

#include <memory>

#include "core/json_input.hpp"
#include "shell/preferences.hpp"
#include "shell/served_files.hpp"

namespace zafro::shell {
namespace {

using nlohmann::json;

constexpr std::string_view refused_text = "Requête refusée : elle ne vient pas de la page de l'application.";

// An absolute path of the platform's kind: "/..." on Linux, "C:\\..." or "\\\\server\\..." on Windows.
bool is_absolute_path(std::string_view path) {
#ifdef _WIN32
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:\a" passes; "C:a" does not, as its third character is no separator: it depends on the
    // drive's current folder.
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    // Either slash counts, so "//server" is taken as a network path; "\a" fails on its second
    // character.
    return drive || (path.size() >= 3 && separator(path[0]) && separator(path[1]));
#else
    return !path.empty() && path.front() == '/';
#endif
}

// One line without indentation. The replace handler puts U+FFFD for invalid UTF-8, where the
// default one would throw.
std::string json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// All or nothing: one bad filter refuses the whole list. An absent "filters" gives an empty list,
// but null is refused, unlike a null "title" or "folder".
std::expected<std::vector<FileFilter>, std::string> read_filters(const json& args) {
    std::vector<FileFilter> filters;
    const auto at = args.find("filters");
    if (at == args.end()) return filters;
    if (!at->is_array()) return std::unexpected("« filters » doit être une liste");
    for (const auto& item : *at) {
        if (!item.is_object()) return std::unexpected("chaque filtre doit être un objet");
        FileFilter filter;
        const auto name = item.find("name");
        if (name == item.end() || !name->is_string()) return std::unexpected("filtre sans « name »");
        filter.name = name->get<std::string>();
        const auto extensions = item.find("extensions");
        if (extensions == item.end() || !extensions->is_array())
            return std::unexpected("filtre sans « extensions »");
        for (const auto& extension : *extensions) {
            // The type is tested first because get_ref throws on anything but a string. An empty
            // extension is refused, an empty list of them is not.
            if (!extension.is_string() || extension.get_ref<const std::string&>().empty())
                return std::unexpected("extension invalide");
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

// Only excessive nesting has its own sentence; text that does not parse and JSON that is not an
// object share the next one. Keys other than "cmd" and "args" are ignored.
std::expected<Request, std::string> parse_request(std::string_view message) {
    auto parsed = core::parse_outside_json(message);
    if (!parsed && parsed.error() == core::JsonRefusal::too_deep)
        return std::unexpected("Requête invalide : " + std::string(core::json_too_deep_text) + ".");
    if (!parsed || !parsed->is_object()) return std::unexpected("Requête invalide : objet JSON attendu.");
    json& value = *parsed;
    const auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string())
        return std::unexpected("Requête invalide : « cmd » manquant.");
    // Starts with an empty object, so {"cmd":"ready"} still gives its command an object to search.
    // An explicit "args": null is refused below.
    Request request{cmd->get<std::string>(), json::object()};
    const auto args = value.find("args");
    if (args != value.end()) {
        if (!args->is_object()) return std::unexpected("Requête invalide : « args » doit être un objet.");
        request.args = std::move(*args);
    }
    return request;
}

std::expected<OpenFileRequest, std::string> read_open_request(const json& args) {
    OpenFileRequest request;
    if (const auto title = args.find("title"); title != args.end() && !title->is_null()) {
        if (!title->is_string()) return std::unexpected("« title » doit être un texte");
        request.title = title->get<std::string>();
    }
    auto filters = read_filters(args);
    if (!filters) return std::unexpected(filters.error());
    request.filters = std::move(*filters);
    // null means no folder, as when the key is absent. A relative path is refused, since it would
    // depend on the process's current folder.
    if (const auto folder = args.find("folder"); folder != args.end() && !folder->is_null()) {
        if (!folder->is_string()) return std::unexpected("« folder » doit être un texte");
        auto text = folder->get<std::string>();
        if (!is_absolute_path(text)) return std::unexpected("« folder » doit être un chemin absolu");
        request.folder = std::move(text);
    }
    return request;
}

// Unlike "folder" above, "defaultPath" may be relative: a bare "clip.gif" is passed on unchanged.
std::expected<SaveFileRequest, std::string> read_save_request(const json& args) {
    SaveFileRequest request;
    if (const auto path = args.find("defaultPath"); path != args.end() && !path->is_null()) {
        if (!path->is_string()) return std::unexpected("« defaultPath » doit être un texte");
        request.default_path = path->get<std::string>();
    }
    auto filters = read_filters(args);
    if (!filters) return std::unexpected(filters.error());
    request.filters = std::move(*filters);
    return request;
}

// Shared by reveal, copy_file_to_clipboard and drag_file_out. It checks the form of the path only,
// not that the file exists.
std::expected<std::string, std::string> read_reveal_path(const json& args) {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) return std::unexpected("« path » manquant");
    auto text = path->get<std::string>();
    if (!is_absolute_path(text)) return std::unexpected("« path » doit être un chemin absolu");
    return text;
}

// The size is counted in bytes of the compact dump, so white space in the page's message does not
// matter. A text of exactly the limit minus 64 bytes is accepted, one byte more is refused.
std::expected<json, std::string> read_preferences(const json& args) {
    const auto stored = args.find("preferences");
    if (stored == args.end() || !stored->is_object())
        return std::unexpected("« preferences » doit être un objet");
    // The file adds its few bytes of envelope to this text.
    if (json_text(*stored).size() + 64 > preferences_size_limit)
        return std::unexpected("« preferences » est trop volumineux");
    return *stored;
}

nlohmann::ordered_json drop_payload(std::string_view type, const std::vector<std::string>& paths, int x,
                                    int y) {
    nlohmann::ordered_json payload;
    payload["type"] = type;
    payload["paths"] = paths;
    payload["position"] = {{"x", x}, {"y", y}};
    return payload;
}

// Goes through emit like a real drop, so the same code allows the path to be served. Position 0, 0
// stands in for a pointer that never was; without a path no event is sent.
void deliver_opened_file(const std::optional<std::string>& path, core::EventEmitter& events) {
    if (path) events.emit("drag-drop", drop_payload("drop", {*path}, 0, 0));
}

// Name and payload go in as JSON literals, so a quote inside them cannot end the string. If the
// page has set no onEvent the script does nothing, and the event is lost, as flush has already
// taken it off the queue. The catch keeps a throwing handler's error to a console line.
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload) {
    const std::string name_text = json_text(json(std::string(name)));
    const std::string payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    return "(function(){var z=window.__zafro;if(z&&typeof z.onEvent==='function'){try{z.onEvent(" +
           name_text + "," + payload_text + ");}catch(e){console.error(e);}}})();";
}

// The host is held by reference and the services by plain pointer: the bridge owns none of them,
// so they must outlive it.
Bridge::Bridge(BridgeHost& host, DialogService* dialogs, OpenerService* opener, FileTransferService* transfer,
               PreferencesService* preferences)
    : host_(host), dialogs_(dialogs), opener_(opener), transfer_(transfer), preferences_(preferences) {
    add_shell_operations();
}

void Bridge::add_shell_operations() {
    // Each reads its arguments strictly; the refusal names the operation.
    const auto bad_args = [](std::string_view cmd, const std::string& reason) {
        return core::CommandResult(
            std::unexpected("Arguments invalides pour " + std::string(cmd) + " : " + reason + "."));
    };
    const auto unavailable = [](std::string_view service) {
        return core::CommandResult(std::unexpected("Service indisponible : " + std::string(service) + "."));
    };
    // Wraps a reply for both dialogs: an error is passed on, a path is answered as text, and no
    // path as null. The path is allowed before the reply, so the page can load the file as soon as
    // it hears of it.
    const auto path_answer = [](core::Reply reply) {
        return [reply](std::expected<std::optional<std::string>, std::string> chosen) {
            if (!chosen) return reply(std::unexpected(chosen.error()));
            // The page then plays the opened video or shows the export from disk.
            if (*chosen) served_files().allow(**chosen);
            reply(*chosen ? nlohmann::ordered_json(**chosen) : nlohmann::ordered_json(nullptr));
        };
    };

    commands_.add("ready", [this](const json&, core::Reply reply) {
        // Answered before the held events are flushed, so the page hears "ready" first.
        reply(nlohmann::ordered_json(nullptr));
        // The order holds because both the answer and the flush go through post_to_ui, which runs
        // work in posting order.
        page_ready();
        if (ready_noted_) ready_noted_();
    });
    // The helpers are captured by value because the handlers stay in the table after this function
    // has returned. Arguments are read before the service is tested, so a malformed call hears
    // about its arguments even where the service is absent.
    commands_.add("dialog_open", [=, this](const json& raw, core::Reply reply) {
        auto args = read_open_request(raw);
        if (!args) return reply(bad_args("dialog_open", args.error()));
        if (dialogs_ == nullptr) return reply(unavailable("dialogs"));
        dialogs_->open_file(*args, path_answer(std::move(reply)));
    });
    commands_.add("dialog_save", [=, this](const json& raw, core::Reply reply) {
        auto args = read_save_request(raw);
        if (!args) return reply(bad_args("dialog_save", args.error()));
        if (dialogs_ == nullptr) return reply(unavailable("dialogs"));
        dialogs_->save_file(*args, [this, answer = path_answer(std::move(reply))](auto chosen) {
            // Noted before the page is answered, so that a copy or drag sent right after finds it.
            // An error or an empty choice adds nothing.
            if (chosen && *chosen) saved_.insert(**chosen);
            answer(std::move(chosen));
        });
    });
    commands_.add("reveal", [=, this](const json& raw, core::Reply reply) {
        auto path = read_reveal_path(raw);
        if (!path) return reply(bad_args("reveal", path.error()));
        if (opener_ == nullptr) return reply(unavailable("opener"));
        opener_->reveal(*path, [reply](std::expected<void, std::string> done) {
            if (!done) return reply(std::unexpected(done.error()));
            reply(nlohmann::ordered_json(nullptr));
        });
    });
    // Only a file chosen in the save dialog, still where it was allowed, leaves the application.
    const auto handed_out = [this](const std::string& path) {
        // The served files alone would not do, as opened and dropped ones are among them too.
        // saved_ compares plain strings, so the page must send back the path exactly as the dialog
        // gave it.
        return saved_.contains(path) && served_files().allows(path);
    };
    const std::string not_saved = "« path » n'est pas un fichier enregistré par l'application";
    // The finished file to the clipboard: `path` as for reveal.
    commands_.add("copy_file_to_clipboard", [=, this](const json& raw, core::Reply reply) {
        auto path = read_reveal_path(raw);
        if (!path) return reply(bad_args("copy_file_to_clipboard", path.error()));
        if (!handed_out(*path)) return reply(bad_args("copy_file_to_clipboard", not_saved));
        if (transfer_ == nullptr) return reply(unavailable("file-transfer"));
        transfer_->copy_file(*path, [reply](std::expected<void, std::string> done) {
            if (!done) return reply(std::unexpected(done.error()));
            reply(nlohmann::ordered_json(nullptr));
        });
    });
    // The finished file dragged out by the desktop's own drag.
    commands_.add("drag_file_out", [=, this](const json& raw, core::Reply reply) {
        auto path = read_reveal_path(raw);
        if (!path) return reply(bad_args("drag_file_out", path.error()));
        if (!handed_out(*path)) return reply(bad_args("drag_file_out", not_saved));
        // A service that can copy but not drag is answered as if it were absent.
        if (transfer_ == nullptr || !transfer_->drags_files()) return reply(unavailable("file-transfer"));
        transfer_->drag_file(*path, [reply](std::expected<void, std::string> done) {
            if (!done) return reply(std::unexpected(done.error()));
            reply(nlohmann::ordered_json(nullptr));
        });
    });
    // An empty load is answered as null. The stored value passes through text because a reply
    // takes ordered_json.
    commands_.add("preferences_load", [=, this](const json&, core::Reply reply) {
        if (preferences_ == nullptr) return reply(unavailable("preferences"));
        auto stored = preferences_->load();
        // Parsed from our own file, so the depth is already bounded.
        reply(stored ? nlohmann::ordered_json::parse(json_text(*stored)) : nlohmann::ordered_json(nullptr));
    });
    commands_.add("preferences_save", [=, this](const json& raw, core::Reply reply) {
        auto stored = read_preferences(raw);
        if (!stored) return reply(bad_args("preferences_save", stored.error()));
        if (preferences_ == nullptr) return reply(unavailable("preferences"));
        auto saved = preferences_->save(*stored);
        if (!saved) return reply(std::unexpected("Réglages non enregistrés : " + saved.error() + "."));
        reply(nlohmann::ordered_json(nullptr));
    });
}

// The two refusals answer before handle returns; a dispatched command answers through post_to_ui,
// even when it finishes at once.
void Bridge::handle(std::string_view message, bool trusted, Respond respond) {
    if (!trusted) {
        respond(std::unexpected(std::string(refused_text)));
        return;
    }
    auto request = parse_request(message);
    if (!request) {
        respond(std::unexpected(request.error()));
        return;
    }
    // Runs before dispatch, so also for an export whose command then fails.
    if (request->cmd == "export_animation" && export_starting_) export_starting_();
    // A reply may come on a worker thread; it only posts, never waits.
    commands_.dispatch(request->cmd, request->args, [this, respond](core::CommandResult result) {
        // Dumped as it came: the records' keys keep their order.
        Outcome outcome = result ? Outcome(result->dump(-1, ' ', false, json::error_handler_t::replace))
                                 : Outcome(std::unexpected(result.error()));
        // mutable lets the outcome be moved out when the work runs; in a const closure the move
        // would be a copy.
        host_.post_to_ui([respond, outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
    });
}

// True means queued, not delivered: the script is kept even when no page is ready.
bool Bridge::emit(std::string_view name, const nlohmann::ordered_json& payload) {
    // Dropped and "Open with" files: the page may load them.
    if (name == "drag-drop" && payload.contains("paths") && payload.value("type", "") == "drop")
        for (const auto& path : payload["paths"])
            if (path.is_string()) served_files().allow(path.get<std::string>());
    std::string script = event_script(name, payload);
    std::lock_guard lock(events_lock_);
    pending_.push_back(std::move(script));
    // One posted flush empties the whole queue: three events emitted before it runs cost one post
    // and three scripts.
    if (ready_ && !flush_posted_) {
        flush_posted_ = true;
        // Posted with the lock held, so the host must not run the work inline: flush takes the
        // same mutex, which is not recursive.
        host_.post_to_ui([this] { flush(); });
    }
    return true;
}

void Bridge::page_ready() {
    std::lock_guard lock(events_lock_);
    ready_ = true;
    if (!pending_.empty() && !flush_posted_) {
        flush_posted_ = true;
        host_.post_to_ui([this] { flush(); });
    }
}

// The queue is kept, so events not yet delivered go to the next document.
void Bridge::document_changed() {
    std::lock_guard lock(events_lock_);
    ready_ = false;
}

void Bridge::flush() {
    std::deque<std::string> batch;
    {
        std::lock_guard lock(events_lock_);
        // Cleared before the ready_ test: if the early return left it set, no later emit or
        // "ready" would post a flush again and the queue would stall.
        flush_posted_ = false;
        if (!ready_) return;  // a new document came; its "ready" flushes
        batch.swap(pending_);
    }
    // Run outside the lock, so emitting threads do not wait for the page. Events that arrive
    // meanwhile go to the emptied queue and a later flush, which keeps the order.
    for (const auto& script : batch) host_.run_in_page(script);
}

}  // namespace zafro::shell
