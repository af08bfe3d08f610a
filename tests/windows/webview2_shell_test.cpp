// The WebView2 backend's logic against a fake runtime (fake_webview2.*): start-up, the page's origin, the
// bridge, events after "ready", refusals, local files with ranges, drops, and a missing runtime.

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which they build on
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/application.hpp"
#include "core/conversion_state.hpp"
#include "fake_webview2.hpp"
#include "platform/windows_errors.hpp"
#include "platform/windows_text.hpp"
#include "shell/assets.hpp"
#include "shell/preferences.hpp"
#include "shell/served_files.hpp"
#include "shell/services.hpp"
#include "shell/webview2/appearance.hpp"
#include "shell/webview2/application.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/placement.hpp"
#include "shell/webview2/quit_question.hpp"
#include "shell/webview2/recovery.hpp"
#include "shell/webview2/resources.hpp"
#include "shell/webview2/startup.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace zafro;
using nlohmann::json;
namespace fake = tests::fake_webview2;

// The address the web view is expected to load, and the sender that call() gives to a page message
// unless a test names another. The bridge judges a message by its sender, so the refusal tests
// change this one value and keep the request the same.
constexpr const char* own_page = "https://zafro.localhost/index.html";

// Dialogs and reveal that answer at once, noting what they were asked.
struct Services {
    // One list for every fake service, so a single comparison shows what was asked, with which
    // path, and in which order across the services.
    std::vector<std::string> asked;
    // Left empty, the save dialog answers as if the user cancelled, and the page receives "null".
    std::optional<std::string> saved;  // the save dialog's answer
    // Empty until drag_file is called. A test checks it before calling it, which also shows that
    // the drag reached the service.
    shell::Done drag_done;
};
// Answers inside the call, before open_file or save_file returns. It keeps a reference to the
// fixture's Services, which is declared ahead of the parts and the application and so outlives
// both.
class Dialogs final : public shell::DialogService {
  public:
    explicit Dialogs(Services& seen) : seen_(seen) {}
    void open_file(const shell::OpenFileRequest&, shell::PathChosen chosen) override {
        seen_.asked.push_back("open");
        // A fixed path, whatever was requested. The drag test relies on it as a file that was
        // opened but never saved.
        chosen(std::optional<std::string>("C:\\Vidéos\\clip.mp4"));
    }
    void save_file(const shell::SaveFileRequest& request, shell::PathChosen chosen) override {
        seen_.asked.push_back("save " + request.default_path);
        chosen(seen_.saved);
    }
    Services& seen_;
};
class Opener final : public shell::OpenerService {
  public:
    explicit Opener(Services& seen) : seen_(seen) {}
    void reveal(const std::string& path, shell::Done done) override {
        seen_.asked.push_back("reveal " + path);
        // An empty argument is a result without an error: success.
        done({});
    }
    Services& seen_;
};

// Runs no drag: holds the answer of the one it was asked for, until the test ends it.
class Transfer final : public shell::FileTransferService {
  public:
    explicit Transfer(Services& seen) : seen_(seen) {}
    void copy_file(const std::string& path, shell::Done done) override {
        seen_.asked.push_back("copy " + path);
        done({});
    }
    // The bridge script carries this answer to the page as dragsFiles, true here and false when no
    // transfer service is given.
    bool drags_files() const override { return true; }
    void drag_file(const std::string& path, shell::Done done) override {
        seen_.asked.push_back("drag " + path);
        // Kept instead of called, so the page's request stays unanswered until the test runs it.
        seen_.drag_done = std::move(done);
    }
    Services& seen_;
};

// Runs this thread's messages until the condition holds, and returns its last value, so false
// means the wait ran out. With a 1 ms sleep in each of at most 20000 rounds, a condition that
// never holds costs at least 20 seconds. The condition is evaluated more than once per round and
// must tolerate that. A WM_QUIT met here is taken from the queue and has no further effect.
bool pump_until(const std::function<bool()>& done) {
    for (int round = 0; round < 20000 && !done(); ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Checked again after the messages ran, so that a condition they have just fulfilled does
        // not cost a sleep.
        if (!done()) Sleep(1);
    }
    return done();
}

// Lets whatever was posted run, for a bounded number of rounds.
void pump_rounds() {
    // Counts evaluations, not rounds: pump_until asks twice per round, so the 50th evaluation
    // falls in the 25th round, after its messages. The test is <= 0 because the condition is asked
    // again after that and has to stay true.
    int rounds = 50;
    pump_until([&rounds] { return --rounds <= 0; });
}

// Percent-encodes the bytes of a UTF-8 path as the page would with encodeURIComponent for the file
// address: "C:\é" becomes "C%3A%5C%C3%A9". The loop variable is unsigned so that bytes from 0x80
// up give a high digit of 0 to 15 and are valid arguments for isalnum.
std::string encode_component(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Builds the inner text of a request. The envelope with the id is added around it by the caller
// and holds this text as a string, so a request is JSON within JSON. Without arguments the page
// still sends an empty object.
std::string request_text(const std::string& cmd, const json& args = json::object()) {
    return json{{"cmd", cmd}, {"args", args}}.dump();
}

// Gives each test a running application over the fake runtime. SetUp starts a plain one; a test
// that needs an opened file, a transfer service, the native opener or stored preferences drops it,
// resets the fake and calls start() again. Without that reset the records of the first run, such
// as its navigation, would count for the second.
class WebView2Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        // OLE comes first because the window and the web view objects are made on this thread. The
        // fake is reset before start() so that its records hold this run alone.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        fake::reset();
        start();
    }
    void TearDown() override {
        // The application goes first: COM objects have to be released while OLE is still
        // initialised on the thread.
        app_.reset();
        OleUninitialize();
    }

    // Sets up the services, then the application. It returns before the web view exists, so most
    // tests wait with started() next. An assertion that fails in here leaves this function, not
    // the test that called it.
    void start(std::optional<std::string> opened_file = std::nullopt,
               std::unique_ptr<shell::Service> transfer = nullptr) {
        std::vector<std::unique_ptr<shell::Service>> services;
        if (native_opener_)
            services.push_back(shell::native_opener());
        else
            services.push_back(std::make_unique<Opener>(services_));
        services.push_back(std::make_unique<Dialogs>(services_));
        // Left out by default; drag requests are then answered as an unavailable service.
        if (transfer) services.push_back(std::move(transfer));
        if (preferences_file_)
            services.push_back(std::make_unique<shell::FilePreferences>(*preferences_file_));
        // The application's own wiring around the fake services.
        parts_ = app::application_parts(std::move(services), std::move(opened_file));
        // The product's create() with two replacements: the environment comes from the fake
        // runtime, and a failure is noted in the fixture instead of shown in a dialog. Tests that
        // expect no failure check that the note is still empty.
        auto app = shell::webview2::Application::create(
            parts_, shell::builtin_config(),
            [](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
                return fake::create_environment(folder.c_str(), done);
            },
            [this](HWND, const std::string& description, HRESULT code) {
                failure_ = description;
                failure_code_ = code;
            });
        ASSERT_TRUE(app.has_value()) << app.error();
        app_ = std::move(*app);
    }

    // The first navigation is the last step of the start: the environment, the controller and the
    // bridge script come before it. Waiting for it is therefore enough to have the whole web view
    // in place.
    bool started() {
        return pump_until([] { return !fake::recorded().navigations.empty(); });
    }

    // Plays one request of the page and answers the reply the shell posted back for it.
    json call(const std::string& message, const std::string& source = own_page) {
        // Counted before the message is played, since the reply may be posted while page_message
        // is still running.
        const auto before = fake::recorded().posted.size();
        fake::page_message(source, json{{"id", ++next_id_}, {"message", message}}.dump());
        // No reply in time gives a JSON null, which differs from any reply a test compares with.
        if (!pump_until([before] { return fake::recorded().posted.size() > before; })) return nullptr;
        // Takes the newest post as the reply, so one request is played at a time. Tests whose
        // reply comes late play the message themselves.
        return json::parse(fake::recorded().posted.back());
    }

    // Events reach the page as scripts the web view executes. This counts the scripts that contain
    // the text, once each however often it occurs in them, over the whole run since the last
    // fake::reset(). Tests therefore compare totals, not new arrivals.
    std::size_t events_with(const std::string& text) {
        std::size_t count = 0;
        for (const auto& script : fake::recorded().executed)
            if (script.find(text) != std::string::npos) ++count;
        return count;
    }

    Services services_;
    // Read by start(). SetUp has already called that once, so setting this or the preferences file
    // takes effect only when the test starts the application again.
    bool native_opener_ = false;  // the product's reveal instead of the recording one
    std::optional<std::filesystem::path> preferences_file_;  // stored preferences, and the window's place
    shell::ShellParts parts_;
    std::unique_ptr<shell::webview2::Application> app_;
    std::string failure_;
    HRESULT failure_code_ = S_OK;
    // Goes on counting when the application is started again, so an id is not used twice within a
    // test. After call(), it is the id the reply must carry.
    int next_id_ = 0;
};

TEST_F(WebView2Shell, StartsTheWebViewOnThePageAsynchronously) {
    // The environment completes from the message loop, never inside create().
    EXPECT_FALSE(fake::recorded().controller_created);
    ASSERT_TRUE(started());
    const auto& seen = fake::recorded();
    // The whole list is compared: a second navigation, even to the same page, would fail.
    EXPECT_EQ(seen.navigations, std::vector<std::string>{own_page});
    EXPECT_FALSE(seen.dev_tools);
    // The default menu stays on, for text fields only (ContextMenuRequested trims it).
    EXPECT_TRUE(seen.context_menus);
    EXPECT_FALSE(seen.accelerator_keys);
    EXPECT_FALSE(seen.zoom_control);
    EXPECT_TRUE(seen.visible);
    // The web view has to fill the client area, which excludes the frame and the title bar.
    RECT inner{};
    GetClientRect(app_->window(), &inner);
    EXPECT_EQ(seen.width, inner.right - inner.left);
    EXPECT_EQ(seen.height, inner.bottom - inner.top);
    // The part before this suffix depends on the user's profile, so it is not checked.
    EXPECT_TRUE(std::wstring_view(seen.user_data_folder).ends_with(L"\\com.zafro.gif"));
    // Requests outside these two patterns are not brought to the shell. Without the second one,
    // the page could not play local files.
    EXPECT_EQ(seen.filters,
              (std::vector<std::string>{"https://zafro.localhost/*", "https://zafro-file.localhost/*"}));
    ASSERT_EQ(seen.document_scripts.size(), 1u);
    EXPECT_EQ(seen.document_scripts[0], app_->bridge_script());
    // The page is loaded only once the runtime says the script is in place (it answers later).
    EXPECT_TRUE(seen.script_completed);
    EXPECT_FALSE(seen.navigated_early);
    // In order: the platform the page is told, the address local files are played from, the check
    // that keeps the bridge off other origins, and the call that passes dropped files along with a
    // message.
    for (const char* part :
         {"platform:{value:'windows'}", "fileBase:{value:\"https://zafro-file.localhost/\"}",
          "location.origin!==\"https://zafro.localhost\"", "postMessageWithAdditionalObjects"})
        EXPECT_NE(seen.document_scripts[0].find(part), std::string::npos) << part;
    EXPECT_TRUE(failure_.empty());
}

