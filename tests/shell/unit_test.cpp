// The shell without a window: configuration, policy, media types, request parsing and routing, the event
// queue, embedded files, and the loopback file server over real HTTP.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/byte_ranges.hpp"
#include "shell/config.hpp"
#include "shell/csp.hpp"
#include "shell/gtk/file_server.hpp"
#include "shell/mime.hpp"
#include "shell/page_replies.hpp"
#include "shell/served_files.hpp"

namespace zafro::shell {
namespace {

using nlohmann::json;

// The version is compared with the build's own macro, so a new version needs no edit here. The
// other values are written out, so changing one in the configuration means changing it here as
// well.
TEST(Config, BuiltIn) {
    const auto config = builtin_config();
    EXPECT_EQ(config.identity.product_name, "ZAFRO GIF");
    EXPECT_EQ(config.identity.version, ZAFRO_PROJECT_VERSION);
    EXPECT_EQ(config.identity.identifier, "com.zafro.gif");
    EXPECT_EQ(config.identity.package_name, "zafro-gif");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "ZAFRO GIF");
    EXPECT_EQ(config.window.width, 960);
    EXPECT_EQ(config.window.height, 720);
    EXPECT_EQ(config.window.min_width, 760);
    EXPECT_EQ(config.window.min_height, 600);
    EXPECT_TRUE(config.window.resizable);
    EXPECT_FALSE(config.window.centred);
    EXPECT_FALSE(config.automation);
    EXPECT_EQ(page_url(config), "zafro://app/index.html");
    EXPECT_EQ(config.local_file_scope, "**");
    EXPECT_EQ(config.sidecar, "binaries/ffmpeg");
}

TEST(Config, OwnPage) {
    const struct {
        const char* uri;
        bool own;
    } rows[] = {
        {"zafro://app/index.html", true},
        {"zafro://app/", true},
        {"zafro://app", false},
        {"zafro://app.example/index.html", false},
        {"zafro://apps/index.html", false},
        {"http://127.0.0.1:8000/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_own_page(row.uri, "zafro://app"), row.own) << row.uri;
}

// The file server's origin, which carries the port, is let in for images and media alone. Pictures
// may also come from blob: and data: addresses, while media may not.
TEST(Csp, Directives) {
    EXPECT_EQ(content_security_policy("http://127.0.0.1:4242"),
              "default-src 'self'; img-src 'self' http://127.0.0.1:4242 blob: data:; media-src 'self' "
              "http://127.0.0.1:4242; style-src 'self' 'unsafe-inline'; frame-src 'none'");
}

// Each path is looked up in two tables: one for the embedded page, one for the user's files. HTML,
// scripts and SVG are known to the first and plain bytes in the second, so a local document is not
// given a type it could be displayed as. Case is ignored (.MP4), and neither a dot in a folder
// name nor a leading dot makes an extension.
TEST(Mime, Tables) {
    const struct {
        const char* path;
        const char* page;
        const char* local;
    } rows[] = {
        {"/index.html", "text/html; charset=utf-8", "application/octet-stream"},
        {"/assets/index-4f2a.js", "text/javascript; charset=utf-8", "application/octet-stream"},
        {"/assets/index-4f2a.CSS", "text/css; charset=utf-8", "application/octet-stream"},
        {"/home/a b/clip.MP4", "application/octet-stream", "video/mp4"},
        {"/x/film.webm", "application/octet-stream", "video/webm"},
        {"/x/film.mkv", "application/octet-stream", "video/x-matroska"},
        {"/x/camera.WMV", "application/octet-stream", "video/x-ms-wmv"},
        {"/x/film.asf", "application/octet-stream", "video/x-ms-asf"},
        {"/x/film.ogv", "application/octet-stream", "video/ogg"},
        {"/x/out.gif", "image/gif", "image/gif"},
        {"/x/out.apng", "application/octet-stream", "image/apng"},
        {"/x/no-extension", "application/octet-stream", "application/octet-stream"},
        {"/x.dir/.hidden", "application/octet-stream", "application/octet-stream"},
        {"/x/page.svg", "image/svg+xml", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(page_mime_type(row.path), row.page) << row.path;
        EXPECT_EQ(local_file_mime_type(row.path), row.local) << row.path;
    }
}

// The unpacked bytes must equal the source file's, and a packed size below the full size shows
// that the file really is stored compressed. Lookups take the exact path, so "index.html" without
// its slash finds nothing.
TEST(Assets, TestPageIsEmbeddedAndUnpacks) {
    const auto* file = find_file(page_files(), "/index.html");
    ASSERT_NE(file, nullptr);
    std::ifstream source(ZAFRO_TEST_SOURCE_DIR "/shell/page/index.html", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    auto unpacked = unpack(*file);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(*unpacked, expected);
    EXPECT_LT(file->packed_size, file->size);
    EXPECT_NE(find_file(page_files(), "/assets/app.js"), nullptr);
    EXPECT_EQ(find_file(page_files(), "/missing.js"), nullptr);
    EXPECT_EQ(find_file(page_files(), "index.html"), nullptr);
    EXPECT_GE(icon_files().size(), 7u);
}

// Missing args are accepted and become an empty object, which is why the loop checks for an object
// even in the "ready" row. Args of another type are refused, not replaced.
TEST(Requests, Parse) {
    const struct {
        const char* text;
        const char* cmd;  // null: refused
    } rows[] = {
        {R"({"cmd":"probe_video","args":{"path":"/a"}})", "probe_video"},
        {R"({"cmd":"ready"})", "ready"},
        {R"({"cmd":"ready","args":[]})", nullptr},
        {R"({"cmd":3,"args":{}})", nullptr},
        {R"({"args":{}})", nullptr},
        {R"(["ready"])", nullptr},
        {"not json", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        auto request = parse_request(row.text);
        // Asserted before the request is read, so a row whose verdict is wrong stops here with its
        // text.
        ASSERT_EQ(request.has_value(), row.cmd != nullptr) << row.text;
        if (request) {
            EXPECT_EQ(request->cmd, row.cmd);
            EXPECT_TRUE(request->args.is_object());
        }
    }
}

// One value of the wrong type refuses the whole request; it is not skipped. A save path is kept as
// it was given, while a path to reveal has to be absolute.
TEST(Requests, DialogArguments) {
    auto open = read_open_request(
        json::parse(R"({"title":"Choisir","filters":[{"name":"Vidéos","extensions":["mp4","MOV"]}]})"));
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->title, "Choisir");
    ASSERT_EQ(open->filters.size(), 1u);
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"mp4", "MOV"}));
    EXPECT_FALSE(read_open_request(json::parse(R"({"filters":{"name":"x"}})")).has_value());
    EXPECT_FALSE(
        read_open_request(json::parse(R"({"filters":[{"name":"x","extensions":[1]}]})")).has_value());
    EXPECT_FALSE(read_open_request(json::parse(R"({"title":5})")).has_value());
    auto save = read_save_request(json::parse(R"({"defaultPath":"/tmp/a b/clip.gif","filters":[]})"));
    ASSERT_TRUE(save.has_value());
    EXPECT_EQ(save->default_path, "/tmp/a b/clip.gif");
    EXPECT_FALSE(read_reveal_path(json::parse(R"({"path":"relative.gif"})")).has_value());
    EXPECT_FALSE(read_reveal_path(json::parse(R"({})")).has_value());
    EXPECT_EQ(read_reveal_path(json::parse(R"({"path":"/x/y.gif"})")).value(), "/x/y.gif");
}

// Stands in for the window: work meant for the UI thread waits in a queue until the test calls
// drain(), so a test decides when answers and events take effect.
class FakeHost final : public BridgeHost {
  public:
    // Worker threads post their replies here too, hence the lock around the queue.
    void post_to_ui(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    // Scripts are recorded and not run, so a test can read the exact text the page would get.
    void run_in_page(const std::string& script) override { scripts.push_back(script); }
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                // The lock covers just the removal from the queue. Work may post more work, which
                // would deadlock if the mutex were still held while it ran; the loop then picks up
                // what was added.
                std::lock_guard lock(mutex);
                if (posted.empty()) return;
                work = std::move(posted.front());
                posted.pop_front();
            }
            work();
        }
    }
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::vector<std::string> scripts;
};

