// The shell without a window: configuration, policy, media types, request parsing and routing, the event
// queue, embedded files, and the loopback file server over real HTTP.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/csp.hpp"
#include "shell/gtk/file_server.hpp"
#include "shell/mime.hpp"

namespace zafro::shell {
namespace {

using nlohmann::json;

TEST(Config, BuiltIn) {
    const auto config = builtin_config();
    EXPECT_EQ(config.identity.product_name, "ZAFRO GIF");
    EXPECT_EQ(config.identity.version, "0.1.0");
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

TEST(Csp, Directives) {
    EXPECT_EQ(content_security_policy("http://127.0.0.1:4242"),
              "default-src 'self'; img-src 'self' http://127.0.0.1:4242 blob: data:; media-src 'self' "
              "http://127.0.0.1:4242; style-src 'self' 'unsafe-inline'; frame-src 'none'");
}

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
        ASSERT_EQ(request.has_value(), row.cmd != nullptr) << row.text;
        if (request) {
            EXPECT_EQ(request->cmd, row.cmd);
            EXPECT_TRUE(request->args.is_object());
        }
    }
}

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

class FakeHost final : public BridgeHost {
  public:
    void post_to_ui(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    void run_in_page(const std::string& script) override { scripts.push_back(script); }
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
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
    void open_file(const OpenFileRequest& request, PathChosen chosen) override {
        titles.push_back(request.title.value_or(""));
        chosen(std::optional<std::string>("/home/u/vidéo #1.mp4"));
    }
    void save_file(const SaveFileRequest&, PathChosen chosen) override {
        chosen(std::optional<std::string>());
    }
    std::vector<std::string> titles;
};

class FakeOpener final : public OpenerService {
  public:
    void reveal(const std::string& path, Done done) override {
        revealed.push_back(path);
        done({});
    }
    std::vector<std::string> revealed;
};

struct Routed {
    FakeHost host;
    FakeDialogs dialogs;
    FakeOpener opener;
    Bridge bridge{host, &dialogs, &opener};
    std::vector<std::string> dispatched;
    std::vector<std::thread> workers;

    Routed() {
        bridge.set_commands(CommandHandler{
            [](std::string_view name) {
                return name == "probe_video" || name == "cancel_conversion" || name == "ordered";
            },
            [this](std::string_view name, const json&, app::Reply reply) {
                dispatched.emplace_back(name);
                if (name == "cancel_conversion") return reply(nlohmann::ordered_json(nullptr));
                if (name == "ordered")
                    return reply(nlohmann::ordered_json{{"width", 1}, {"height", 2}, {"alpha", false}});
                // Asynchronous commands answer on a worker thread.
                workers.emplace_back([reply] {
                    reply(std::unexpected(std::string("Format vidéo non reconnu ou non pris en charge.")));
                });
            }});
    }
    ~Routed() {
        for (auto& worker : workers) worker.join();
    }
    std::optional<Outcome> call(const std::string& message, bool trusted = true) {
        std::optional<Outcome> outcome;
        bridge.handle(message, trusted, [&](Outcome answer) { outcome = std::move(answer); });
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
    EXPECT_EQ(parse_request(R"({"cmd":"x","args":{"a":)" + std::string(200000, '[')).error(), "Requête invalide : imbrication de plus de 64 niveaux.");

    FakeHost host;
    Bridge bridge(host, nullptr, nullptr);
    std::optional<Outcome> answer;
    bridge.handle(R"({"cmd":")" + std::string(50'000'000, 'z') + R"("})", true, [&](Outcome o) { answer = std::move(o); });
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_LT(answer->error().size(), 120u);
    EXPECT_TRUE(answer->error().starts_with("Commande inconnue : zzz")) << answer->error();
}

TEST(Bridge, RoutesEachCommand) {
    Routed routed;
    const struct {
        const char* message;
        bool trusted;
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
    EXPECT_EQ(routed.opener.revealed, (std::vector<std::string>{"/x/a.gif"}));
    EXPECT_EQ(routed.dialogs.titles, (std::vector<std::string>{"T"}));
}

TEST(Bridge, EventsWaitForReadyAndKeepTheirOrder) {
    FakeHost host;
    Bridge bridge(host, nullptr, nullptr);
    std::vector<std::thread> emitters;
    for (int i = 0; i < 3; ++i) bridge.emit("export-progress", {{"ratio", i / 2.0}});
    host.drain();
    EXPECT_TRUE(host.scripts.empty());
    bridge.handle(R"({"cmd":"ready","args":{}})", true, [](Outcome) {});
    host.drain();
    ASSERT_EQ(host.scripts.size(), 3u);
    EXPECT_NE(host.scripts[0].find(R"(z.onEvent("export-progress",{"ratio":0.0}))"), std::string::npos)
        << host.scripts[0];
    EXPECT_NE(host.scripts[2].find(R"({"ratio":1.0})"), std::string::npos);
    bridge.document_changed();
    bridge.emit("drag-drop", {{"type", "leave"}});
    host.drain();
    EXPECT_EQ(host.scripts.size(), 3u);
}

TEST(Bridge, EventScriptCarriesAnyText) {
    const auto script = event_script("drag-drop", {{"paths", {"/a/</script>\"'\u2028é"}}});
    // JSON text is a JavaScript expression; U+2028 is legal in string literals since ES2019.
    EXPECT_NE(script.find(std::string(R"("/a/</script>\"')") + "\u2028é\""), std::string::npos) << script;
}

TEST(FileServer, RequestPaths) {
    const std::string token = "0123456789abcdef0123456789abcdef";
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
    void SetUp() override {
        std::promise<std::string> started;
        auto base = started.get_future();
        thread_ = std::thread([this, &started] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            auto server = gtk::FileServer::start();
            loop_ = g_main_loop_new(context, FALSE);
            started.set_value(server ? (*server)->base() : "");
            g_main_loop_run(loop_);
            server->reset();
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        base_ = base.get();
        ASSERT_FALSE(base_.empty());
        dir_ = std::filesystem::temp_directory_path() / ("zafro shell files " + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        session_ = soup_session_new();
    }
    void TearDown() override {
        g_object_unref(session_);
        g_main_loop_quit(loop_);
        thread_.join();
        std::filesystem::remove_all(dir_);
    }

    struct Answer {
        unsigned status = 0;
        std::string body;
        std::string type;
        std::string range;
        std::string nosniff;
    };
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
        if (bytes) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            answer.body.assign(data ? data : "", size);
            g_bytes_unref(bytes);
        }
        g_object_unref(message);
        return answer;
    }
    std::string url_of(const std::filesystem::path& path) {
        gchar* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        std::string url = base_ + encoded;
        g_free(encoded);
        return url;
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::string base_;
    std::filesystem::path dir_;
    SoupSession* session_ = nullptr;
};

TEST_F(ServedFiles, WholeFilesRangesAndRefusals) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += char('a' + i % 26);
    const auto video = write("clip #1 été 100%.mp4", bytes);

    auto whole = get(url_of(video));
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.type, "video/mp4");
    EXPECT_EQ(whole.nosniff, "nosniff");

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

    std::string wrong = url_of(video);
    wrong[base_.size() - 2] = wrong[base_.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(get(wrong).status, 403u);
    EXPECT_EQ(get(url_of(dir_ / "missing.mp4")).status, 404u);
    EXPECT_EQ(get(url_of(dir_)).status, 404u);
    EXPECT_EQ(get(url_of(video), nullptr, "POST").status, 405u);
}

}  // namespace
}  // namespace zafro::shell