TEST_F(WebView2Shell, WindowCarriesTheIconGroupAtTheSystemSizes) {
    // This test program links the application's resources, icon group 32512 among them.
    for (auto [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
        auto icon = reinterpret_cast<HICON>(SendMessageW(app_->window(), WM_GETICON, which, 0));
        ASSERT_NE(icon, nullptr) << which;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP image{};
        GetObjectW(info.hbmColor, sizeof image, &image);
        // The system may report no size; the icon is then expected at 32 pixels for the large one
        // and 16 for the small one.
        const int expected =
            GetSystemMetrics(metric) > 0 ? GetSystemMetrics(metric) : (which == ICON_BIG ? 32 : 16);
        EXPECT_EQ(image.bmWidth, expected) << which;
        EXPECT_EQ(image.bmBitsPixel, 32) << which;
        // GetIconInfo makes new bitmaps that the caller must delete. The icon itself belongs to
        // the window and is left alone.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    // The class has to carry the same handle as the window's large icon, not merely an equal
    // picture.
    EXPECT_EQ(GetClassLongPtrW(app_->window(), GCLP_HICON),
              static_cast<ULONG_PTR>(SendMessageW(app_->window(), WM_GETICON, ICON_BIG, 0)));
}

TEST_F(WebView2Shell, ServesThePageFromMemoryWithItsPolicy) {
    ASSERT_TRUE(started());
    // The script and the style sheet are found by their extension in the embedded list, so the
    // test does not depend on their names. If there are several, the last one is used.
    std::string script, style;
    for (const auto& file : shell::page_files()) {
        const std::string_view path = file.path;
        if (path.ends_with(".js")) script = path;
        if (path.ends_with(".css")) style = path;
    }
    ASSERT_FALSE(script.empty());
    const std::string& csp = app_->content_security_policy();
    EXPECT_NE(csp.find("media-src 'self' zafro-file://localhost https://zafro-file.localhost"),
              std::string::npos)
        << csp;
    // A query is ignored when the file is looked up, and "/" stands for the index. A path that
    // leaves the folder is just an unknown name, since the lookup goes through the embedded list.
    struct Row {
        std::string path;
        int status;
        std::string type;
    } rows[] = {
        {"/index.html", 200, "text/html"},
        {"/", 200, "text/html"},
        {"/index.html?x=1", 200, "text/html"},
        {script, 200, "text/javascript"},
        {style, 200, "text/css"},
        {"/assets/missing.js", 404, "text/plain"},
        {"/../index.html.bak", 404, "text/plain"},
    };
    for (const auto& row : rows) {
        const auto answer = fake::request("https://zafro.localhost" + row.path);
        ASSERT_TRUE(answer.has_value()) << row.path;
        EXPECT_EQ(answer->status, row.status) << row.path;
        EXPECT_TRUE(answer->header("Content-Type").value_or("").starts_with(row.type)) << row.path;
        // Checked for the 404 answers too: an error is also a document from the page's origin and
        // needs the same policy.
        EXPECT_EQ(answer->header("Content-Security-Policy"), csp) << row.path;
        if (row.status == 200) {
            EXPECT_FALSE(answer->body.empty()) << row.path;
        }
    }
    const auto index = fake::request("https://zafro.localhost/index.html");
    const auto* embedded = shell::find_file(shell::page_files(), "/index.html");
    ASSERT_NE(embedded, nullptr);
    // Embedded files are stored packed, so the answer is compared with the unpacked content.
    EXPECT_EQ(index->body, shell::unpack(*embedded).value());
    // Not ours: left to the web view.
    EXPECT_FALSE(fake::request("https://example.com/index.html").has_value());
}

TEST_F(WebView2Shell, AnswersRequestsMatchedToTheirIds) {
    ASSERT_TRUE(started());
    // The result is a string that itself holds JSON, so a command with nothing to return answers
    // the text "null", not a JSON null.
    const json cancelled = call(request_text("cancel_conversion"));
    EXPECT_EQ(cancelled, (json{{"id", next_id_}, {"ok", true}, {"result", "null"}}));

    const json unknown = call(request_text("spawn_process", {{"program", "cmd.exe"}}));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "Commande inconnue : spawn_process.");

    // A known command without its argument: the error has to name the missing "path", and the
    // reply keeps the request's id so that the page can match it.
    const json bad = call(request_text("probe_video"));
    EXPECT_EQ(bad["id"], next_id_);
    EXPECT_EQ(bad["ok"], false);
    EXPECT_NE(bad["error"].get<std::string>().find("path"), std::string::npos) << bad;

    const json opened = call(request_text("dialog_open", {{"filters", json::array()}}));
    // The expected value is dumped because the result is JSON text: the path appears in it with
    // its quotes and doubled backslashes.
    EXPECT_EQ(opened["result"], json("C:\\Vidéos\\clip.mp4").dump());
    const json saved = call(request_text("dialog_save", {{"defaultPath", "C:\\out\\clip.gif"}}));
    EXPECT_EQ(saved["result"], "null");
    const json revealed = call(request_text("reveal", {{"path", "C:\\out\\clip.gif"}}));
    EXPECT_EQ(revealed["ok"], true) << revealed;
    EXPECT_EQ(services_.asked,
              (std::vector<std::string>{"open", "save C:\\out\\clip.gif", "reveal C:\\out\\clip.gif"}));

    // A message that is not a request is ignored, not answered.
    const auto before = fake::recorded().posted.size();
    // The first message is valid JSON but a string, not an object; the second is an object whose
    // id is not a number, so there is nothing to address an answer to.
    fake::page_message(own_page, "\"hello\"");
    fake::page_message(own_page, R"({"id":"x","message":"{}"})");
    EXPECT_EQ(fake::recorded().posted.size(), before);
}

TEST_F(WebView2Shell, HandsTheResultsDragToTheTransferServiceForASavedFileOnly) {
    zafro::testing::Scratch scratch;
    const auto file = scratch.path() / L"sortie été.gif";
    std::ofstream(file, std::ios::binary) << "GIF89a";
    const std::string known = platform::utf8_from_wide(file.wstring());
    // From here on the save dialog answers this file. Saving it is what will allow it to be
    // dragged, separately in each run of the application.
    services_.saved = known;

    // Without a service that drags, the page keeps the web view's own drag.
    ASSERT_TRUE(started());
    call(request_text("dialog_save", {{"defaultPath", "sortie.gif"}}));
    EXPECT_NE(app_->bridge_script().find("dragsFiles:{value:false}"), std::string::npos);
    const json unavailable = call(request_text("drag_file_out", {{"path", known}}));
    EXPECT_EQ(unavailable["error"], "Service indisponible : file-transfer.");

    // A new application with the same fake services. The save made above belongs to the old
    // bridge, so the new one must refuse the file until it is saved again.
    app_.reset();
    fake::reset();
    start(std::nullopt, std::make_unique<Transfer>(services_));
    ASSERT_TRUE(started());
    ASSERT_EQ(fake::recorded().document_scripts.size(), 1u);
    EXPECT_NE(fake::recorded().document_scripts[0].find("dragsFiles:{value:true}"), std::string::npos);

    const std::string refused = "Arguments invalides pour drag_file_out : ";
    const std::string unknown = refused + "« path » n'est pas un fichier enregistré par l'application.";
    // A path that is absent or not text gives the same error. A relative path is refused for its
    // form; an absolute one is then looked up among the saved files.
    const struct {
        json args;
        std::string error;
    } rows[] = {
        {json::object(), refused + "« path » manquant."},
        {{{"path", 3}}, refused + "« path » manquant."},
        {{{"path", "sortie.gif"}}, refused + "« path » doit être un chemin absolu."},
        {{{"path", "C:\\Windows\\win.ini"}}, unknown},
        // Opened (the page may play it), or saved before this page's bridge: not to be handed out.
        {{{"path", "C:\\Vidéos\\clip.mp4"}}, unknown},
        {{{"path", known}}, unknown},
    };
    // Puts the dialog's fixed path among the opened files, so the row with clip.mp4 shows that
    // opening is not enough to allow a drag.
    call(request_text("dialog_open"));
    for (const auto& row : rows) {
        const json answer = call(request_text("drag_file_out", row.args));
        EXPECT_EQ(answer["ok"], false) << row.args;
        EXPECT_EQ(answer["error"], row.error) << row.args;
    }
    call(request_text("dialog_save", {{"defaultPath", "sortie.gif"}}));
    // The file is saved by now. A longer path that begins with the saved one must still be
    // refused: the whole path is compared, not its start.
    const json elsewhere = call(request_text("drag_file_out", {{"path", known + ".autre.gif"}}));
    EXPECT_EQ(elsewhere["error"], unknown);
    // The list spans both runs, since the services stay while the application is replaced: the
    // first save comes from the run without a transfer service. No "drag" entry may appear.
    EXPECT_EQ(services_.asked, (std::vector<std::string>{"save sortie.gif", "open", "save sortie.gif"}))
        << "no refused drag reached the service";
    services_.asked.clear();

    // The answer waits for the drag's end.
    const auto before = fake::recorded().posted.size();
    // Played directly instead of through call(), which would wait for a reply that cannot come
    // before the test ends the drag.
    fake::page_message(
        own_page,
        json{{"id", ++next_id_}, {"message", request_text("drag_file_out", {{"path", known}})}}.dump());
    pump_rounds();
    EXPECT_EQ(services_.asked, std::vector<std::string>{"drag " + known});
    EXPECT_EQ(fake::recorded().posted.size(), before) << "answered before the drag ended";
    ASSERT_TRUE(services_.drag_done);
    // Ends the drag successfully. The reply must then carry the id of the request that began it.
    services_.drag_done({});
    ASSERT_TRUE(pump_until([before] { return fake::recorded().posted.size() > before; }));
    EXPECT_EQ(json::parse(fake::recorded().posted.back()),
              (json{{"id", next_id_}, {"ok", true}, {"result", "null"}}));
}

// Sends one mouse event to the system, not to a window. Absolute positions run from 0 to 65535
// across the primary screen: at a width of 1920, x = 1919 becomes 65535 and x = 960 becomes 32785.
// Without the move flag the position is ignored and the pointer stays where it is.
void mouse(DWORD flags, POINT at = {}) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    if (flags & MOUSEEVENTF_MOVE) {
        input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
        flags |= MOUSEEVENTF_ABSOLUTE;
    }
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

// The real service's drag, held from the window: the page hears of no drag while it runs (its own file
// passing over it), and the answer comes once the button is let go.
TEST_F(WebView2Shell, RunsTheDesktopsDragOutOfTheHandlerAndAnswersWhenItEnds) {
    app_.reset();
    fake::reset();
    start(std::nullopt, shell::native_file_transfer());
    ASSERT_TRUE(started());
    // Ready is said first, so that drag events would be delivered if any were made. Before it they
    // would be held back, and a count of zero would prove nothing.
    call(request_text("ready"));
    zafro::testing::Scratch scratch;
    const auto file = scratch.path() / L"glissé.gif";
    std::ofstream(file, std::ios::binary) << "GIF89a";
    const std::string known = platform::utf8_from_wide(file.wstring());
    services_.saved = known;
    // The file has to be saved through the bridge, or the drag is refused before it reaches the
    // desktop.
    call(request_text("dialog_save", {{"defaultPath", "glissé.gif"}}));

    // Topmost, so that the press sent to the middle of the window lands on it and not on another
    // program's window.
    SetWindowPos(app_->window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RECT frame{};
    GetWindowRect(app_->window(), &frame);
    mouse(MOUSEEVENTF_MOVE, {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2});
    // Pressed before the request: the desktop's drag lasts as long as the button is held and would
    // end at once without it.
    mouse(MOUSEEVENTF_LEFTDOWN);
    pump_rounds();
    // While the drag runs, the web view reports a file over the page.
    static int reports = 0;
    // The counter is static because a timer callback is a plain function and can capture nothing.
    // It is set back to zero in case the test is repeated in the same process.
    reports = 0;
    // The drag runs its own message loop on this thread, and the timer fires from within it. That
    // is how the test can act while the drag is going on.
    const UINT_PTR report = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        ++reports;
        fake::page_message(own_page, R"({"drag":"enter","position":{"x":5,"y":6}})");
    });
    // Another thread must move and release the mouse, since this one is inside the drag's loop.
    // The button is let go after about 1.1 seconds: 800 ms, the move to the corner of the screen,
    // then 300 ms.
    std::thread hand([] {
        Sleep(800);
        mouse(MOUSEEVENTF_MOVE, {GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5});
        Sleep(300);
        mouse(MOUSEEVENTF_LEFTUP);
    });
    const auto before = fake::recorded().posted.size();
    fake::page_message(
        own_page,
        json{{"id", ++next_id_}, {"message", request_text("drag_file_out", {{"path", known}})}}.dump());
    // Compared right after page_message returns, with no message pumped in between: the handler
    // may only have posted the drag for later.
    EXPECT_EQ(fake::recorded().posted.size(), before) << "answered inside the web view's handler";
    const bool answered = pump_until([before] { return fake::recorded().posted.size() > before; });
    KillTimer(nullptr, report);
    // Joined before the assertion, which could leave the test with the thread still joinable and
    // so end the program.
    hand.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(json::parse(fake::recorded().posted.back()),
              (json{{"id", next_id_}, {"ok", true}, {"result", "null"}}));
    // At one report per 100 ms, about ten fit into the hold. Three leave room for a slow machine
    // and still show that the drag lasted.
    EXPECT_GE(reports, 3) << "the drag ran as long as the button was held";
    pump_rounds();
    // The reports counted above all arrived during the drag, and none may have become an event for
    // the page.
    EXPECT_EQ(events_with("drag-drop"), 0u);

    fake::page_message(own_page, R"({"drag":"enter","position":{"x":5,"y":6}})");
    EXPECT_TRUE(pump_until([&] { return events_with("drag-drop") == 1; }))
        << "once it ended, drags are heard";
}