class FakeDialogs final : public DialogService {
  public:
    // Answers before returning, with a path that has a space-separated "#1" and an accent,
    // characters that would show a fault in quoting.
    void open_file(const OpenFileRequest& request, PathChosen chosen) override {
        titles.push_back(request.title.value_or(""));
        chosen(std::optional<std::string>("/home/u/vidéo #1.mp4"));
    }
    // An empty optional is what a cancelled dialog gives; the page then receives "null".
    void save_file(const SaveFileRequest&, PathChosen chosen) override {
        chosen(std::optional<std::string>());
    }
    std::vector<std::string> titles;
};

class FakeOpener final : public OpenerService {
  public:
    // Notes the path and reports success at once. What the list holds at the end shows which
    // requests got past the bridge's checks.
    void reveal(const std::string& path, Done done) override {
        revealed.push_back(path);
        done({});
    }
    std::vector<std::string> revealed;
};

// The bridge is declared after the host and the services it is given, so it is built after them
// and destroyed before them.
struct Routed {
    FakeHost host;
    FakeDialogs dialogs;
    FakeOpener opener;
    Bridge bridge{host, &dialogs, &opener};
    std::vector<std::string> dispatched;
    std::vector<std::thread> workers;

    Routed() {
        // Wraps a handler so that its name is noted when it runs. A request the bridge refuses
        // leaves no name, which is how a test can tell "refused" from "ran and failed". The
        // wrapper keeps `this`, so a Routed has to stay where it was built.
        const auto record = [this](std::string name, core::Handler then) {
            bridge.commands().add(name, [this, name, then](const json& args, core::Reply reply) {
                dispatched.push_back(name);
                then(args, std::move(reply));
            });
        };
        record("cancel_conversion",
               [](const json&, core::Reply reply) { reply(nlohmann::ordered_json(nullptr)); });
        // The ordered JSON type keeps the members as written: width, height, alpha. The plain type
        // sorts its keys and would put alpha first, which the routing test would notice.
        record("ordered", [](const json&, core::Reply reply) {
            reply(nlohmann::ordered_json{{"width", 1}, {"height", 2}, {"alpha", false}});
        });
        // Asynchronous commands answer on a worker thread.
        record("probe_video", [this](const json&, core::Reply reply) {
            // The thread takes its own copy of the reply, because the handler returns before the
            // thread answers.
            workers.emplace_back([reply] {
                reply(std::unexpected(std::string("Format vidéo non reconnu ou non pris en charge.")));
            });
        });
    }
    // A thread that is still joinable when it is destroyed ends the whole process, so any left by
    // a test are joined first.
    ~Routed() {
        for (auto& worker : workers) worker.join();
    }
    // Sends one message and returns its answer, or nothing if none came. The callback writes to a
    // local variable, so this suits commands that have answered by the time the queue is drained.
    std::optional<Outcome> call(const std::string& message, bool trusted = true) {
        std::optional<Outcome> outcome;
        bridge.handle(message, trusted, [&](Outcome answer) { outcome = std::move(answer); });
        // The workers are joined before the queue is drained: once a worker has ended, its reply
        // has been posted. The other order could drain an empty queue and report a command as
        // never answered.
        for (auto& worker : workers) worker.join();
        workers.clear();
        host.drain();
        return outcome;
    }
};

// A request nested 200 000 deep once took the whole window down; a huge name came back whole in its error.
TEST(Requests, DeepOrHugeRequestsGetShortRefusals) {
    std::string deep = R"({"cmd":"probe_video","args":{"path":)";
    for (int i = 0; i < 200000; ++i) deep += "[";
    for (int i = 0; i < 200000; ++i) deep += "]";
    deep += "}}";
    const auto refused = parse_request(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Requête invalide : imbrication de plus de 64 niveaux.");
    // Here the brackets are never closed. The refusal still names the depth, not a syntax error,
    // so nesting has to be counted while the text is read and not after it.
    EXPECT_EQ(parse_request(R"({"cmd":"x","args":{"a":)" + std::string(200000, '[')).error(),
              "Requête invalide : imbrication de plus de 64 niveaux.");

    FakeHost host;
    Bridge bridge(host, nullptr, nullptr);
    std::optional<Outcome> answer;
    // A name of 50 million characters is not nested, so it gets as far as the lookup of commands.
    // The error may quote its beginning, and the limit of 120 bytes proves that the rest is cut
    // off.
    bridge.handle(R"({"cmd":")" + std::string(50'000'000, 'z') + R"("})", true,
                  [&](Outcome o) { answer = std::move(o); });
    host.drain();  // every answer comes through the UI thread's queue
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_LT(answer->error().size(), 120u);
    EXPECT_TRUE(answer->error().starts_with("Commande inconnue : zzz")) << answer->error();
}

TEST(Bridge, RoutesEachCommand) {
    // One instance serves all rows, so the lists checked at the end cover the whole run and not
    // just the last request.
    Routed routed;
    const struct {
        const char* message;
        bool trusted;
        // Holds the JSON text expected on success. When it is empty the row expects an error,
        // which needs only to begin with the prefix given.
        std::optional<std::string> ok;
        std::string error_prefix;
    } rows[] = {
        {R"({"cmd":"ready","args":{}})", true, "null", ""},
        {R"({"cmd":"dialog_open","args":{"title":"T"}})", true, R"("/home/u/vidéo #1.mp4")", ""},
        {R"({"cmd":"dialog_save","args":{"defaultPath":"a.gif"}})", true, "null", ""},
        {R"({"cmd":"reveal","args":{"path":"/x/a.gif"}})", true, "null", ""},
        {R"({"cmd":"cancel_conversion","args":{}})", true, "null", ""},
        {R"({"cmd":"ordered","args":{}})", true, R"({"width":1,"height":2,"alpha":false})", ""},
        {R"({"cmd":"probe_video","args":{"path":"/x"}})", true, std::nullopt, "Format vidéo non reconnu"},
        {R"({"cmd":"spawn","args":{}})", true, std::nullopt, "Commande inconnue : spawn."},
        {R"({"cmd":"reveal","args":{"path":"x"}})", true, std::nullopt, "Arguments invalides pour reveal"},
        {R"({"cmd":"probe_video","args":{"path":"/x"}})", false, std::nullopt, "Requête refusée"},
        {R"({"cmd":"ready","args":{}})", false, std::nullopt, "Requête refusée"},
    };
    for (const auto& row : rows) {
        auto outcome = routed.call(row.message, row.trusted);
        // Checked apart from success or failure: a command that drops its reply gives no outcome
        // at all, and the page would wait for it without end.
        ASSERT_TRUE(outcome.has_value()) << row.message << ": never answered";
        if (row.ok) {
            ASSERT_TRUE(outcome->has_value()) << row.message << ": " << outcome->error();
            EXPECT_EQ(**outcome, *row.ok) << row.message;
        } else {
            ASSERT_FALSE(outcome->has_value()) << row.message;
            EXPECT_TRUE(outcome->error().starts_with(row.error_prefix))
                << row.message << ": " << outcome->error();
        }
    }
    // Refused and unknown requests did nothing.
    EXPECT_EQ(routed.dispatched, (std::vector<std::string>{"cancel_conversion", "ordered", "probe_video"}));
    // The list holds one path although two reveals were sent. The relative one was refused before
    // it reached the opener.
    EXPECT_EQ(routed.opener.revealed, (std::vector<std::string>{"/x/a.gif"}));
    EXPECT_EQ(routed.dialogs.titles, (std::vector<std::string>{"T"}));
}

// The backend hears of a trusted export request alone, before its command runs.
TEST(Bridge, TellsTheBackendAnExportStarts) {
    Routed routed;
    // Both the notice and the command write to this one list, so it shows their order as well as
    // their number.
    std::vector<std::string> seen;
    routed.bridge.on_export([&] { seen.push_back("export"); });
    routed.bridge.commands().add("export_animation", [&](const json&, core::Reply reply) {
        seen.push_back("command");
        reply(nlohmann::ordered_json(nullptr));
    });
    // Four messages leave two entries. The first two are other commands. The third has no args and
    // still counts as a full request. The fourth is refused for its array, so it triggers neither
    // the notice nor the command.
    for (const char* message :
         {R"({"cmd":"probe_video","args":{"path":"/x"}})", R"({"cmd":"ordered","args":{}})",
          R"({"cmd":"export_animation"})", R"({"cmd":"export_animation","args":[]})"})
        ASSERT_TRUE(routed.call(message).has_value()) << message;
    // Valid in form but not trusted, so it has to be refused before the backend is told.
    ASSERT_TRUE(routed.call(R"({"cmd":"export_animation","args":{}})", false).has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"export", "command"}));
}

