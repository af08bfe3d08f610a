#pragma once
// The page <-> native contract, backend-neutral: one request is the JSON text {"cmd", "args"}; the answer is
// the JSON text of the result or an error text; events go to window.__zafro.onEvent once the page is ready.

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands.hpp"
#include "core/events.hpp"
#include "shell/services.hpp"

namespace zafro::shell {

struct Request {
    std::string cmd;
    nlohmann::json args;  // always an object
};

// Errors: the reason the text is not a request.
std::expected<Request, std::string> parse_request(std::string_view message);

// Strict readers of the shell's own commands' arguments. Errors: the reason.
std::expected<OpenFileRequest, std::string> read_open_request(const nlohmann::json& args);
std::expected<SaveFileRequest, std::string> read_save_request(const nlohmann::json& args);
std::expected<std::string, std::string> read_reveal_path(const nlohmann::json& args);
// {"preferences": OBJECT}, its JSON text at most preferences_size_limit bytes.
std::expected<nlohmann::json, std::string> read_preferences(const nlohmann::json& args);

// A "drag-drop" event's payload: {"type", "paths", "position": {"x", "y"}}.
nlohmann::ordered_json drop_payload(std::string_view type, const std::vector<std::string>& paths, int x,
                                    int y);

// Every backend, once its bridge exists: the opened file ("Open with"), if any, goes to the page as a
// dropped one (the bridge holds the event until the page is ready).
void deliver_opened_file(const std::optional<std::string>& path, core::EventEmitter& events);

// The JavaScript statement that hands one event to the page.
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload);

// The JSON text of a result, or the error text, unchanged.
using Outcome = std::expected<std::string, std::string>;
using Respond = std::function<void(Outcome)>;

// What a backend gives the bridge.
class BridgeHost {
  public:
    virtual ~BridgeHost() = default;
    // Any thread; never blocks nor waits for the UI thread: `work` runs there later, in posting order.
    virtual void post_to_ui(std::function<void()> work) = 0;
    // UI thread: runs `script` in the page's top frame.
    virtual void run_in_page(const std::string& script) = 0;
};

class Bridge final : public core::EventEmitter {
  public:
    // Registers the shell's own operations (ready, dialog_open, dialog_save, reveal, copy_file_to_clipboard,
    // drag_file_out, preferences_load, preferences_save). The services may be null when not installed; their
    // operations are then refused.
    Bridge(BridgeHost& host, DialogService* dialogs, OpenerService* opener,
           FileTransferService* transfer = nullptr, PreferencesService* preferences = nullptr);

    // The one table of what the page may call; start-up adds the five commands on the UI thread before the
    // first request is handled.
    core::CommandRegistry& commands() { return commands_; }
    // UI thread: called each time the page says "ready" (the backend may note it for start-up timing).
    void on_ready(std::function<void()> noted) { ready_noted_ = std::move(noted); }
    // UI thread: called as an export request from our page is dispatched, before its command runs. The
    // page then shows no result any more, so the backend may drop what the web view keeps decoded.
    void on_export(std::function<void()> starting) { export_starting_ = std::move(starting); }

    // UI thread. `trusted`: the sender is our own page in the main window; otherwise nothing is done.
    // `respond` is called exactly once, on the UI thread, possibly before handle() returns.
    void handle(std::string_view message, bool trusted, Respond respond);

    // Any thread. Queued until the page has said "ready", then delivered in order.
    bool emit(std::string_view name, const nlohmann::ordered_json& payload) override;

    // UI thread: a new document replaces the page; events wait for its own "ready".
    void document_changed();

  private:
    void page_ready();
    void flush();  // UI thread

    void add_shell_operations();

    BridgeHost& host_;
    DialogService* dialogs_;
    OpenerService* opener_;
    FileTransferService* transfer_;
    PreferencesService* preferences_;
    core::CommandRegistry commands_;
    std::function<void()> ready_noted_;
    std::function<void()> export_starting_;
    std::set<std::string> saved_;  // UI thread: the save dialog's answers, the only files dragged out

    // Touched by emitting threads and the UI thread.
    std::mutex events_lock_;
    std::deque<std::string> pending_;  // scripts of events not delivered yet
    bool ready_ = false;
    bool flush_posted_ = false;
};

}  // namespace zafro::shell