TEST_F(WebView2Shell, RefusesEverySenderButItsOwnPage) {
    ASSERT_TRUE(started());
    // Near misses of the own origin: the right host with more after it, the wrong scheme, a scheme
    // of another kind, a page from disk, and no address at all. A comparison by prefix or by host
    // alone would let some of them in.
    for (const char* source : {"https://example.com/", "https://zafro.localhost.example.com/index.html",
                               "http://zafro.localhost/index.html", "zafro://app/index.html", "about:blank",
                               "file:///C:/page.html", ""}) {
        const json refused = call(request_text("dialog_open"), source);
        EXPECT_EQ(refused["ok"], false) << source;
        EXPECT_EQ(refused["error"], "Requête refusée : elle ne vient pas de la page de l'application.")
            << source;
        // Drags come by a path of their own, without an id or a reply, so a refusal shows only as
        // a missing event further down.
        fake::page_message(source, R"({"drag":"drop","position":{"x":1,"y":2}})", {"C:\\secret.txt"});
    }
    EXPECT_TRUE(services_.asked.empty());
    // Sent by the real page. Events are held until "ready", so without it a drop wrongly accepted
    // above would stay unseen.
    call(request_text("ready"));
    pump_rounds();  // nothing may arrive
    EXPECT_EQ(events_with("drag-drop"), 0u);
}

TEST_F(WebView2Shell, DeliversEventsOnlyAfterReady) {
    ASSERT_TRUE(started());
    // Emitted before the page said it was ready, so it has to be kept, not lost: the same event
    // arrives once "ready" does.
    app_->bridge().emit("export-progress", {{"ratio", 0.25}});
    pump_rounds();
    EXPECT_EQ(events_with("export-progress"), 0u);

    EXPECT_EQ(call(request_text("ready"))["result"], "null");
    ASSERT_TRUE(pump_until([&] { return events_with("export-progress") == 1; }));
    EXPECT_EQ(events_with(R"("export-progress",{"ratio":0.25})"), 1u);

    // A new document: events wait for its own "ready".
    fake::content_loading();
    app_->bridge().emit("export-progress", {{"ratio", 0.5}});
    pump_rounds();
    // The count is a total, so 1 means that the second event is still waiting. It was not sent to
    // a document that has no listener yet.
    EXPECT_EQ(events_with("export-progress"), 1u);
    call(request_text("ready"));
    ASSERT_TRUE(pump_until([&] { return events_with(R"({"ratio":0.5})") == 1; }));
}

TEST_F(WebView2Shell, StaysOnItsOwnOrigin) {
    ASSERT_TRUE(started());
    // The address of local files is refused as well: it serves media to the page and must not
    // become a document of its own.
    struct Row {
        const char* uri;
        bool cancelled;
    } rows[] = {
        {own_page, false},
        {"https://zafro.localhost/", false},
        {"https://example.com/", true},
        {"https://zafro.localhost.example.com/", true},
        {"http://zafro.localhost/index.html", true},
        {"https://zafro-file.localhost/C%3A%5Cclip.mp4", true},
        {"file:///C:/Users/clip.mp4", true},
        {"about:blank", true},
    };
    for (const auto& row : rows) EXPECT_EQ(fake::navigation_cancelled(row.uri), row.cancelled) << row.uri;
    // Marked as handled, the request opens no window of the web view's own. That holds even for
    // the own page, which would otherwise appear in a second window.
    EXPECT_TRUE(fake::new_window_handled("https://example.com/"));
    EXPECT_TRUE(fake::new_window_handled(own_page));
    EXPECT_TRUE(fake::download_cancelled("https://zafro-file.localhost/C%3A%5Cclip.mp4"));
}