// The result's drag and copy reach the service only for a file chosen in the save dialog, the drag only where
// the service runs drags (not GTK's, where the web view's own drag carries the file); the answer waits for
// the drag's end.
TEST(Bridge, HandsOutOnlyASavedFileThroughAServiceThatDrags) {
    struct Transfer final : FileTransferService {
        bool drags = false;
        std::vector<std::string> dragged, copied;
        // Keeps the callback of a drag in progress, so the test can end the drag when it wants to.
        Done held;
        void copy_file(const std::string& path, Done done) override {
            copied.push_back(path);
            done({});
        }
        bool drags_files() const override { return drags; }
        void drag_file(const std::string& path, Done done) override {
            dragged.push_back(path);
            held = std::move(done);
        }
    } transfer;
    struct Dialogs final : DialogService {
        std::string chosen;
        void open_file(const OpenFileRequest&, PathChosen reply) override { reply(chosen); }
        void save_file(const SaveFileRequest&, PathChosen reply) override { reply(chosen); }
    } dialogs;
    FakeHost host;
    Bridge bridge(host, &dialogs, nullptr, &transfer);
    const auto folder = std::filesystem::temp_directory_path();
    // Three files with three different rights: this one comes from the save dialog, `opened` comes
    // from the open dialog, and a third is put straight into the list of served files. The first
    // alone may be handed out.
    const auto saved = (folder / "zafro sortie été.gif").string();
    const auto opened = (folder / "zafro ouverte.mp4").string();
    const auto call = [&](const std::string& cmd, const json& args) {
        std::optional<Outcome> outcome;
        bridge.handle(json{{"cmd", cmd}, {"args", args}}.dump(), true,
                      [&](Outcome answer) { outcome = std::move(answer); });
        host.drain();
        return outcome;
    };
    dialogs.chosen = opened;
    ASSERT_TRUE(call("dialog_open", json::object()));
    dialogs.chosen = saved;
    ASSERT_TRUE(call("dialog_save", json::object()));
    // Being on the list of files the page may load must not be enough to copy or drag one out; the
    // last row below checks that.
    served_files().allow(folder.string() + "/zafro autorisé.gif");

    for (const std::string operation : {"drag_file_out", "copy_file_to_clipboard"}) {
        const std::string bad = "Arguments invalides pour " + operation + " : ";
        const std::string unknown = bad + "« path » n'est pas un fichier enregistré par l'application.";
        const struct {
            json args;
            // True in each row, so a refused drag is due to its path and not to a service that has
            // no drags.
            bool drags;
            std::string error;
        } rows[] = {
            {json::object(), true, bad + "« path » manquant."},
            {{{"path", "sortie.gif"}}, true, bad + "« path » doit être un chemin absolu."},
            {{{"path", "/etc/passwd"}}, true, unknown},
            {{{"path", "/proc/self/environ"}}, true, unknown},
            {{{"path", folder.string() + "/../../etc/passwd"}}, true, unknown},
            {{{"path", opened}}, true, unknown},  // the page may play it, not hand it out
            {{{"path", folder.string() + "/zafro autorisé.gif"}}, true, unknown},
        };
        for (const auto& row : rows) {
            transfer.drags = row.drags;
            const auto outcome = call(operation, row.args);
            ASSERT_TRUE(outcome && !outcome->has_value()) << operation << row.args;
            EXPECT_EQ(outcome->error(), row.error) << operation << row.args;
        }
    }
    // The path is now a good one, so what remains to refuse is the service. The copy just below
    // succeeds with the same service, which shows that it does not depend on drags.
    transfer.drags = false;
    const auto no_drags = call("drag_file_out", {{"path", saved}});
    ASSERT_TRUE(no_drags && !no_drags->has_value());
    EXPECT_EQ(no_drags->error(), "Service indisponible : file-transfer.");
    // Covers all the refused rows above: none of them reached the service, not even to be turned
    // down there.
    EXPECT_TRUE(transfer.dragged.empty());
    EXPECT_TRUE(transfer.copied.empty());
    const auto copied = call("copy_file_to_clipboard", {{"path", saved}});
    ASSERT_TRUE(copied && copied->has_value());
    EXPECT_EQ(transfer.copied, std::vector<std::string>{saved});

    transfer.drags = true;
    std::optional<Outcome> late;
    // Sent without the `call` helper, whose outcome is a local variable that would be gone by the
    // time the held callback fires. `late` lives until the end of the test.
    bridge.handle(json{{"cmd", "drag_file_out"}, {"args", {{"path", saved}}}}.dump(), true,
                  [&](Outcome answer) { late = std::move(answer); });
    host.drain();
    EXPECT_FALSE(late.has_value()) << "answered before the drag ended";
    EXPECT_EQ(transfer.dragged, std::vector<std::string>{saved});
    ASSERT_TRUE(transfer.held);
    // Ends the drag. Its answer goes through the UI queue like the others, hence the second drain.
    transfer.held({});
    host.drain();
    ASSERT_TRUE(late && late->has_value());
    EXPECT_EQ(**late, "null");
}