TEST_F(WebView2Shell, ServesLocalFilesByRangeAsMediaOnly) {
    ASSERT_TRUE(started());
    zafro::testing::Scratch scratch;
    std::string bytes(100000, '\0');
    // A pattern that repeats only after 251 bytes, since 7 and 251 share no factor. A stretch read
    // from a slightly wrong offset then differs from the expected one; the byte at 10, for
    // example, is 70.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    // Writes a file, puts it on the list of served files and returns its UTF-8 path. The name goes
    // through the wide form so that accents survive on disk.
    const auto write = [&](const std::string& name, const std::string& content) {
        const auto path = scratch.path() / platform::wide_from_utf8(name);
        std::ofstream(path, std::ios::binary) << content;
        // As the user would have opened it.
        shell::served_files().allow(platform::utf8_from_wide(path.wstring()));
        return platform::utf8_from_wide(path.wstring());
    };
    const std::string video = write("clip été #1.mp4", bytes);
    const std::string page = write("page.html", "<script>alert(1)</script>");
    const std::string base = "https://zafro-file.localhost/";

    // The file has 100000 bytes, numbered 0 to 99999, and range ends are inclusive: "10-19" is ten
    // bytes. "-5" means the last five, from 99995. A start of 100000 is already past the end.
    // Several ranges or another unit are refused with 416 too, and the size after the slash tells
    // the page what would fit.
    struct Row {
        std::string label, path, range;
        int status;
        std::string body, content_range;
    } rows[] = {
        {"whole", video, "", 200, bytes, ""},
        {"stretch", video, "bytes=10-19", 206, bytes.substr(10, 10), "bytes 10-19/100000"},
        {"open end", video, "bytes=99990-", 206, bytes.substr(99990), "bytes 99990-99999/100000"},
        {"suffix", video, "bytes=-5", 206, bytes.substr(99995), "bytes 99995-99999/100000"},
        {"past the end", video, "bytes=100000-", 416, "", "bytes */100000"},
        {"two ranges", video, "bytes=0-1,5-6", 416, "", "bytes */100000"},
        {"not bytes", video, "items=0-1", 416, "", "bytes */100000"},
    };
    for (const auto& row : rows) {
        const auto answer = fake::request(base + encode_component(row.path), "GET", row.range);
        ASSERT_TRUE(answer.has_value()) << row.label;
        EXPECT_EQ(answer->status, row.status) << row.label;
        // For a refused range only the status and Content-Range count, so the body and the media
        // headers are not compared.
        if (row.status != 416) {
            EXPECT_EQ(answer->body, row.body) << row.label;
            EXPECT_EQ(answer->header("Content-Type"), "video/mp4") << row.label;
            EXPECT_EQ(answer->header("Content-Length"), std::to_string(row.body.size())) << row.label;
            EXPECT_EQ(answer->header("Accept-Ranges"), "bytes") << row.label;
        }
        EXPECT_EQ(answer->header("Content-Range").value_or(""), row.content_range) << row.label;
    }

    // Never a document: a page on disk is opaque bytes in a sandbox.
    const auto html = fake::request(base + encode_component(page));
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(html->status, 200);
    // The type and the headers work together: no type the browser would render, no guessing from
    // the content, and a policy that runs nothing if it were shown anyway.
    EXPECT_EQ(html->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(html->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(html->header("Content-Security-Policy"), "default-src 'none'; sandbox");

    // Any other file the user can read is not served.
    const auto unlisted = scratch.path() / L"autre.mp4";
    std::ofstream(unlisted, std::ios::binary) << "secret";
    const auto refused = fake::request(base + encode_component(platform::utf8_from_wide(unlisted.wstring())));
    ASSERT_TRUE(refused.has_value());
    // 403, not 404: the file exists and the name is well formed, but it was not put on the list.
    EXPECT_EQ(refused->status, 403);

    // Allowed, but gone or no file.
    shell::served_files().allow(video + ".absent");
    // A folder can be on the list too, for instance when one is dropped, but it has no content to
    // serve.
    shell::served_files().allow(platform::utf8_from_wide(scratch.path().wstring()));
    // Besides the absent file and the folder, these are names that cannot stand for a file: a
    // relative one, one that ends in an incomplete escape, and one with a null character, which
    // would cut the path short. They give 404 although they were never put on the list.
    for (const std::string& missing : std::vector<std::string>{
             base + encode_component(video + ".absent"), base + encode_component("clip.mp4"),
             base + encode_component(scratch.path().string()), base + "C%3A%5Cbad%2",
             base + "C%3A%5Cnul%00.mp4"}) {
        const auto answer = fake::request(missing);
        ASSERT_TRUE(answer.has_value()) << missing;
        EXPECT_EQ(answer->status, 404) << missing;
    }
    // The file is on the list and present, so it is the method alone that is refused.
    EXPECT_EQ(fake::request(base + encode_component(video), "POST")->status, 405);
}

TEST_F(WebView2Shell, BoundsAnOpenEndedRangeOfALargeFile) {
    ASSERT_TRUE(started());
    zafro::testing::Scratch scratch;
    const auto path = scratch.path() / "large.webm";
    // More than twice the longest answer, so that the limit and not the end of the file decides
    // where the answer stops.
    const std::uint64_t size = shell::webview2::longest_range * 2 + 123;
    {
        // Writing one byte at the last position gives the file its full size without writing what
        // lies before it. The inner block closes the stream so that the size is on disk before the
        // request.
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('z');
    }
    shell::served_files().allow(platform::utf8_from_wide(path.wstring()));
    const auto answer =
        fake::request("https://zafro-file.localhost/" + encode_component(path.string()), "GET", "bytes=0-");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 206);
    // The answer stops at the limit while Content-Range still gives the real size, so a player
    // knows that there is more and asks for the next stretch.
    EXPECT_EQ(answer->body.size(), shell::webview2::longest_range);
    EXPECT_EQ(answer->header("Content-Range"),
              "bytes 0-" + std::to_string(shell::webview2::longest_range - 1) + "/" + std::to_string(size));
    EXPECT_EQ(answer->header("Content-Type"), "video/webm");
}

TEST_F(WebView2Shell, TurnsDropsIntoDragDropEventsWithFullPaths) {
    ASSERT_TRUE(started());
    call(request_text("ready"));
    fake::page_message(own_page, R"({"drag":"enter","position":{"x":5,"y":6}})");
    fake::page_message(own_page, R"({"drag":"over","position":{"x":7,"y":8}})");
    fake::page_message(own_page, R"({"drag":"drop","position":{"x":10.5,"y":20}})",
                       {"C:\\Vidéos\\a b.mp4", "D:\\deux.mov"});
    fake::page_message(own_page, R"({"drag":"leave","position":{"x":0,"y":0}})");
    // An unknown kind of drag gives no event: five messages are sent and four events expected.
    fake::page_message(own_page, R"({"drag":"navigate","position":{"x":0,"y":0}})");
    ASSERT_TRUE(pump_until([&] { return events_with("drag-drop") == 4; }));
    std::vector<std::string> scripts;
    for (const auto& script : fake::recorded().executed)
        if (script.find("drag-drop") != std::string::npos) scripts.push_back(script);
    // The page sends whole numbers and receives 5.0 and 6.0, because positions are handled as
    // floating-point values. Paths are an empty list here, not a missing field.
    EXPECT_NE(scripts[0].find(R"({"type":"enter","paths":[],"position":{"x":5.0,"y":6.0}})"),
              std::string::npos)
        << scripts[0];
    EXPECT_NE(scripts[1].find(R"("type":"over","paths":[])"), std::string::npos) << scripts[1];
    // The paths are not in the page's message: they come from the file objects sent along with it,
    // and keep their order.
    EXPECT_NE(scripts[2].find(R"({"type":"drop","paths":["C:\\Vidéos\\a b.mp4","D:\\deux.mov"],)"
                              R"("position":{"x":10.5,"y":20.0}})"),
              std::string::npos)
        << scripts[2];
    EXPECT_NE(scripts[3].find(R"("type":"leave","paths":[])"), std::string::npos) << scripts[3];
}

// "Open with": the path from the command line reaches the page as a drop, once the page is ready.
TEST_F(WebView2Shell, AnOpenedFileReachesThePageAsADropOnceReady) {
    // The path is given at the start, as the command line would, so the plain application from
    // SetUp is replaced.
    app_.reset();
    fake::reset();
    start("C:\\Vidéos\\ouvert.mp4");
    ASSERT_TRUE(started());
    pump_rounds();
    // The page is loaded but has not said "ready", so the drop must still be waiting.
    EXPECT_EQ(events_with("drag-drop"), 0u);
    call(request_text("ready"));
    ASSERT_TRUE(pump_until([&] { return events_with("drag-drop") == 1; }));
    EXPECT_EQ(events_with(R"({"type":"drop","paths":["C:\\Vidéos\\ouvert.mp4"],)"), 1u);
}

// Each way one of the web view's processes fails: the page comes back with the video it had open.
TEST_F(WebView2Shell, RecoversFromEachProcessFailureWithTheOpenVideo) {
    struct Case {
        const char* label;
        fake::Failure kind;
        bool answer_reload;  // to the question about a hung page
        // The totals expected at the end of a case. Environments include the one of the first
        // start: 1 means that it was kept, 2 that it was built again.
        int asked, reloads, environments, closes;
        bool video_again;
    };
    // An ended renderer needs a reload and an ended browser process a new web view, while the GPU
    // process leaves the page as it is. A hung page is the one case that asks the user first.
    for (const Case& c : {
             Case{"renderer ended", fake::Failure::render_exited, false, 0, 1, 1, 0, true},
             Case{"GPU process ended", fake::Failure::gpu_exited, false, 0, 0, 1, 0, false},
             Case{"page hung, wait", fake::Failure::render_unresponsive, false, 1, 0, 1, 0, false},
             Case{"page hung, reload", fake::Failure::render_unresponsive, true, 1, 1, 1, 0, true},
             Case{"browser ended", fake::Failure::browser_exited, false, 0, 0, 2, 1, true},
         }) {
        SCOPED_TRACE(c.label);
        app_.reset();
        fake::reset();
        failure_.clear();
        start("C:\\Vidéos\\ouvert.mp4");
        int asked = 0;
        // Replaces the dialog. While it is open, it reports the same failure again and runs the
        // messages: a count of 1 afterwards shows that no second question was opened on top of the
        // first.
        app_->set_hung_page_question([&](HWND owner) {
            ++asked;
            EXPECT_EQ(owner, app_->window());
            // Reported again while the question is up (its dialog's loop runs the window's messages).
            fake::process_failed(c.kind);
            pump_rounds();
            return c.answer_reload;
        });
        ASSERT_TRUE(started());
        call(request_text("ready"));
        // The first delivery of the opened video, which the totals at the end of the case include.
        ASSERT_TRUE(pump_until([&] { return events_with("ouvert.mp4") == 1; }));

        fake::process_failed(c.kind);
        pump_rounds();
        if (c.environments == 2) {
            // A new environment and web view on the same data folder, the page loaded again in it.
            ASSERT_TRUE(pump_until([] { return fake::recorded().navigations.size() == 2; }));
            EXPECT_EQ(fake::recorded().navigations[1], own_page);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(fake::recorded().reloads, c.reloads);
        EXPECT_EQ(fake::recorded().environments, c.environments);
        // A controller is made with each environment, so the two counts must agree: no web view is
        // left over or made twice.
        EXPECT_EQ(fake::recorded().controllers, c.environments);
        EXPECT_EQ(fake::recorded().closes, c.closes);
        // The new document says it is ready: the video it had open comes back as a drop.
        call(request_text("ready"));
        pump_rounds();
        // Two drops when the document was replaced, the first and the repeated one. Where the page
        // was kept, a second "ready" must not open the video again, so the total stays at 1.
        EXPECT_EQ(events_with(R"({"type":"drop","paths":["C:\\Vidéos\\ouvert.mp4"],)"),
                  c.video_again ? 2u : 1u);
        EXPECT_TRUE(failure_.empty()) << failure_;
    }
}

// A page that fails on every load is not reloaded forever: the third failure in a minute ends in the dialog.
TEST_F(WebView2Shell, RepeatedFailuresStopWithTheDialog) {
    // Three failures within moments: the first reloads the page, the second rebuilds the web view,
    // the third stops. They are of different kinds, which shows that the count is shared and
    // survives the rebuild.
    ASSERT_TRUE(started());
    fake::process_failed(fake::Failure::render_exited);
    pump_rounds();
    fake::process_failed(fake::Failure::browser_exited);
    ASSERT_TRUE(pump_until([] { return fake::recorded().navigations.size() == 2; }));
    EXPECT_TRUE(failure_.empty()) << failure_;
    fake::process_failed(fake::Failure::render_exited);
    ASSERT_TRUE(pump_until([&] { return !failure_.empty(); }));
    // Still 1: the third failure would have been a reload too, but ended in the report instead.
    EXPECT_EQ(fake::recorded().reloads, 1);
    EXPECT_EQ(fake::recorded().environments, 2);
    // A code of the shell's own that failure_of() maps back to its kind, which is how the dialog
    // finds its text.
    EXPECT_EQ(failure_code_, shell::webview2::repeated_failures_code);
    EXPECT_EQ(shell::webview2::failure_of(failure_code_), shell::webview2::StartupFailure::web_view_failing);
    const auto notice =
        shell::webview2::failure_notice({shell::webview2::StartupFailure::web_view_failing, failure_});
    EXPECT_EQ(notice.heading, L"L'affichage de ZAFRO GIF s'arrête sans cesse");
}

TEST(WebView2Recovery, FailuresCountOnlyWithinAMinute) {
    struct Case {
        const char* label;
        std::vector<std::uint64_t> times;  // of the failures, in milliseconds
        bool stops;                        // at the last one
    };
    // The third failure stops when the first is at most 60000 ms old: at 0, 30000 and 60000 all
    // three count. At 0, 40000 and 80000 the first has expired and two remain. In the last case
    // the count is two at 80000 and one at 200000.
    for (const Case& c : {
             Case{"one", {0}, false},
             Case{"two quickly", {0, 10}, false},
             Case{"three in a minute", {0, 30'000, 60'000}, true},
             Case{"three spread out", {0, 40'000, 80'000}, false},
             Case{"old ones forgotten", {0, 70'000, 80'000, 200'000}, false},
         }) {
        SCOPED_TRACE(c.label);
        shell::webview2::FailureCount count;
        bool stops = false;
        // Only the answer to the last failure is kept; the earlier calls build up the count.
        for (auto time : c.times) stops = count.one_too_many(time);
        EXPECT_EQ(stops, c.stops);
    }
}

TEST(WebView2Placement, FitsTheWindowIntoTheWorkArea) {
    const RECT work{0, 0, 1366, 728};  // 1366 x 768 less a taskbar
    struct Case {
        const char* label;
        RECT outer, fitted;
    };
    // Size first, then place. A window 759 high is cut to 728 and put at the top. One from 1000 to
    // 1976 is 976 wide and fits, so it is moved left by 610, to 390. Only what does not fit is
    // changed: the first case comes back as it was.
    for (const Case& c : {
             Case{"fits", {100, 50, 1076, 709}, {100, 50, 1076, 709}},
             Case{"taller than the screen", {203, 4, 1179, 763}, {203, 0, 1179, 728}},
             Case{"past the right edge", {1000, 50, 1976, 700}, {390, 50, 1366, 700}},
             Case{"above and left of it", {-500, -300, 476, 459}, {0, 0, 976, 728}},
             Case{"larger both ways", {-10, -10, 1500, 1140}, {0, 0, 1366, 728}},
             Case{"on a monitor now gone", {3000, 900, 3976, 1659}, {390, 0, 1366, 728}},
         }) {
        SCOPED_TRACE(c.label);
        const RECT got = shell::webview2::fit_into(c.outer, work);
        EXPECT_EQ(got.left, c.fitted.left);
        EXPECT_EQ(got.top, c.fitted.top);
        EXPECT_EQ(got.right, c.fitted.right);
        EXPECT_EQ(got.bottom, c.fitted.bottom);
    }
}

// Closed and opened again: the same size and place, maximised or not; anything off the screen or damaged in
// the stored file is fitted or ignored.
TEST_F(WebView2Shell, RemembersTheWindowsSizeAndPlaceWithinTheWorkArea) {
    zafro::testing::Scratch scratch;
    preferences_file_ = scratch.path() / "preferences.json";
    const auto stored = scratch.path() / "window.json";
    // One close and reopen as the user would do it. The window is closed by message so that it can
    // store its place, then the queue is emptied of what the close left, WM_QUIT included, before
    // the next application starts on the same thread.
    const auto reopen = [&] {
        SendMessageW(app_->window(), WM_CLOSE, 0, 0);
        app_.reset();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        fake::reset();
        start();
    };
    const auto outer = [&] {
        RECT rect{};
        GetWindowRect(app_->window(), &rect);
        return rect;
    };
    // The application from SetUp was started without a preferences file. This brings one up that
    // has the file, with nothing stored in it yet.
    reopen();
    const RECT work = shell::webview2::work_area_of(app_->window());
    // The first start: centred on the work area.
    RECT first = outer();
    // The space on both sides may differ by one pixel, when the space left over is an odd number.
    EXPECT_LE(std::abs((first.left - work.left) - (work.right - first.right)), 1);
    EXPECT_LE(std::abs((first.top - work.top) - (work.bottom - first.bottom)), 1);

    SetWindowPos(app_->window(), nullptr, work.left + 40, work.top + 30, 900, 700, SWP_NOZORDER);
    reopen();
    RECT again = outer();
    EXPECT_EQ(again.left, work.left + 40);
    EXPECT_EQ(again.top, work.top + 30);
    EXPECT_EQ(again.right - again.left, 900);
    EXPECT_EQ(again.bottom - again.top, 700);
    EXPECT_FALSE(IsZoomed(app_->window()));

    ShowWindow(app_->window(), SW_MAXIMIZE);
    reopen();
    EXPECT_TRUE(IsZoomed(app_->window()));
    // Restoring must bring back the place from before the maximising: the normal rectangle is
    // stored along with the maximised state, not replaced by the full screen.
    ShowWindow(app_->window(), SW_RESTORE);
    again = outer();
    EXPECT_EQ(again.left, work.left + 40);
    EXPECT_EQ(again.right - again.left, 900);

    struct Case {
        const char* label;
        std::string text;
    };
    for (const Case& c : {
             Case{"far off the screen", R"({"version":1,"preferences":{"left":9000,"top":-7000,"right":9900,)"
                                        R"("bottom":-6300,"maximized":false}})"},
             Case{"taller than the screen", R"({"version":1,"preferences":{"left":0,"top":0,"right":900,)"
                                            R"("bottom":5000,"maximized":false}})"},
             Case{"damaged", R"({"version":1,"preferences":{"left":"x"}})"},
         }) {
        SCOPED_TRACE(c.label);
        SendMessageW(app_->window(), WM_CLOSE, 0, 0);
        app_.reset();
        // Written after the window has closed, since closing stores its place in this file and
        // would overwrite the text.
        std::ofstream(stored, std::ios::binary | std::ios::trunc) << c.text;
        fake::reset();
        start();
        const RECT placed = outer();
        // One rule for all three cases: the window lies within the work area and has a width.
        // Where exactly it ends up is left to the placement test.
        EXPECT_GE(placed.left, work.left);
        EXPECT_GE(placed.top, work.top);
        EXPECT_LE(placed.right, work.right);
        EXPECT_LE(placed.bottom, work.bottom);
        EXPECT_GT(placed.right - placed.left, 0);
    }
}

// Focused once it exists (the window's WM_SETFOCUS came before it), hidden while the window is minimised.
TEST_F(WebView2Shell, TheWebViewTakesTheFocusAndHidesWhenMinimised) {
    app_.reset();
    fake::reset();
    start();
    // Brought to the front while the web view is still being made, so the window receives the
    // focus before there is anything to pass it on to.
    SetForegroundWindow(app_->window());
    SetActiveWindow(app_->window());
    // Windows may refuse to put a program in front. The result is read before the web view exists,
    // and without an active window the rest of the test is skipped, not failed.
    const bool active = GetActiveWindow() == app_->window();
    ASSERT_TRUE(started());
    if (active)
        EXPECT_EQ(fake::recorded().focus_moves, 1);
    else
        GTEST_SKIP() << "the window could not be made active on this display";
    EXPECT_TRUE(fake::recorded().visible);
    ShowWindow(app_->window(), SW_MINIMIZE);
    pump_rounds();
    EXPECT_FALSE(fake::recorded().visible);
    ShowWindow(app_->window(), SW_RESTORE);
    pump_rounds();
    EXPECT_TRUE(fake::recorded().visible);
}

TEST_F(WebView2Shell, OnlyTextFieldsGetAMenuWithTheEditingItems) {
    ASSERT_TRUE(started());
    // A mix of what belongs in a text field and what does not, so that the test sees both the
    // filtering and the order, which must stay as offered.
    const std::vector<std::wstring> offered{L"back",  L"reload",    L"cut",   L"copy",
                                            L"paste", L"selectAll", L"print", L"inspectElement"};
    // Outside a text field there is no menu at all, which is not the same as an empty one.
    EXPECT_EQ(fake::context_menu(false, offered), std::nullopt);
    EXPECT_EQ(fake::context_menu(true, offered),
              (std::vector<std::wstring>{L"cut", L"copy", L"paste", L"selectAll"}));
}

// Behind the page, before it is drawn: its own background in the system's mode, never white.
TEST_F(WebView2Shell, TheBackgroundIsThePagesInTheSystemsMode) {
    ASSERT_TRUE(started());
    const COLORREF page = shell::webview2::page_background(shell::webview2::system_uses_dark_mode());
    // The two sides order their bytes differently: a COLORREF has red lowest, the web view's
    // colour has blue lowest and the opacity on top. RGB(16, 32, 48) is 0x00302010 as the one and
    // 0xFF102030 as the other.
    const unsigned expected =
        0xFF000000u | (unsigned{GetRValue(page)} << 16) | (unsigned{GetGValue(page)} << 8) | GetBValue(page);
    EXPECT_EQ(fake::recorded().background, expected);
    // The window itself is painted with this brush before the web view covers it, so it needs the
    // same colour.
    const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(app_->window(), GCLP_HBRBACKGROUND));
    LOGBRUSH drawn{};
    ASSERT_TRUE(GetObjectW(brush, sizeof drawn, &drawn));
    EXPECT_EQ(drawn.lbColor, page);
    EXPECT_NE(page, RGB(255, 255, 255));
}

TEST(WebView2Appearance, TextFieldsKeepOnlyTheEditingItems) {
    for (const wchar_t* name : {L"cut", L"copy", L"paste", L"selectAll", L"undo"})
        EXPECT_TRUE(shell::webview2::kept_in_text_fields(name)) << name;
    // Names that are not known, the empty one included, are left out: the rule lists what stays,
    // not what goes.
    for (const wchar_t* name : {L"inspectElement", L"print", L"saveAs", L"reload", L"back", L"other", L""})
        EXPECT_FALSE(shell::webview2::kept_in_text_fields(name)) << name;
}

TEST_F(WebView2Shell, QuitsWhenClosed) {
    ASSERT_TRUE(started());
    // Closing the only window ends the message loop (and with it the program).
    SendMessageW(app_->window(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(app_->window()));
    MSG message;
    bool quit = false;
    // PostQuitMessage makes PeekMessageW return WM_QUIT once the queue holds no other posted
    // message, so the queue is read to its end.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT) quit = true;
    EXPECT_TRUE(quit);
}

// A close during an export asks (the answer is the test's), with no export it closes at once; the
// session's end runs the orderly quit, a cancelled end nothing.
TEST_F(WebView2Shell, AsksBeforeAClosingDuringAnExportAndQuitsAtTheSessionsEnd) {
    ASSERT_TRUE(started());
    // Kept in a variable because the handle is still compared and tested after the window is
    // destroyed.
    HWND window = app_->window();
    int asked = 0;
    bool answer = false;
    app_->close_question = [&](HWND owner) {
        ++asked;
        EXPECT_EQ(owner, window);
        return answer;
    };
    int ended = 0;
    app_->on_session_end([&] { ++ended; });
    // Windows asks first and then tells. The answer is TRUE, so the session's end is not held up;
    // the work is done only when WM_ENDSESSION comes with TRUE. With FALSE the end was cancelled,
    // and the program goes on.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ended, 0);
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(ended, 1);

    // The state the export commands share, taken from the application's own context. Claiming it
    // here makes the window see an export without running one.
    auto* state = app_->context().state.get<core::ConversionState>();
    ASSERT_NE(state, nullptr);
    {
        // The claim lasts until the end of this block, so both closes below happen during the
        // export: the first is answered with no, the second with yes.
        auto claim = state->claim();  // as an export holds it
        ASSERT_TRUE(claim.has_value());
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(IsWindow(window)) << "kept: the answer was to go on";
        answer = true;
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(asked, 2);
        EXPECT_FALSE(IsWindow(window));
    }
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT) quit = true;
    EXPECT_TRUE(quit);
}

TEST_F(WebView2Shell, ClosesAtOnceWithNoExport) {
    ASSERT_TRUE(started());
    int asked = 0;
    // Counts and answers no. If the question were asked by mistake, the window would stay open and
    // both checks would fail.
    app_->close_question = [&](HWND) { return ++asked, false; };
    SendMessageW(app_->window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(IsWindow(app_->window()));
    // The quit taken here, so that no later modal loop of this thread sees it.
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT) quit = true;
    EXPECT_TRUE(quit);
}

// The real question: its words and buttons, answered as a user would click.
TEST(WebView2QuitQuestion, AsksWithItsOwnWordsAndAnswersByTheButton) {
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit);
        // Filled by the clicking thread and read by this one after the join, so it needs no lock.
        std::vector<std::wstring> texts;
        const DWORD asking = GetCurrentThreadId();
        // The question blocks the calling thread in its own message loop, so another thread has to
        // find the dialog, read it and click.
        std::thread clicker([&] {
            // Its controls come one by one after its window: read until the question and both buttons are
            // there.
            HWND dialog = nullptr;
            const std::vector<std::wstring> wanted = {platform::wide_from_utf8(shell::quit_question_text),
                                                      platform::wide_from_utf8(shell::quit_answer_text),
                                                      platform::wide_from_utf8(shell::keep_exporting_text)};
            // Up to 1000 tries at 10 ms each, so at least ten seconds before it gives up waiting
            // for the texts.
            for (int i = 0; i < 1000; ++i) {
                dialog = nullptr;
                // The asking thread's own dialog, never another window of the same title.
                EnumThreadWindows(
                    asking,
                    [](HWND window, LPARAM found) {
                        wchar_t name[16] = {};
                        GetClassNameW(window, name, 16);
                        // The class name Windows gives its dialogs. Returning TRUE goes on to the
                        // next window, FALSE ends the search with this one.
                        if (std::wstring_view(name) != L"#32770") return TRUE;
                        *reinterpret_cast<HWND*>(found) = window;
                        return FALSE;
                    },
                    reinterpret_cast<LPARAM>(&dialog));
                // Cleared for each try, so that the list describes one look at the dialog and not
                // several mixed together.
                texts.clear();
                if (dialog)
                    EnumChildWindows(
                        dialog,
                        [](HWND child, LPARAM seen) {
                            wchar_t text[256] = {};
                            GetWindowTextW(child, text, 256);
                            if (text[0]) reinterpret_cast<std::vector<std::wstring>*>(seen)->push_back(text);
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&texts));
                if (std::all_of(wanted.begin(), wanted.end(), [&](const std::wstring& text) {
                        return std::find(texts.begin(), texts.end(), text) != texts.end();
                    }))
                    break;
                Sleep(10);
            }
            // Clicked even when a text was not found, so that the dialog closes and the test fails
            // on its expectations instead of hanging.
            if (dialog)
                PostMessageW(dialog, TDM_CLICK_BUTTON,
                             quit ? shell::webview2::quit_button : shell::webview2::keep_button, 0);
        });
        const bool answered = shell::webview2::ask_to_quit(nullptr);
        clicker.join();
        std::string seen;
        for (const auto& text : texts) seen += platform::utf8_from_wide(text) + " | ";
        EXPECT_EQ(answered, quit) << seen;
        const auto has = [&](std::string_view text) {
            return std::find(texts.begin(), texts.end(), platform::wide_from_utf8(text)) != texts.end();
        };
        EXPECT_TRUE(has(shell::quit_question_text));
        EXPECT_TRUE(has(shell::quit_answer_text));
        EXPECT_TRUE(has(shell::keep_exporting_text));
    }
}

TEST(WebView2ShellStart, AMissingRuntimeIsReportedWithTheWindowStillThere) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The fake now fails with this code, the one that stands for a runtime that is not installed.
    fake::reset(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Bare parts without services: the setup step is enough to show how far the start went.
    shell::ShellParts parts;
    bool set_up = false;
    parts.setup = [&](shell::AppContext&) { set_up = true; };
    HWND owner = nullptr;
    std::string description;
    HRESULT code = S_OK;
    auto app = shell::webview2::Application::create(
        parts, shell::builtin_config(),
        [](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
            return fake::create_environment(folder.c_str(), done);
        },
        [&](HWND window, const std::string& text, HRESULT failed) {
            owner = window;
            description = text;
            code = failed;
        });
    // create() itself succeeds: the window exists, and the failure arrives later through the
    // callback, which can use that window as the owner of its dialog.
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE(pump_until([&] { return !description.empty(); }));
    EXPECT_EQ(code, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(owner, (*app)->window());
    EXPECT_NE(description.find("0x80070002"), std::string::npos) << description;
    // The application's setup does not depend on the web view and has run even though no page will
    // appear.
    EXPECT_TRUE(set_up);
    EXPECT_FALSE(fake::recorded().controller_created);
    app->reset();
    OleUninitialize();
}

// Bodies are read by the web view on threads of its own: the page's answers and local files alike.
TEST_F(WebView2Shell, AnswersOnAgileStreams) {
    ASSERT_TRUE(started());
    zafro::testing::Scratch scratch;
    const auto file = scratch.path() / L"clip.mp4";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'v');
    shell::served_files().allow(platform::utf8_from_wide(file.wstring()));
    ASSERT_TRUE(fake::request("https://zafro.localhost/index.html").has_value());
    ASSERT_TRUE(fake::request("https://zafro.localhost/absent.js").has_value());
    const auto local = fake::request(shell::webview2::file_base_windows +
                                     encode_component(platform::utf8_from_wide(file.wstring())));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->body, std::string(1000, 'v'));
    // One entry per answer in the order of the requests: the page, the 404 and the local file. The
    // 404 is checked because its text is a body that the web view reads as well.
    EXPECT_EQ(fake::recorded().agile_bodies, (std::vector<bool>{true, true, true}));
}

// A video 300 characters deep plays like any other: the file is opened through its \\?\ form (wine does not
// enforce MAX_PATH, so this shows the form is right; Windows needs it where long paths are not enabled).
TEST_F(WebView2Shell, ServesALocalFileDeeperThanMaxPath) {
    ASSERT_TRUE(started());
    zafro::testing::Scratch scratch;
    std::wstring folder = scratch.path().wstring();
    while (folder.size() < 290) folder += L"\\dossier-long";
    ASSERT_TRUE(std::filesystem::create_directories(L"\\\\?\\" + folder));
    const std::wstring file = folder + L"\\clip.mp4";
    ASSERT_GT(file.size(), 300u);
    std::ofstream(std::filesystem::path(L"\\\\?\\" + file), std::ios::binary) << std::string(5000, 'v');
    // Put on the list in its plain form, without the prefix that the test needs for its own file
    // calls. The shell has to add the prefix when it opens the file.
    shell::served_files().allow(platform::utf8_from_wide(file));
    // 1000 to 1999 inclusive is 1000 bytes, so the long path is tried with a range as a player
    // would ask for it.
    const auto answer =
        fake::request(shell::webview2::file_base_windows + encode_component(platform::utf8_from_wide(file)),
                      "GET", "bytes=1000-1999");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 206);
    EXPECT_EQ(answer->header("Content-Range"), "bytes 1000-1999/5000");
    EXPECT_EQ(answer->body, std::string(1000, 'v'));
}