TEST(Bridge, EventsWaitForReadyAndKeepTheirOrder) {
    FakeHost host;
    Bridge bridge(host, nullptr, nullptr);
    std::vector<std::thread> emitters;
    // Emitted before the page has said it is ready. The ratios are 0.0, 0.5 and 1.0, so the first
    // and last scripts show whether the order was kept.
    for (int i = 0; i < 3; ++i) bridge.emit("export-progress", {{"ratio", i / 2.0}});
    host.drain();
    EXPECT_TRUE(host.scripts.empty());
    // The "ready" request is what releases the events held so far.
    bridge.handle(R"({"cmd":"ready","args":{}})", true, [](Outcome) {});
    host.drain();
    ASSERT_EQ(host.scripts.size(), 3u);
    EXPECT_NE(host.scripts[0].find(R"(z.onEvent("export-progress",{"ratio":0.0}))"), std::string::npos)
        << host.scripts[0];
    EXPECT_NE(host.scripts[2].find(R"({"ratio":1.0})"), std::string::npos);
    // A new document has not said it is ready, so the next event waits again and the count of
    // scripts stays at three.
    bridge.document_changed();
    bridge.emit("drag-drop", {{"type", "leave"}});
    host.drain();
    EXPECT_EQ(host.scripts.size(), 3u);
}

TEST(Bridge, EventScriptCarriesAnyText) {
    // The path mixes a closing script tag, both kinds of quote and a line separator. In the script
    // the double quote alone gains a backslash; the rest is expected as it stands.
    const auto script = event_script("drag-drop", {{"paths", {"/a/</script>\"'\u2028é"}}});
    // JSON text is a JavaScript expression; U+2028 is legal in string literals since ES2019.
    EXPECT_NE(script.find(std::string(R"("/a/</script>\"')") + "\u2028é\""), std::string::npos) << script;
}

// The page's request envelope: only our own form gets through to the bridge.
TEST(PageRequests, OnlyTheEnvelopeOfOurOwnPagePasses) {
    struct Case {
        const char* label;
        std::string text;
        bool passes;
    };
    // One hundred arrays inside each other, more than the 64 levels a command request may have.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::vector<Case> cases = {
        {"ours", R"({"id":"k3x9-12","message":"{\"cmd\":\"ready\",\"args\":{}}"})", true},
        {"key order", R"({"message":"m","id":"a-1"})", true},
        {"the bare request", R"({"cmd":"ready","args":{}})", false},
        {"number id", R"({"id":12,"message":"m"})", false},
        {"empty id", R"({"id":"","message":"m"})", false},
        {"id that is script", R"({"id":"a');alert(1);('","message":"m"})", false},
        {"id too long", R"({"id":")" + std::string(65, 'a') + R"(","message":"m"})", false},
        {"object message", R"({"id":"a-1","message":{"cmd":"ready"}})", false},
        {"extra key", R"({"id":"a-1","message":"m","more":1})", false},
        {"not JSON", "{id:a}", false},
        {"too deep", R"({"id":"a-1","message":"m","x":)" + deep + "}", false},
    };
    // The label, not the text, identifies a failing case, as some of the texts are long.
    for (const auto& c : cases) {
        const auto request = parse_page_request(c.text);
        EXPECT_EQ(request.has_value(), c.passes) << c.label;
    }
    // The message is itself JSON text inside a JSON string. Reading the envelope removes one level
    // of escaping, and what is left is what the bridge takes as a request.
    const auto request = parse_page_request(R"({"id":"k3x9-12","message":"{\"cmd\":\"ready\"}"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "k3x9-12");
    EXPECT_EQ(request->message, R"({"cmd":"ready"})");
}

TEST(FileServer, RequestPaths) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // `status` counts only where no file is expected, so good rows leave it at 0. A wrong or
    // missing token gives 403; the right token before something that is no absolute path gives
    // 404. The paths are already decoded, so the '%' in "100%.mp4" is a plain character. The row
    // with a NUL gives its length, or the string would end at "/a".
    const struct {
        std::string path;
        std::optional<std::string> file;
        unsigned status;
    } rows[] = {
        {"/" + token + "//tmp/100%.mp4", "/tmp/100%.mp4", 0},
        {"/" + token + "//tmp/a b #é.mp4", "/tmp/a b #é.mp4", 0},
        {"/" + token + "/relative.mp4", std::nullopt, 404},
        {"/" + token + "/" + std::string("/a\0b", 4), std::nullopt, 404},
        {"/" + token + "/", std::nullopt, 404},
        {"/ffffffffffffffffffffffffffffffff//tmp/a.mp4", std::nullopt, 403},
        {"/" + token + "x//tmp/a.mp4", std::nullopt, 403},
        {"/short", std::nullopt, 403},
        {"", std::nullopt, 403},
    };
    for (const auto& row : rows) {
        auto path = gtk::path_of_request(row.path, token);
        if (row.file) {
            ASSERT_TRUE(path.has_value()) << row.path;
            EXPECT_EQ(*path, *row.file);
        } else {
            ASSERT_FALSE(path.has_value()) << row.path;
            EXPECT_EQ(path.error(), row.status) << row.path;
        }
    }
}