// Stands in for one of this program's imports while it lives: the IAT slot that the linked code calls
// through is pointed at `replacement`.
class ImportHook {
  public:
    // Walks the import table of the running executable: the DOS header leads to the NT headers,
    // these to the list of libraries, and each library to its functions. If the library or the
    // function is not found, nothing is changed and hooked() stays false, so a test must check it.
    // The 64-bit structures limit this to a 64-bit program.
    ImportHook(const char* library, const char* function, void* replacement) {
        auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (directory.VirtualAddress == 0) return;
        for (auto* module = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             module->Name != 0; ++module) {
            // Library names are compared without regard to case, since the linker may write them
            // either way. The search goes on after a match without the function, as a library may
            // be listed more than once.
            if (_stricmp(reinterpret_cast<const char*>(base + module->Name), library) != 0) continue;
            // The loader writes the functions' addresses over the FirstThunk array, so the names
            // are read from the other one where it exists.
            auto* names = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
                base + (module->OriginalFirstThunk ? module->OriginalFirstThunk : module->FirstThunk));
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + module->FirstThunk);
            // The two arrays run in parallel: the entry at a position in the names belongs to the
            // slot at the same position, so both pointers must advance together.
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                // Imported by number: the entry holds no name to compare.
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
                const auto* named =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
                slot_ = &slots->u1.Function;
                // Kept before the slot is overwritten, since the destructor puts it back.
                original_ = *slot_;
                write(reinterpret_cast<ULONGLONG>(replacement));
                return;
            }
        }
    }
    ~ImportHook() {
        if (slot_) write(original_);
    }
    bool hooked() const { return slot_ != nullptr; }

  private:
    // The import table may be read-only once the program is loaded. The page is made writable for
    // this one store and then gets its former protection back.
    void write(ULONGLONG value) {
        DWORD was = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, was, &was);
    }
    // Null until the function is found; the destructor writes only when it is set.
    ULONGLONG* slot_ = nullptr;
    ULONGLONG original_ = 0;
};