// The server on its own thread and main context, a real HTTP client on this one.
class ServedFiles : public ::testing::Test {
  protected:
    // Starts the server thread and waits for its address before anything else is set up, so a test
    // body finds the server listening.
    void SetUp() override {
        std::promise<std::string> started;
        auto base = started.get_future();
        thread_ = std::thread([this, &started] {
            GMainContext* context = g_main_context_new();
            // Has to come before the server starts: the server's sources attach to the thread's
            // default context, and the loop below runs that same context.
            g_main_context_push_thread_default(context);
            auto server = gtk::FileServer::start(limits_);
            loop_ = g_main_loop_new(context, FALSE);
            // loop_ is set before this line, and the other thread reads it after get() has
            // returned, so the promise also orders the two. An empty string tells it that the
            // server did not start.
            started.set_value(server ? (*server)->base() : "");
            g_main_loop_run(loop_);
            // The server is released on the thread it was started on, while its context is still
            // the default there.
            server->reset();
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        base_ = base.get();
        ASSERT_FALSE(base_.empty());
        // The process number keeps runs side by side apart. The spaces make sure that each file's
        // address needs escaping.
        dir_ = std::filesystem::temp_directory_path() / ("zafro shell files " + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        session_ = soup_session_new();
    }
    void TearDown() override {
        // The client goes first, then the loop is stopped and its thread joined. The folder is
        // removed last, when no server is left that could be reading from it.
        g_object_unref(session_);
        g_main_loop_quit(loop_);
        thread_.join();
        std::filesystem::remove_all(dir_);
    }

    // A header the server did not send is an empty string here, and a request that got no answer
    // has status 0.
    struct Answer {
        unsigned status = 0;
        std::string body;
        std::string type;
        std::string range;
        std::string nosniff;
        std::string server;
        std::string length;
    };
    // Blocks this thread until the whole body is in. That works because the server runs on a
    // thread of its own; on a shared one neither side could go on.
    Answer get(const std::string& url, const char* range = nullptr, const char* method = "GET") {
        SoupMessage* message = soup_message_new(method, url.c_str());
        if (range) soup_message_headers_replace(soup_message_get_request_headers(message), "Range", range);
        GBytes* bytes = soup_session_send_and_read(session_, message, nullptr, nullptr);
        Answer answer;
        answer.status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        auto header = [&](const char* name) {
            const char* value = soup_message_headers_get_one(headers, name);
            return std::string(value ? value : "");
        };
        answer.type = header("Content-Type");
        answer.range = header("Content-Range");
        answer.nosniff = header("X-Content-Type-Options");
        answer.server = header("Server");
        answer.length = header("Content-Length");
        if (bytes) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // GLib may give a null pointer for an empty body, which a string must not be built
            // from.
            answer.body.assign(data ? data : "", size);
            g_bytes_unref(bytes);
        }
        g_object_unref(message);
        return answer;
    }
    std::string url_of(const std::filesystem::path& path) {
        // Without a list of allowed characters the slashes are escaped too, so "/tmp/a b" becomes
        // "%2Ftmp%2Fa%20b". Bytes above 7F are escaped one by one, whether or not they form UTF-8.
        gchar* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        std::string url = base_ + encoded;
        g_free(encoded);
        return url;
    }
    // Written and allowed, as a file the user opened.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = unlisted(name, bytes);
        served_files().allow(path.string());
        return path;
    }
    // Writes the file without allowing it, for tests that expect a refusal or that allow the file
    // in some other way.
    std::filesystem::path unlisted(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A raw connection to the server, for what a session would hide: who closes, when the answer comes.
    // Reads give up after 20 s, so a server that never answers fails the test instead of holding it.
    int connect_raw() {
        // The last colon of the base address is the one before the port, and the number ends at
        // the following slash, where from_chars stops.
        const auto colon = base_.rfind(':');
        int port = 0;
        std::from_chars(base_.data() + colon + 1, base_.data() + base_.size(), port);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        const timeval limit{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }
    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // One call may take just a part of the bytes, hence the loop. With MSG_NOSIGNAL a
            // connection the server has closed gives an error here, where a signal would end the
            // test process.
            const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Reads one answer: the head, then as many body bytes as Content-Length says. Empty when the server
    // closed first.
    static std::string read_answer(int fd) {
        std::string seen;
        char chunk[4096];
        // Stays at its largest value until the head is complete, so the loop goes on reading
        // without knowing the full size.
        std::size_t wanted = std::string::npos;
        while (seen.size() < wanted) {
            const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            // A closed connection, an error and the 20-second limit all end the reading, and the
            // caller gets what had arrived by then.
            if (got <= 0) break;
            seen.append(chunk, static_cast<std::size_t>(got));
            const auto head_end = seen.find("\r\n\r\n");
            if (wanted == std::string::npos && head_end != std::string::npos) {
                std::size_t length = 0;
                const auto at = seen.find("Content-Length: ");
                if (at != std::string::npos && at < head_end)
                    std::from_chars(seen.data() + at + 16, seen.data() + head_end, length);
                // The total is the head, its four closing bytes and the body: a head of 150 bytes
                // with a length of 100 makes 254. The length is looked for inside the head alone,
                // at 16 characters past the start of its name; without one the answer ends with
                // the head.
                wanted = head_end + 4 + length;
            }
        }
        return seen;
    }
    // The part of the address after the host, as it stands in a request line: a slash, the token,
    // a slash and the escaped path.
    std::string request_path(const std::filesystem::path& path) {
        return url_of(path).substr(base_.find('/', std::strlen("http://")));
    }

    gtk::FileServerLimits limits_;  // set by a derived fixture's constructor
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::string base_;
    std::filesystem::path dir_;
    SoupSession* session_ = nullptr;
};

TEST_F(ServedFiles, WholeFilesRangesAndRefusals) {
    std::string bytes;
    // The letters repeat with a period of 26, so a part cut one byte too early or too late does
    // not match.
    for (int i = 0; i < 5000; ++i) bytes += char('a' + i % 26);
    const auto video = write("clip #1 été 100%.mp4", bytes);

    auto whole = get(url_of(video));
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.type, "video/mp4");
    EXPECT_EQ(whole.nosniff, "nosniff");

    // First and last byte, both included. For 5000 bytes, "4990-" and "-10" name the same last
    // ten, and an end past the file is clipped to 4999.
    const struct {
        const char* range;
        std::size_t first;
        std::size_t last;
    } ranges[] = {{"bytes=0-99", 0, 99},
                  {"bytes=4990-", 4990, 4999},
                  {"bytes=-10", 4990, 4999},
                  {"bytes=100-99999", 100, 4999}};
    for (const auto& row : ranges) {
        auto part = get(url_of(video), row.range);
        EXPECT_EQ(part.status, 206u) << row.range;
        EXPECT_EQ(part.body, bytes.substr(row.first, row.last - row.first + 1)) << row.range;
        EXPECT_EQ(part.range, "bytes " + std::to_string(row.first) + "-" + std::to_string(row.last) + "/5000")
            << row.range;
    }
    EXPECT_EQ(get(url_of(video), "bytes=6000-7000").status, 416u);

    auto head = get(url_of(video), nullptr, "HEAD");
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());

    // A document is never served as one.
    const auto html = write("page.html", "<script>alert(1)</script>");
    auto served = get(url_of(html));
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.type, "application/octet-stream");
    EXPECT_EQ(served.nosniff, "nosniff");