// The shell as the product's reveal meets it: what it asked SHParseDisplayName and ILCreateFromPathW to name,
// and what it handed to SHOpenFolderAndSelectItems (Explorer is not opened).
struct Shell {
    // Full paths as the shell functions received them, in the order of the calls.
    std::vector<std::wstring> parsed, created;
    PIDLIST_ABSOLUTE answer = nullptr;  // what a parse answers; null: it fails
    HRESULT refusal = S_OK;
    // Owned here: the reveal may free its own list as soon as the call returns.
    PIDLIST_ABSOLUTE selected = nullptr;  // a copy
    UINT count = 0;
    DWORD flags = 0;
    int selections = 0;
};
// Global because the replaced functions have the system's signatures, with no room for a context.
// The test resets it before use and at its end.
Shell shell_seen;

// Answers with a clone, because the caller of SHParseDisplayName owns the item and frees it.
// Without an item to give, it fails with the chosen refusal.
HRESULT WINAPI parse_name(PCWSTR name, IBindCtx*, PIDLIST_ABSOLUTE* item, SFGAOF, SFGAOF*) {
    shell_seen.parsed.emplace_back(name);
    *item = shell_seen.answer ? ILCloneFull(shell_seen.answer) : nullptr;
    return shell_seen.answer ? S_OK : shell_seen.refusal;
}
PIDLIST_ABSOLUTE WINAPI create_from_path(PCWSTR path) {
    shell_seen.created.emplace_back(path);
    // Always fails, so that a shell which cannot name the path is refused by both calls.
    return nullptr;
}
HRESULT WINAPI select_items(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY, DWORD flags) {
    // Frees the copy from an earlier call first, so that repeated selections do not pile up.
    if (shell_seen.selected) ILFree(shell_seen.selected);
    shell_seen.selected = folder ? ILCloneFull(folder) : nullptr;
    shell_seen.count = count;
    shell_seen.flags = flags;
    ++shell_seen.selections;
    return S_OK;
}

// A file 300 characters deep is revealed through the bridge like any other: its whole path goes to the shell
// and the item the shell names it by is the one selected. Wine's shell cannot name such a path (its folders
// keep MAX_PATH buffers) and does not enforce MAX_PATH elsewhere, so the shell stands in here for one that
// can; Explorer's own limits are for a real PC.
TEST_F(WebView2Shell, RevealsAFileDeeperThanMaxPath) {
    app_.reset();
    fake::reset();
    native_opener_ = true;
    // An assertion inside start() would only leave start(); this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(started());

    zafro::testing::Scratch scratch;
    std::wstring folder = scratch.path().wstring();
    while (folder.size() < 290) folder += L"\\dossier-très-long";
    ASSERT_TRUE(std::filesystem::create_directories(L"\\\\?\\" + folder));
    const std::wstring file = folder + L"\\résultat.gif";
    ASSERT_GT(file.size(), 300u);
    std::ofstream(std::filesystem::path(L"\\\\?\\" + file), std::ios::binary) << "GIF89a";

    // The item the stand-in answers with, named by the real shell (the hooks below replace only our calls).
    using Parse = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, PIDLIST_ABSOLUTE*, SFGAOF, SFGAOF*);
    // Fetched by address and so independent of the import table: it stays the real function once
    // the hooks are in place.
    const auto real_parse = reinterpret_cast<Parse>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"), "SHParseDisplayName")));
    ASSERT_NE(real_parse, nullptr);
    // The answer is the scratch folder's own item, whose path is short enough for any shell. It
    // does not have to name the file: it only has to be recognised when it comes back in the
    // selection.
    shell_seen = {};
    ASSERT_TRUE(
        SUCCEEDED(real_parse(scratch.path().wstring().c_str(), nullptr, &shell_seen.answer, 0, nullptr)));
    // The hooks live until the end of the test, so both the successful and the refused reveal go
    // through them. Their destructors then put the slots back.
    ImportHook parse("shell32.dll", "SHParseDisplayName", reinterpret_cast<void*>(&parse_name));
    ImportHook create("shell32.dll", "ILCreateFromPathW", reinterpret_cast<void*>(&create_from_path));
    ImportHook select("shell32.dll", "SHOpenFolderAndSelectItems", reinterpret_cast<void*>(&select_items));
    // If one were not in place, the reveal would call the real shell and open Explorer.
    ASSERT_TRUE(parse.hooked() && create.hooked() && select.hooked());

    // Given with the page's forward slashes: the shell gets the Windows form, without \\?\, which it refuses.
    std::string given = platform::utf8_from_wide(file);
    for (auto& c : given)
        if (c == '\\') c = '/';
    const json revealed = call(request_text("reveal", {{"path", given}}));
    EXPECT_EQ(revealed["ok"], true) << revealed;
    // Exactly one parse, with backslashes and the full length, although the page gave forward
    // slashes.
    EXPECT_EQ(shell_seen.parsed, std::vector<std::wstring>{file});
    // The older call is a fallback and must not be used when the first one succeeded.
    EXPECT_TRUE(shell_seen.created.empty());
    ASSERT_EQ(shell_seen.selections, 1);
    // The file's own item, nothing besides: Explorer opens its folder with it selected.
    EXPECT_TRUE(ILIsEqual(shell_seen.selected, shell_seen.answer));
    EXPECT_EQ(shell_seen.count, 0u);
    EXPECT_EQ(shell_seen.flags, 0u);

    // A shell that cannot name it (as wine's): the older call is tried on the same path, then the explorer's
    // failure is told with its cause, not as a missing file.
    ILFree(shell_seen.answer);
    // Without an item, the replaced parse fails with the refusal set on the next line.
    shell_seen.answer = nullptr;
    shell_seen.refusal = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    shell_seen.parsed.clear();
    const json refused = call(request_text("reveal", {{"path", platform::utf8_from_wide(file)}}));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "L'explorateur n'a pas pu afficher le fichier : " +
                                    platform::error_text(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) +
                                    ".");
    EXPECT_EQ(shell_seen.parsed, std::vector<std::wstring>{file});
    EXPECT_EQ(shell_seen.created, std::vector<std::wstring>{file});
    // A total over the test: still the one selection from the successful reveal.
    EXPECT_EQ(shell_seen.selections, 1);

    // A path as long that does not exist never reaches the shell.
    shell_seen.parsed.clear();
    // The check for the file comes before the shell is asked, and the error gives the path as the
    // page wrote it, without a prefix.
    const std::string absent = platform::utf8_from_wide(folder + L"\\absent.gif");
    const json missing = call(request_text("reveal", {{"path", absent}}));
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["error"], "Fichier introuvable : " + absent);
    EXPECT_TRUE(shell_seen.parsed.empty());
    EXPECT_EQ(shell_seen.selections, 1);
    // The last copy belongs to the test. It has to be freed before the record is cleared, which
    // would lose the pointer.
    if (shell_seen.selected) ILFree(shell_seen.selected);
    shell_seen = {};
}

// Each step of the web view's creation that fails is reported once, with the window, its cause and code.
struct StepCase {
    const char* name;
    fake::Step step;
    const char* description;
};
// Has no set-up of its own, so the test initialises OLE, starts the application and takes both
// down itself.
class FailingStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FailingStep, IsReportedOnceWithItsCode) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    fake::reset();
    // Set after the reset, which would clear it. E_ABORT is a code with no start-up failure of its
    // own, so it must come out as the general kind.
    fake::fail_at(GetParam().step, E_ABORT);
    shell::ShellParts parts;
    int failures = 0;
    std::string description;
    HRESULT code = S_OK;
    HWND owner = nullptr;
    auto app = shell::webview2::Application::create(
        parts, shell::builtin_config(),
        [](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
            return fake::create_environment(folder.c_str(), done);
        },
        [&](HWND window, const std::string& text, HRESULT failed) {
            ++failures;
            owner = window;
            description = text;
            code = failed;
        });
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE(pump_until([&] { return failures > 0; }));
    // The wait above ends at the first report. These rounds give a second one the time to arrive
    // before the count is checked.
    pump_rounds();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(owner, (*app)->window());
    EXPECT_EQ(code, E_ABORT);
    // The step's description is followed by the code in hexadecimal, which is E_ABORT's value.
    EXPECT_EQ(description, std::string(GetParam().description) + " (0x80004004)");
    EXPECT_EQ(shell::webview2::failure_of(code), shell::webview2::StartupFailure::other);
    // Holds for the last case too: a navigation that failed is not recorded as one.
    EXPECT_TRUE(fake::recorded().navigations.empty());
    app->reset();
    OleUninitialize();
}