    // The base address ends with a slash, so the character before it is the last of the token.
    // Changing that one character is enough for a 403.
    std::string wrong = url_of(video);
    wrong[base_.size() - 2] = wrong[base_.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(get(wrong).status, 403u);
    // Allowed, then gone or not a file.
    served_files().allow((dir_ / "missing.mp4").string());
    // A folder can be on the list and still is not sent. It gives the 404 of a missing file, where
    // a path that is not on the list would give 403.
    served_files().allow(dir_.string());
    EXPECT_EQ(get(url_of(dir_ / "missing.mp4")).status, 404u);
    EXPECT_EQ(get(url_of(dir_)).status, 404u);
    EXPECT_EQ(get(url_of(video), nullptr, "POST").status, 405u);
}

// A name that is not UTF-8 is allowed and asked for by its text form (the page's encodeURIComponent of
// it); its bytes name the file, and a look-alike with U+FFFD is another file.
TEST_F(ServedFiles, NamesThatAreNotUtf8AreServedByTheirBytes) {
    std::filesystem::create_directory(dir_ / "d\xE9mo");
    const auto video = unlisted("d\xE9mo/caf\xE9.mp4", "vid\xE9o");
    const auto look_alike = unlisted("d\xE9mo/caf\xEF\xBF\xBD.mp4", "autre");
    const std::string text = platform::path_text(video);
    served_files().allow(text);
    // Escapes the text form of a name, as the page would, while url_of() escapes the bytes on
    // disk. For names like these the two addresses differ, and both have to reach the same file.
    const auto url_of_text = [&](const std::string& path) {
        gchar* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        std::string url = base_ + encoded;
        g_free(encoded);
        return url;
    };
    const auto served = get(url_of_text(text));
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.body, "vid\xE9o");
    EXPECT_EQ(served.type, "video/mp4");
    EXPECT_EQ(get(url_of(video)).body, "vid\xE9o") << "the bytes themselves, percent-encoded";
    // Refused under its own bytes and under its text form as well. If both files had the same text
    // form, the second request would be answered with the other file's contents.
    EXPECT_EQ(get(url_of(look_alike)).status, 403u);
    EXPECT_EQ(get(url_of_text(platform::path_text(look_alike))).status, 403u);
}

// The server runs in this process, so its sockets are counted together with the client's. Reading
// the folder opens one descriptor itself, which is part of each count and so cancels out.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

TEST_F(ServedFiles, ConnectionsTheClientClosedAreReleased) {
    const auto video = write("clip.mp4", std::string(1000, 'v'));
    const std::string request = "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto before = open_descriptors();
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0) << "request " << i;
        ASSERT_TRUE(send_all(fd, request));
        const auto answer = read_answer(fd);
        // Closed from this side, ahead of the check, without asking the server to close. Were the
        // server to miss it, each round would leave one descriptor behind.
        close(fd);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "request " << i << ": " << answer.substr(0, 200);
    }
    // The server notices each close on its own thread; give it the time to.
    std::size_t now = open_descriptors();
    // Waits up to ten seconds, 200 times 50 ms, and stops as soon as the count is low enough. The
    // margin of 8 is for descriptors that come and go on their own; a thousand leaked sockets
    // would be far above it.
    for (int i = 0; i < 200 && now > before + 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = open_descriptors();
    }
    EXPECT_LE(now, before + 8) << "descriptors before: " << before;
}

TEST(ByteRanges, AnswersAsHttpSays) {
    using Kind = RangeAnswer::Kind;
    // Both ends of a range are included, and a null header means that none was sent. The result is
    // sorted, and ranges that overlap or touch are joined: 0-10, 5-20 and 21-30 become 0-30. An
    // end too large for 64 bits counts as past the file. The long row has 17 ranges that touch; it
    // still gives the whole file, so they are counted before they are joined.
    const struct {
        const char* header;
        std::uint64_t length;
        Kind kind;
        std::vector<ByteRange> ranges;
    } rows[] = {
        {nullptr, 100, Kind::whole, {}},
        {"bytes=0-9", 100, Kind::partial, {{0, 9}}},
        {"bytes=90-", 100, Kind::partial, {{90, 99}}},
        {"bytes=-10", 100, Kind::partial, {{90, 99}}},
        {"bytes=-1000", 100, Kind::partial, {{0, 99}}},
        {"bytes=50-5000", 100, Kind::partial, {{50, 99}}},
        {"bytes=99-99", 100, Kind::partial, {{99, 99}}},
        {"bytes=0-99999999999999999999999", 100, Kind::partial, {{0, 99}}},
        {"Bytes = 1-2", 100, Kind::whole, {}},
        {"BYTES=1-2", 100, Kind::partial, {{1, 2}}},
        {"bytes=0-1, 10-19 ,30-", 100, Kind::partial, {{0, 1}, {10, 19}, {30, 99}}},
        {"bytes=10-19,0-1", 100, Kind::partial, {{0, 1}, {10, 19}}},
        {"bytes=0-10,5-20,21-30", 100, Kind::partial, {{0, 30}}},
        {"bytes=0-1,,5-6", 100, Kind::partial, {{0, 1}, {5, 6}}},
        {"bytes=200-300,0-1", 100, Kind::partial, {{0, 1}}},
        // Nothing satisfiable: past the end, or an empty suffix.
        {"bytes=100-", 100, Kind::unsatisfiable, {}},
        {"bytes=6000-7000", 100, Kind::unsatisfiable, {}},
        {"bytes=-0", 100, Kind::unsatisfiable, {}},
        {"bytes=100-200, 300-", 100, Kind::unsatisfiable, {}},
        // Malformed or not ours: ignored, the whole file.
        {"bytes=9-5", 100, Kind::whole, {}},
        {"bytes=abc", 100, Kind::whole, {}},
        {"bytes=1-2-3", 100, Kind::whole, {}},
        {"bytes=-", 100, Kind::whole, {}},
        {"bytes=+1-2", 100, Kind::whole, {}},
        {"bytes=0x1-2", 100, Kind::whole, {}},
        {"bytes=", 100, Kind::whole, {}},
        {"bytes=,", 100, Kind::whole, {}},
        {"items=0-1", 100, Kind::whole, {}},
        {"0-1", 100, Kind::whole, {}},
        {"bytes=0-1,2-3,4-5,6-7,8-9,10-11,12-13,14-15,16-17,18-19,20-21,22-23,24-25,26-27,28-29,30-31,32-33",
         100,
         Kind::whole,
         {}},
        // An empty file is always sent whole (and empty).
        {"bytes=0-10", 0, Kind::whole, {}},
        {"bytes=-5", 0, Kind::whole, {}},
    };
    for (const auto& row : rows) {
        const auto answer = answer_range(row.header, row.length);
        // The label stands in for a null header, which cannot be streamed as text.
        const std::string label = row.header ? row.header : "(none)";
        EXPECT_EQ(answer.kind, row.kind) << label;
        EXPECT_EQ(answer.ranges, row.ranges) << label;
    }
}

TEST_F(ServedFiles, RangesOverHttp) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += char('a' + i % 26);
    const auto video = write("clip.mp4", bytes);

    auto malformed = get(url_of(video), "bytes=9-5");
    EXPECT_EQ(malformed.status, 200u);
    EXPECT_EQ(malformed.body, bytes);

    auto beyond = get(url_of(video), "bytes=1000-");
    EXPECT_EQ(beyond.status, 416u);
    EXPECT_EQ(beyond.range, "bytes */1000");

    auto clipped = get(url_of(video), "bytes=990-2000");
    EXPECT_EQ(clipped.status, 206u);
    EXPECT_EQ(clipped.range, "bytes 990-999/1000");
    EXPECT_EQ(clipped.body, bytes.substr(990));

    // Several ranges: one part each, in the multipart form.
    auto several = get(url_of(video), "bytes=-5,0-2");
    EXPECT_EQ(several.status, 206u);
    // The server picks the boundary, so it is read from the answer's type to build the expected
    // body. It is taken up to the end of the header, which requires it to be the last parameter
    // and to stand without quotes.
    const auto boundary_at = several.type.find("boundary=");
    ASSERT_TRUE(several.type.starts_with("multipart/byteranges; ") && boundary_at != std::string::npos)
        << several.type;
    const std::string boundary = several.type.substr(boundary_at + 9);
    // The last five bytes were asked for first but come second, as the parts follow the order of
    // the file. Each part repeats the file's type and its own range, and the closing boundary has
    // two more dashes.
    EXPECT_EQ(several.body, "--" + boundary +
                                "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-2/1000\r\n\r\n" +
                                bytes.substr(0, 3) + "\r\n--" + boundary +
                                "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 995-999/1000\r\n\r\n" +
                                bytes.substr(995) + "\r\n--" + boundary + "--\r\n");
    auto head = get(url_of(video), "bytes=-5,0-2", "HEAD");
    EXPECT_EQ(head.status, 206u);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(ServedFiles, AnEmptyFileIsAnEmpty200) {
    const auto empty = write("empty.mp4", "");
    // The cast gives all three entries one type, which the list needs. No byte of an empty file
    // can satisfy a range, yet the answer is a plain 200 and not a 416.
    for (const char* range : {static_cast<const char*>(nullptr), "bytes=0-10", "bytes=-1"}) {
        auto answer = get(url_of(empty), range);
        EXPECT_EQ(answer.status, 200u) << (range ? range : "(none)");
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(answer.type, "video/mp4");
    }
    EXPECT_EQ(get(url_of(empty), nullptr, "HEAD").status, 200u);
}

TEST_F(ServedFiles, RefusedBeforeTheBodyIsRead) {
    const auto video = write("clip.mp4", "v");
    std::string wrong_token = request_path(video);
    // Character 0 is the slash, so this changes the first character of the token.
    wrong_token[1] = wrong_token[1] == '0' ? '1' : '0';
    // In the last row the first 34 characters are a slash, the 32 of the token and another slash.
    // The token is right there and the path after it is relative, hence 404 and not 403.
    const struct {
        std::string head;
        const char* status;
    } rows[] = {
        {"POST " + request_path(video), "HTTP/1.1 405"},
        {"PUT " + request_path(video), "HTTP/1.1 405"},
        {"GET " + wrong_token, "HTTP/1.1 403"},
        {"GET " + request_path(video).substr(0, 34) + "relative.mp4", "HTTP/1.1 404"},
    };
    const std::string chunk(64 * 1024, 'b');
    for (const auto& row : rows) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        // A gigabyte announced, 64 KiB sent: the answer must come without the rest.
        ASSERT_TRUE(
            send_all(fd, row.head + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n"));
        ASSERT_TRUE(send_all(fd, chunk));
        // The rest of the body is not sent at any point. A server that waited for it would run
        // into the 20-second limit, and the empty answer would fail the check.
        const auto answer = read_answer(fd);
        close(fd);
        EXPECT_TRUE(answer.starts_with(row.status)) << row.head << ": " << answer.substr(0, 200);
    }
}

// Only what the user opened or chose, and our own temporary files: not any file the user can read.
TEST_F(ServedFiles, OnlyAllowedFilesAreServed) {
    const auto opened = write("ouvert.mp4", "video");
    const auto other = unlisted("autre.mp4", "secret");
    // Files in this folder are served without being put on the list, as the preview below shows.
    const auto own = zafro::platform::private_temp_dir();
    ASSERT_TRUE(own) << own.error();
    std::ofstream(*own / "apercu.gif", std::ios::binary) << "GIF89a";
    std::filesystem::create_symlink(other, *own / "lien.mp4");
    // A link the user opened, re-pointed since to another file.
    std::filesystem::create_symlink(opened, dir_ / "lien ouvert.mp4");
    served_files().allow((dir_ / "lien ouvert.mp4").string());
    // The paths are compared after they are resolved: a "." in the middle changes nothing, and a
    // link counts as the file it leads to. That is why the link in our own folder is refused.
    const struct {
        std::filesystem::path path;
        unsigned status;
    } rows[] =
        {
            {opened, 200},
            {dir_ / "." / "ouvert.mp4", 200},
            {dir_ / "lien ouvert.mp4", 200},
            {other, 403},
            {"/etc/passwd", 403},
            {*own / "apercu.gif", 200},
            {*own / "lien.mp4", 403},  // a link in our folder to a file outside it
        };
    for (const auto& row : rows)
        EXPECT_EQ(get(url_of(row.path)).status, row.status) << row.path << " " << url_of(row.path);
    // The link keeps its name, which was allowed, but now leads to a file that was not. The 403
    // shows that the name alone does not carry the permission.
    std::filesystem::remove(dir_ / "lien ouvert.mp4");
    std::filesystem::create_symlink(other, dir_ / "lien ouvert.mp4");
    EXPECT_EQ(get(url_of(dir_ / "lien ouvert.mp4")).status, 403u);
    // This folder lies outside the test's own one, which is all that TearDown removes, so these
    // two are deleted here.
    std::filesystem::remove(*own / "apercu.gif");
    std::filesystem::remove(*own / "lien.mp4");
}

// The paths the bridge hands the page are the ones the server then serves.
TEST(ServedFilesRegistry, TheBridgeAllowsWhatItHandsThePage) {
    const auto dir = std::filesystem::temp_directory_path() / ("zafro served " + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"ouvert.mp4", "déposé.mp4", "ouvert avec.mp4", "jamais.mp4"})
        std::ofstream(dir / name) << "x";
    struct Dialogs : DialogService {
        std::string chosen;
        void open_file(const OpenFileRequest&, PathChosen reply) override { reply(chosen); }
        void save_file(const SaveFileRequest&, PathChosen reply) override { reply(chosen); }
    } dialogs;
    // Runs posted work at once, so each request below has had its effect when handle() returns and
    // no queue has to be drained.
    struct Host : BridgeHost {
        void post_to_ui(std::function<void()> work) override { work(); }
        void run_in_page(const std::string&) override {}
    } host;
    Bridge bridge(host, &dialogs, nullptr);
    const auto text = [&](const char* name) { return (dir / name).string(); };
    dialogs.chosen = text("ouvert.mp4");
    bridge.handle(R"({"cmd":"dialog_open","args":{}})", true, [](Outcome) {});
    dialogs.chosen = text("sortie.gif");  // not there yet
    bridge.handle(R"({"cmd":"dialog_save","args":{"defaultPath":"a.gif"}})", true, [](Outcome) {});
    bridge.emit("drag-drop", drop_payload("drop", {text("déposé.mp4")}, 1, 2));
    // A file merely held over the window has not been given to the application. Its payload
    // differs from the drop above in its kind, and that has to be enough to keep it off the list.
    bridge.emit("drag-drop", drop_payload("over", {text("jamais.mp4")}, 1, 2));
    deliver_opened_file(text("ouvert avec.mp4"), bridge);
    for (const char* name : {"ouvert.mp4", "sortie.gif", "déposé.mp4", "ouvert avec.mp4"})
        EXPECT_TRUE(served_files().allows(text(name))) << name;
    EXPECT_FALSE(served_files().allows(text("jamais.mp4")));
    std::filesystem::remove_all(dir);
}