// The environment appears twice because it can fail in two ways, when the call itself returns an
// error and when it completes with one later. The user gets the same words for both.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStep,
    ::testing::Values(
        StepCase{"EnvironmentCall", fake::Step::environment_call, "cannot create the web view's environment"},
        StepCase{"Environment", fake::Step::environment, "cannot create the web view's environment"},
        StepCase{"Controller", fake::Step::controller, "cannot create the web view"},
        StepCase{"Script", fake::Step::script, "cannot install the page's bridge"},
        StepCase{"Navigate", fake::Step::navigate, "cannot load the page"}),
    [](const auto& info) { return std::string(info.param.name); });

// The runtime's version against the minimum our features need, through the loader's own two entries.
TEST(WebView2Runtime, VersionsBelowTheMinimumAskForAnUpdate) {
    using shell::webview2::StartupFailure;
    // Only the two entries the check uses are filled, so no loader library is needed.
    shell::webview2::LoaderEntries loader;
    loader.version = &fake::available_version;
    loader.compare = &fake::compare_versions;
    struct Row {
        std::wstring version;
        std::optional<StartupFailure> failure;
    };
    // No version means no runtime. The minimum itself is accepted, and a channel name after the
    // number does not matter. In "113.0.1774.9" the last part is compared as a number; as text, 9
    // would come after 30 and pass.
    const Row rows[] = {
        {L"", StartupFailure::runtime_missing},
        {L"86.0.616.0", StartupFailure::runtime_outdated},
        {L"112.0.1722.64", StartupFailure::runtime_outdated},
        {L"113.0.1774.9", StartupFailure::runtime_outdated},  // numbers, not text: 9 < 30
        {L"113.0.1774.30", std::nullopt},
        {L"113.0.1774.30 canary", std::nullopt},
        {L"120.0.2210.91", std::nullopt},
    };
    for (const auto& row : rows) {
        // Reset first, then the version: the reset starts the fake afresh for each row.
        fake::reset();
        fake::set_version(row.version);
        const auto checked = shell::webview2::check_runtime(loader);
        const std::string shown = platform::utf8_from_wide(row.version);
        if (!row.failure) {
            EXPECT_TRUE(checked.has_value()) << shown << ": " << checked.error().description;
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << shown;
        EXPECT_EQ(checked.error().kind, *row.failure) << shown;
        // A missing runtime is described with an error code, an old one with both versions, so
        // that the details show what is installed and what is needed.
        const std::string expected = row.version.empty()
                                         ? "no WebView2 runtime is installed (0x80070002)"
                                         : "the WebView2 runtime " + shown + " is older than 113.0.1774.30";
        EXPECT_EQ(checked.error().description, expected);
    }
}

// What each start-up failure tells the user; the details always carry the technical text and its code.
TEST(StartupNotices, EachFailureNamesItsCauseAndWhatToDo) {
    using shell::webview2::StartupFailure;
    struct Row {
        StartupFailure kind;
        std::wstring heading;
        std::vector<std::wstring> content;
    };
    // The start of the link as the task dialog needs it. The plain message box cannot show links,
    // which is why the same address is checked in two forms below.
    const std::wstring link = L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">";
    const Row rows[] = {
        {StartupFailure::runtime_missing, L"Le runtime Microsoft Edge WebView2 est nécessaire", {link}},
        {StartupFailure::runtime_outdated,
         L"Le runtime Microsoft Edge WebView2 doit être mis à jour",
         {link, L"113.0.1774.30"}},
        {StartupFailure::loader_missing,
         L"Un fichier de ZAFRO GIF est introuvable",
         {L"WebView2Loader.dll", L"Décompressez l'archive ou réinstallez ZAFRO GIF."}},
        {StartupFailure::sidecar_missing,
         L"Un fichier de ZAFRO GIF est introuvable",
         {L"ffmpeg.exe", L"Décompressez l'archive ou réinstallez ZAFRO GIF."}},
        {StartupFailure::data_folder, L"Le dossier de données de ZAFRO GIF est inaccessible", {L"AppData"}},
        {StartupFailure::window, L"La fenêtre de ZAFRO GIF n'a pas pu être créée", {L"redémarrez"}},
        {StartupFailure::other, L"ZAFRO GIF n'a pas pu démarrer", {L"détails"}},
    };
    // The same technical cause is used for every kind, so what differs between the notices comes
    // from the kind alone.
    for (const auto& row : rows) {
        const auto notice = shell::webview2::failure_notice({row.kind, "cause technique (0x80004005)"});
        EXPECT_EQ(notice.heading, row.heading);
        for (const auto& part : row.content)
            EXPECT_NE(notice.content.find(part), std::wstring::npos) << platform::utf8_from_wide(part);
        EXPECT_EQ(notice.details, L"Détails techniques : cause technique (0x80004005)");
        // The message box, where the task dialog is missing: same words, the link as its plain address.
        const std::wstring plain = shell::webview2::plain_text(notice);
        EXPECT_EQ(plain.find(L"<a"), std::wstring::npos);
        EXPECT_TRUE(plain.starts_with(row.heading + L".\n\n"));
        EXPECT_TRUE(plain.ends_with(notice.details));
        // Only the two runtime failures offer a link, and they have it as their first part. The
        // others have no address to look for.
        if (row.content.front() == link) {
            EXPECT_NE(plain.find(L" https://developer.microsoft.com/microsoft-edge/webview2/"),
                      std::wstring::npos);
        }
    }
}

TEST(StartupChecks, TheSidecarAndTheDataFolder) {
    zafro::testing::Scratch scratch;
    using shell::webview2::StartupFailure;
    // The sidecar: a file of that name, not a folder.
    auto missing = shell::webview2::check_sidecar(scratch.path(), L"ffmpeg.exe");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, StartupFailure::sidecar_missing);
    EXPECT_EQ(missing.error().description, "no ffmpeg.exe beside the executable (0x00000002)");
    // A folder with the right name: a check that only asks whether the name exists would accept
    // it.
    std::filesystem::create_directory(scratch.path() / "ffmpeg.exe");
    EXPECT_FALSE(shell::webview2::check_sidecar(scratch.path(), L"ffmpeg.exe").has_value());
    std::filesystem::remove(scratch.path() / "ffmpeg.exe");
    // Two bytes are enough: the check looks for a file and does not run it or judge its content.
    std::ofstream(scratch.path() / "ffmpeg.exe") << "MZ";
    EXPECT_TRUE(shell::webview2::check_sidecar(scratch.path(), L"ffmpeg.exe").has_value());

    // The data folder: made with every missing level, even past MAX_PATH; refused under a file.
    std::wstring deep = scratch.path().wstring() + L"\\données";
    while (deep.size() < 300) deep += L"\\niveau";
    // The path is at least 300 characters long and none of its levels below the scratch folder
    // exists, so each has to be created, in a form that gets past MAX_PATH.
    ASSERT_TRUE(shell::webview2::prepare_data_folder(deep).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(L"\\\\?\\" + deep));
    EXPECT_TRUE(shell::webview2::prepare_data_folder(deep).has_value());  // already there
    // A file stands where a folder is needed, so the path below it cannot be created whatever the
    // user's rights.
    std::ofstream(scratch.path() / "fichier") << "x";
    const auto refused =
        shell::webview2::prepare_data_folder((scratch.path() / "fichier" / "com.zafro.gif").wstring());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, StartupFailure::data_folder);
    EXPECT_NE(refused.error().description.find("cannot create the data folder"), std::string::npos);
    // An empty path is refused as well, instead of being taken for the current folder.
    EXPECT_FALSE(shell::webview2::prepare_data_folder(L"").has_value());
}

// Programs started together (two files opened at once from Explorer) check the same data folder at the same
// moment: none may take another's check for a folder it cannot write.
TEST(StartupChecks, TheDataFolderIsCheckedByManyAtOnce) {
    zafro::testing::Scratch scratch;
    // Not created here, so the first checks also compete to make the folder.
    const std::wstring folder = (scratch.path() / L"com.zafro.gif").wstring();
    // Guards the count and the first message, which all the threads share. The first refusal is
    // kept because it is the one that explains the failure.
    std::mutex lock;
    int refused = 0;
    std::string first_refusal;
    std::vector<std::thread> checkers;
    for (int i = 0; i < 8; ++i)
        checkers.emplace_back([&] {
            // Eight threads with 40 rounds each make 320 checks, enough for many of them to
            // overlap.
            for (int round = 0; round < 40; ++round)
                if (auto prepared = shell::webview2::prepare_data_folder(folder); !prepared) {
                    std::lock_guard held(lock);
                    if (refused++ == 0) first_refusal = prepared.error().description;
                }
        });
    // All threads must be done before the count is read without the lock and the folder is checked
    // for leftovers.
    for (auto& checker : checkers) checker.join();
    EXPECT_EQ(refused, 0) << first_refusal;
    // The checks leave nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The per-monitor DPI functions came with Windows 10 1607/1703: importing them would stop the program from
// loading before that. This test program links the same window code, so its own import table tells.
TEST(WebView2Imports, NoDpiFunctionIsImported) {
    // The module handle is the address the program is loaded at, and the offsets in its headers
    // count from there.
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    // The names from all libraries in one list: it does not matter here which library a function
    // comes from.
    std::vector<std::string> imported;
    for (auto* module = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         module->Name != 0; ++module) {
        for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA64*>(
                 base + (module->OriginalFirstThunk ? module->OriginalFirstThunk : module->FirstThunk));
             thunk->u1.AddressOfData != 0; ++thunk) {
            // An import by number has no name, and reading one would follow an address that is not
            // there.
            if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) continue;
            imported.emplace_back(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name);
        }
    }
    // Shows that the table was really read: with an empty or broken list, the search for the
    // forbidden names would succeed without proving anything. CreateWindowExW is one that the
    // window code surely imports.
    ASSERT_GT(imported.size(), 10u);
    EXPECT_NE(std::find(imported.begin(), imported.end(), "CreateWindowExW"), imported.end());
    for (const char* name : {"SetProcessDpiAwarenessContext", "GetDpiForWindow", "AdjustWindowRectExForDpi"})
        EXPECT_EQ(std::find(imported.begin(), imported.end(), name), imported.end()) << name;
}

}  // namespace