// More ranges than answered apart: the whole file, with its true length, at once.
TEST_F(ServedFiles, ManyRangesGetTheWholeFile) {
    std::string bytes(100000, 'r');
    const auto video = write("clip.mp4", bytes);
    std::string many = "bytes=0-0";
    // Adds 100-110, 200-210 and so on up to 4000-4010. With the first range that makes 41, none of
    // which touch each other, so joining them would not bring the number down.
    for (int i = 1; i <= 40; ++i) many += "," + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 10);
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(
        fd, "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + many + "\r\n\r\n"));
    const auto answer = read_answer(fd);
    close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    const auto head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // The two extra characters keep the line break after the last header, so the length is found
    // even if it stands last.
    EXPECT_NE(answer.substr(0, head_end + 2).find("Content-Length: 100000\r\n"), std::string::npos)
        << answer.substr(0, head_end) << "|" << answer.substr(head_end, 100);
    EXPECT_EQ(answer.substr(head_end + 4), bytes);
    // The same request through an ordinary client, which would notice a length that does not match
    // the body.
    auto through_session = get(url_of(video), many.c_str());
    EXPECT_EQ(through_session.status, 200u);
    EXPECT_EQ(through_session.body.size(), bytes.size());
}

TEST_F(ServedFiles, NoServerHeader) {
    const auto video = write("clip.mp4", "v");
    // A whole file, a part and a refusal: three kinds of answer, and none may carry the header.
    for (const auto& answer :
         {get(url_of(video)), get(url_of(video), "bytes=0-0"), get(url_of(dir_ / "absent.mp4"))})
        EXPECT_EQ(answer.server, "");
}

// A request with the token but a body: refused before the body is read, and the connection closed.
TEST_F(ServedFiles, ABodyIsRefusedBeforeItIsRead) {
    const auto video = write("clip.mp4", "v");
    // A single announced byte is refused just like a gigabyte, so what counts is that there is a
    // body and not its size. A chunked body announces no size and gets a different status.
    const struct {
        std::string headers;
        const char* status;
    } rows[] = {
        {"Content-Length: 1073741824\r\n", "HTTP/1.1 413"},
        {"Content-Length: 1\r\n", "HTTP/1.1 413"},
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 400"},
    };
    const std::string chunk(64 * 1024, 'b');
    for (const auto& row : rows) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(
            fd, "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + row.headers + "\r\n"));
        // The result is not checked, because the server may have answered and closed before all of
        // this is sent.
        send_all(fd, chunk);
        const auto answer = read_answer(fd);
        EXPECT_TRUE(answer.starts_with(row.status)) << row.headers << answer.substr(0, 200);
        char byte = 0;
        // Zero is an orderly close. A negative result is accepted too, since closing with unread
        // data can reset the connection.
        EXPECT_LE(recv(fd, &byte, 1, 0), 0) << row.headers << ": the connection stayed open";
        close(fd);
    }
}

// Limits small enough to be reached in a test: a cap of four, or a one-second idle timeout.
class CappedServedFiles : public ServedFiles {
  protected:
    // The limits are set in the constructor because SetUp() hands them to the server when it
    // starts it, and a test body would come too late. With both deadlines at 60 seconds, a
    // connection closed within a test was closed by the cap.
    CappedServedFiles() { limits_ = {.idle_seconds = 60, .header_seconds = 60, .max_connections = 4}; }
};
class ShortIdleServedFiles : public ServedFiles {
  protected:
    // The header deadline is left at its default, and the cap is far above the one connection this
    // test opens at a time.
    ShortIdleServedFiles() { limits_ = {.idle_seconds = 1, .max_connections = 32}; }
};
class SlowHeadersServedFiles : public ServedFiles {
  protected:
    // The reverse of the other two: a long idle limit and a short time for the headers, so a
    // trickle of bytes does not keep a connection open.
    SlowHeadersServedFiles() { limits_ = {.idle_seconds = 60, .header_seconds = 1, .max_connections = 4}; }
};

// Another local user holding connections open with a byte now and then, never a whole request: each is
// closed after the headers' deadline, and the page still gets in meanwhile.
TEST_F(SlowHeadersServedFiles, SlowIdleConnectionsNeverKeepThePageOut) {
    const auto video = write("clip.mp4", std::string(100, 'v'));
    const std::string request = "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> slow;
    // Eight is twice the cap. Each connection sends the first letter of a request, so it is not
    // silent, yet its head is never complete.
    for (int i = 0; i < 8; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "G"));
        slow.push_back(fd);
    }
    const int page = connect_raw();
    ASSERT_GE(page, 0);
    ASSERT_TRUE(send_all(page, request));
    const auto first = read_answer(page);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << "the page was kept out: " << first;
    for (int fd : slow) {
        char byte = 0;
        // Exactly zero is required: the server has to close in order. A read that ran into its
        // time limit would give a negative result and fail.
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "a connection without a request stayed open";
        close(fd);
    }
    close(page);
    // And once they are gone, as before.
    const int later = connect_raw();
    ASSERT_GE(later, 0);
    ASSERT_TRUE(send_all(later, request));
    EXPECT_TRUE(read_answer(later).starts_with("HTTP/1.1 200"));
    close(later);
}

// Connections yet to send a request are capped: one more closes the oldest of them, so a newcomer (the
// page) always gets in.
TEST_F(CappedServedFiles, OneConnectionTooManyClosesTheOldestWaitingOne) {
    const auto video = write("clip.mp4", std::string(100, 'v'));
    const std::string request = "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int open[4];
    // They are opened one after the other, so open[0] is the oldest. The fifth connection goes
    // over the cap of four.
    for (int& fd : open) ASSERT_GE(fd = connect_raw(), 0);
    const int extra = connect_raw();
    ASSERT_GE(extra, 0);
    // Closed by the server at once: the deadlines are longer than the read's own limit.
    char byte = 0;
    EXPECT_EQ(recv(open[0], &byte, 1, 0), 0) << "the oldest waiting connection was not closed";
    close(open[0]);
    // The newcomer and the three others are still served, so the cap cost one connection and no
    // more.
    for (int fd : {open[1], open[2], open[3], extra}) {
        ASSERT_TRUE(send_all(fd, request));
        EXPECT_TRUE(read_answer(fd).starts_with("HTTP/1.1 200"));
        close(fd);
    }
}

TEST_F(ShortIdleServedFiles, IdleConnectionsAreClosed) {
    const auto video = write("clip.mp4", std::string(100, 'v'));
    const int silent = connect_raw();
    ASSERT_GE(silent, 0);
    char byte = 0;
    // Nothing was sent, so the read returns when the server gives up after its one idle second.
    // Without that limit it would fail after 20 seconds.
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "a connection that sent nothing was left open";
    close(silent);
    // Between two requests too.
    const int kept = connect_raw();
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(send_all(kept, "GET " + request_path(video) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(read_answer(kept).starts_with("HTTP/1.1 200"));
    // The first answer was read in full, so no bytes of it remain and a result of zero can only
    // mean that the server closed.
    EXPECT_EQ(recv(kept, &byte, 1, 0), 0) << "a kept-alive connection was left open";
    close(kept);
}

}  // namespace
}  // namespace zafro::shell
