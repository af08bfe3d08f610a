// The real window under Xvfb: size and title, the embedded origin under its CSP, the bridge with the real
// command table and FFmpeg, refusals, local-file video playback. Run through with-display.sh.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "harness.hpp"
#include "platform/paths.hpp"
#include "shell/served_files.hpp"

namespace zafro::shell::testing {
namespace {

using nlohmann::json;

// Uses EXPECT rather than ASSERT, so a failed script is recorded with its error text and the test
// goes on with a null json. A caller that can't continue on null has to assert the shape itself,
// as the probe and export checks do with is_object and is_array.
json must(std::expected<json, std::string> value) {
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error());
    return value ? *value : json();
}

TEST(Window, OpensAtItsSizeWithTitleAndRefusesToShrink) {
    auto& app = application();
    EXPECT_STREQ(gtk_window_get_title(app.window()), "ZAFRO GIF");
    // Measured from inside the page, so this also shows that the web view fills the whole window.
    EXPECT_EQ(must(page("return [window.innerWidth, window.innerHeight];")), json({960, 720}));
    GList* icons = gtk_window_get_icon_list(app.window());
    EXPECT_GE(g_list_length(icons), 7u);
    // The list cells belong to the caller but the icons stay with the window, so only the list is
    // freed.
    g_list_free(icons);

    // Asks for less than the minimum in both directions; the request must end at 760 by 600 rather
    // than 400 by 300.
    gtk_window_resize(app.window(), 400, 300);
    pump_for(std::chrono::milliseconds(500));
    int width = 0, height = 0;
    gtk_window_get_size(app.window(), &width, &height);
    EXPECT_GE(width, 760);
    EXPECT_GE(height, 600);
    // The page learns its new size later than GTK does, so its viewport is polled instead of read
    // once. A script call that fails counts as "not yet" and is tried again.
    EXPECT_TRUE(pump_until(
        [] {
            auto size = page("return [window.innerWidth, window.innerHeight];");
            return size && (*size)[0].get<int>() == 760 && (*size)[1].get<int>() == 600;
        },
        std::chrono::seconds(5)));

    // Growing afterwards shows that 760 by 600 is a lower bound and not a fixed size.
    gtk_window_resize(app.window(), 1200, 800);
    EXPECT_TRUE(pump_until(
        [] {
            auto size = page("return [window.innerWidth, window.innerHeight];");
            return size && (*size)[0].get<int>() == 1200 && (*size)[1].get<int>() == 800;
        },
        std::chrono::seconds(5)));
}

TEST(Page, LoadsFromTheEmbeddedOriginUnderItsPolicy) {
    auto& app = application();
    EXPECT_EQ(must(page("return location.href;")), "zafro://app/index.html");
    EXPECT_EQ(must(page("return document.documentElement.dataset.module || null;")), "ran")
        << "module did not run";
    // The comparison with undefined is made in the page, because undefined has no JSON form to
    // send back.
    EXPECT_EQ(must(page("return window.inlineRan === undefined;")), true) << "inline script ran";
    // An unstyled body has a transparent background, so this colour shows that the style sheet was
    // applied and not merely delivered.
    EXPECT_EQ(must(page("return getComputedStyle(document.body).backgroundColor;")), "rgb(17, 17, 17)");
    EXPECT_EQ(must(page("return [window.__zafro.platform, window.__zafro.fileBase];")),
              json({"linux", app.file_base()}));

    // The missing asset has to resolve with a status of its own. If that fetch were rejected, the
    // whole script would fail and must would report it.
    const auto types =
        must(page("const a = await fetch('/assets/app.js'); const c = await fetch('/assets/style.css');"
                  "const i = await fetch('/index.html'); const m = await fetch('/assets/missing.js');"
                  "return [a.headers.get('content-type'), c.headers.get('content-type'), i.status, m.status,"
                  "        i.headers.get('content-security-policy')];"));
    EXPECT_EQ(types[0], "text/javascript; charset=utf-8");
    EXPECT_EQ(types[1], "text/css; charset=utf-8");
    EXPECT_EQ(types[2], 200);
    EXPECT_EQ(types[3], 404);

    // A real PNG, reachable from the local-file origin; from another origin (same server, other host name)
    // the policy must refuse it.
    const ScratchDir scratch;
    const auto& dir = scratch.path();
    const auto png = dir / "point.png";
    // The literal is split where a hex escape is followed by a character that is itself a hex
    // digit: \xae directly before B would be read as one longer escape, and so would \x9c before
    // c. A length is passed because a plain C string would end at the first zero byte, right after
    // the eight-byte signature.
    const std::string png_bytes = {
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
        "IDATx\x9c"
        "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
        "B`\x82",
        67};
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the page asks for the file.
    std::ofstream(png, std::ios::binary) << png_bytes;
    // As if the user had opened it.
    served_files().allow(png.string());
    std::string foreign = app.file_base();
    foreign.replace(foreign.find("127.0.0.1"), 9, "localhost");
    const auto images = must(
        page("const own = await loadImage(base + encodeURIComponent(path));"
             "const data = await "
             "loadImage('data:image/"
             "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
             "iZk9HQAAAABJRU5ErkJggg==');"
             "const other = await loadImage(foreign + encodeURIComponent(path));"
             "return [own, data, other, violations.filter(v => v.directive.startsWith('img-src')).length];",
             {{"base", app.file_base()}, {"path", png.string()}, {"foreign", foreign}}));
    // The single img-src violation matters as much as the error: it shows that the third image was
    // stopped by the policy, not by a failed connection, and that the first two raised none.
    EXPECT_EQ(images, json({"load", "load", "error", 1}));
}

TEST(Page, RefusesOtherOriginsAndNewWindows) {
    // The returned object isn't needed here, but every test calls application() before its first
    // page() call.
    application();
    // window.open gives null when no window was created. The test is made in the page because a
    // window object couldn't be sent back as JSON.
    const auto opened = must(page("return window.open('zafro://app/index.html') === null;"));
    EXPECT_EQ(opened, true);
    // The pause gives the violation event time to arrive. A contentDocument that is still
    // about:blank shows that the frame never received index.html, even though that page belongs to
    // the application's own origin.
    const auto framed =
        must(page("const frame = document.createElement('iframe'); frame.src = '/index.html';"
                  "document.body.append(frame); await new Promise(r => setTimeout(r, 300));"
                  "return [violations.some(v => v.directive === 'frame-src'), frame.contentDocument.URL];"));
    EXPECT_EQ(framed, json({true, "about:blank"})) << framed;
    // Assigning location.href only requests the navigation and the script still returns. The wait
    // below gives a navigation that was let through time to show in location.href.
    must(page("location.href = 'http://localhost:9/elsewhere.html'; return null;"));
    pump_for(std::chrono::milliseconds(700));
    EXPECT_EQ(must(page("return location.href;")), "zafro://app/index.html");
}

TEST(Bridge, ProbeRoundTripAndExportProgressReachThePage) {
    application();
    const ScratchDir scratch;
    const auto& dir = scratch.path();
    const auto video = make_video(dir / "clip.mp4");
    // A clip from make_video is expected to be 320 by 240 and about two seconds long. The duration
    // is compared with a tolerance, since containers round it to their own time units.
    const auto probed = must(page("return await invoke('probe_video', {path});", {{"path", video.string()}}));
    ASSERT_TRUE(probed.is_object()) << probed.dump();
    EXPECT_EQ(probed["width"], 320);
    EXPECT_EQ(probed["height"], 240);
    EXPECT_NEAR(probed["duration"].get<double>(), 2.0, 0.1);

    // Only an export clears the web view's cache of decoded resources, once as it starts.
    const int clears = application().memory_cache_clears();
    const auto output = dir / "out.gif";
    // Emptying received first leaves only events from this export. Progress travels separately
    // from the command's answer, so the script waits another 100 ms after invoke resolves before
    // reading the ratios.
    const auto exported = must(
        page("received.length = 0;"
             "const size = await invoke('export_animation', {options: {input, output, format: 'gif', start: "
             "0, end: 1.5,"
             "  fps: 10, width: 160, loopCount: 0, colors: 64, dither: 'none'}});"
             "await new Promise(r => setTimeout(r, 100));"
             "return [size, received.filter(e => e.name === 'export-progress').map(e => e.payload.ratio)];",
             {{"input", video.string()}, {"output", output.string()}}));
    ASSERT_TRUE(exported.is_array()) << exported.dump();
    // The command answers with the size of the file it wrote, in bytes, which is checked against
    // the file on disk.
    EXPECT_EQ(exported[0].get<std::uint64_t>(), std::filesystem::file_size(output));
    // Compared with the count taken before the export, so clears caused by earlier tests in the
    // same process don't matter.
    EXPECT_EQ(application().memory_cache_clears(), clears + 1);
    ASSERT_FALSE(exported[1].empty()) << "no export-progress event";
    for (const auto& ratio : exported[1]) {
        EXPECT_GE(ratio.get<double>(), 0.0);
        EXPECT_LE(ratio.get<double>(), 1.0);
    }
}

TEST(Bridge, RefusesUnknownAndMalformedRequests) {
    application();
    // settle turns each outcome into an object with either ok or error, so a refusal comes back as
    // a value instead of failing the script. The cases are an unknown command, text that isn't
    // JSON, an argument of the wrong type, and a cancel when this test has started nothing to
    // cancel.
    const auto answers = must(
        page("return [await settle(post('spawn', {program: '/bin/sh'})),"
             "        await settle(window.__zafro.post('not json')),"
             "        await settle(window.__zafro.post(JSON.stringify({cmd: 'reveal', args: {path: 3}}))),"
             "        await settle(post('cancel_conversion', {}))];"));
    EXPECT_EQ(answers[0]["error"], "Commande inconnue : spawn.");
    EXPECT_EQ(answers[1]["error"], "Requête invalide : objet JSON attendu.");
    EXPECT_TRUE(answers[2]["error"].get<std::string>().starts_with("Arguments invalides pour reveal"))
        << answers[2];
    // ok carries the answer as JSON text, so an empty answer is the four-letter string "null" and
    // not a JSON null.
    EXPECT_EQ(answers[3], json({{"ok", "null"}}));
}

TEST(Bridge, EventsRaisedBeforeReadyArriveAfterItInOrder) {
    auto& app = application();
    app.bridge().document_changed();  // as when a new document starts
    // Gives the ratios 0, 0.25, 0.5, 0.75 and 1. Dividing by 4.0 keeps the fraction, which integer
    // division would drop.
    for (int i = 0; i < 5; ++i) app.bridge().emit("export-progress", {{"ratio", i / 4.0}});
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(
        must(page(
            "return received.filter(e => e.name === 'export-progress' && e.payload.ratio === 0.25).length;")),
        0);
    // The array is emptied before ready is posted, so whatever it holds afterwards was delivered
    // in answer to ready.
    must(
        page("received.length = 0; await post('ready', {}); await new Promise(r => setTimeout(r, 100)); "
             "return null;"));
    // The page sends 0 and 1 back as whole numbers. The comparison still holds because the JSON
    // library compares integers and floats by value.
    EXPECT_EQ(must(page("return received.map(e => e.payload.ratio);")), json({0.0, 0.25, 0.5, 0.75, 1.0}));
}

// Last in its own process: it takes the navigation guard away to put a foreign page in the main window.
TEST(ForeignPage, RequestsFromAnotherOriginAreRefused) {
    auto& app = application();
    WebKitWebView* view = app.web_view();
    // Only the application's own guard is set aside; the bridge's checks stay as they are.
    ASSERT_EQ(g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                              g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                              nullptr, nullptr, &app),
              1u);
    bool loaded = false;
    // Connected before the load starts, so the end of the load can't be missed. The plus sign
    // turns the lambda into a plain function pointer, which the G_CALLBACK cast needs. The signal
    // fires at several stages of a load and only the last one counts.
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
        }),
        &loaded);
    // The base address gives the supplied HTML that origin without anything having to be served
    // there.
    webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "http://localhost:9/");
    ASSERT_TRUE(pump_until([&] { return loaded; }));
    // The handler writes to a local variable, so it is disconnected before the test moves on to
    // further work in this view.
    g_signal_handler_disconnect(view, handler);
    EXPECT_EQ(must(page("return location.origin;")), "http://localhost:9");
    // The page-side bridge object isn't present in a foreign document, which is why the requests
    // below go straight to the raw message handler.
    EXPECT_EQ(must(page("return typeof window.__zafro;")), "undefined");
    // Nothing of a foreign page reaches a command, in our request form or any other.
    int reached = 0;
    // A command whose only effect is to count its calls. It is registered for real, so a count of
    // zero means the requests were stopped on the way and not that the name was unknown.
    app.bridge().commands().add("count_me", [&reached](const nlohmann::json&, core::Reply reply) {
        ++reached;
        reply(nlohmann::ordered_json(nullptr));
    });
    // Tries three shapes: the envelope with an id and an inner message as a string, the bare
    // command as a string, and the envelope as an object. must also checks that the sends
    // themselves don't throw, so the refusal comes after posting.
    must(
        page("const send = (m) => window.webkit.messageHandlers.zafro.postMessage(m);"
             "send(JSON.stringify({id: 'a-1', message: JSON.stringify({cmd: 'count_me', args: {}})}));"
             "send(JSON.stringify({cmd: 'count_me', args: {}}));"
             "send({id: 'a-2', message: JSON.stringify({cmd: 'count_me', args: {}})});"
             "return null;"));
    // That nothing arrives can only be shown by waiting, so the loop runs long enough for a
    // message to be delivered.
    pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(reached, 0);
}

TEST(Video, PlaysAndSeeksFromTheLocalFileUrl) {
    auto& app = application();
    const ScratchDir scratch;
    const auto dir = scratch.path() / "dossier été";
    std::filesystem::create_directories(dir);
    // The name holds characters that break a carelessly built URL: an unescaped # would start a
    // fragment and a lone % is not a valid escape. encodeURIComponent sends them as %23 and %25,
    // and the server has to arrive back at the same file name.
    const auto video = make_video(dir / "vidéo d'essai #1 100%.mp4");
    served_files().allow(video.string());
    // Whichever comes first settles the race: a media error, a ten-second limit, or currentTime
    // passing 0.3, which is polled every 20 ms. Each gives its own text, so a failure says what
    // happened. The rejection of play() is swallowed because the race already reports the outcome.
    // The seeked listener is attached before currentTime is set, so the event can't be missed.
    const auto played = must(
        page("const video = document.createElement('video'); video.muted = true; document.body.append(video);"
             "video.src = base + encodeURIComponent(path);"
             "const failed = new Promise(r => video.addEventListener('error', () => r('error: ' + "
             "(video.error && video.error.code))));"
             "video.play().catch(() => null);"
             "const advanced = await Promise.race([failed, new Promise(r => setTimeout(() => r('stuck at ' + "
             "video.currentTime), 10000)),"
             "  new Promise(r => { const t = () => video.currentTime > 0.3 ? r('played') : setTimeout(t, "
             "20); t(); })]);"
             "video.pause();"
             "const seeked = new Promise(r => video.addEventListener('seeked', () => r(video.currentTime), "
             "{once: true}));"
             "video.currentTime = 1.5;"
             "return [advanced, await seeked, video.duration];",
             {{"base", app.file_base()}, {"path", video.string()}}));
    ASSERT_TRUE(played.is_array()) << played.dump();
    EXPECT_EQ(played[0], "played");
    EXPECT_NEAR(played[1].get<double>(), 1.5, 0.05);
    EXPECT_NEAR(played[2].get<double>(), 2.0, 0.1);
}

}  // namespace
}  // namespace zafro::shell::testing

namespace zafro::shell::testing {
namespace {

// Runs a program to its end while the main loop keeps turning (X drags need both sides alive).
void run_pumping(const std::vector<std::string>& argv) {
    // The pointers borrow the strings in argv, which outlive the spawn call. GLib expects a list
    // of non-const pointers closed by a null one.
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    GPid pid = 0;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself and the watch below
    // couldn't report its end. A failed ASSERT only leaves this function; the calling test carries
    // on.
    ASSERT_TRUE(g_spawn_async(nullptr, args.data(), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                              &pid, nullptr));
    bool ended = false;
    // The callback is run by the main loop, which pump_until keeps turning. The exit status is
    // ignored, so a program that fails still counts as ended.
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer data) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(data) = true;
        },
        &ended);
    ASSERT_TRUE(pump_until([&] { return ended; }, std::chrono::seconds(30)));
}

// Builds one xdotool command line for a whole drag, in screen coordinates: press at the start, two
// short moves to get the drag going, four positions around the target, then the end point and
// release. The pauses let both programs handle each step. The button is released 5 pixels beyond
// the end point in both directions, so an end of 400, 350 drops at 405, 355.
std::vector<std::string> drag(int from_x, int from_y, int to_x, int to_y, int end_x, int end_y) {
    auto at = [](int x, int y) {
        return std::vector<std::string>{"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.15"};
    };
    std::vector<std::string> argv{"xdotool"};
    auto add = [&](std::vector<std::string> more) { argv.insert(argv.end(), more.begin(), more.end()); };
    add(at(from_x, from_y));
    add({"mousedown", "1", "sleep", "0.2"});
    add(at(from_x - 20, from_y + 10));
    add(at(from_x - 60, from_y + 20));
    add(at(to_x, to_y));
    add(at(to_x - 30, to_y + 20));
    add(at(to_x - 60, to_y + 40));
    add(at(to_x - 80, to_y + 50));
    add(at(end_x, end_y));
    add(at(end_x + 5, end_y + 5));
    add({"mouseup", "1", "sleep", "0.3"});
    return argv;
}

TEST(Drop, FilesDraggedFromAnotherProgramReachThePage) {
    auto& app = application();
    // The second name contains a literal %20 and a lone %. A path decoded once too often would
    // arrive as "c d" instead of "c%20d".
    const std::vector<std::string> paths{"/tmp/dossier été/vidéo #1.mp4", "/tmp/a b/c%20d 100%.mkv"};
    std::vector<gchar*> args{const_cast<gchar*>(ZAFRO_DRAG_SOURCE), const_cast<gchar*>("1300"),
                             const_cast<gchar*>("100")};
    for (const auto& path : paths) args.push_back(const_cast<gchar*>(path.c_str()));
    args.push_back(nullptr);
    GPid source = 0;
    gint out = -1;
    // Standard output is piped so that the test can tell when the drag source is running: its
    // first output is taken as the sign that it is ready.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                         &source, nullptr, &out, nullptr, nullptr));
    GIOChannel* channel = g_io_channel_unix_new(out);
    bool ready = false;
    g_io_add_watch(
        channel, G_IO_IN,
        [](GIOChannel*, GIOCondition, gpointer data) {
            *static_cast<bool*>(data) = true;
            // The bytes are never read, so a watch left in place would fire again and again.
            return G_SOURCE_REMOVE;
        },
        &ready);
    ASSERT_TRUE(pump_until([&] { return ready; }));
    pump_for(std::chrono::milliseconds(300));

    int x = 0, y = 0;
    // xdotool works in screen coordinates and the page in window ones. Adding the window's origin
    // to the drag points makes the release at x + 405, y + 355 come out as 405, 355 in the
    // payload.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app.window())), &x, &y);
    must(page("received.length = 0; return null;"));

    // Into the window and dropped there.
    run_pumping(drag(1400, 200, x + 700, y + 300, x + 400, y + 350));
    ASSERT_TRUE(pump_until(
        [] {
            auto count = page(
                "return received.filter(e => e.name === 'drag-drop' && e.payload.type === 'drop').length;");
            return count && *count == 1;
        },
        std::chrono::seconds(10)));
    const auto events =
        must(page("return received.filter(e => e.name === 'drag-drop').map(e => e.payload);"));
    // The least a full drag can produce is one enter, one over and the drop.
    ASSERT_GE(events.size(), 3u) << events;
    EXPECT_EQ(events.front()["type"], "enter") << events;
    EXPECT_EQ(events.front()["paths"], json(paths));
    const auto& drop = events.back();
    EXPECT_EQ(drop["type"], "drop") << events;
    EXPECT_EQ(drop["paths"], json(paths));
    EXPECT_NEAR(drop["position"]["x"].get<double>(), 405, 3);
    EXPECT_NEAR(drop["position"]["y"].get<double>(), 355, 3);
    int overs = 0;
    for (const auto& event : events) {
        if (event["type"] == "over") {
            ++overs;
            // The paths come with enter and drop; the over events between them carry none.
            EXPECT_TRUE(event["paths"].empty());
        }
        // GTK signals a drag-leave just before a drop as well, so a leave passed straight on would
        // reach the page here.
        EXPECT_NE(event["type"], "leave") << "a drop is not a leave";
    }
    EXPECT_GE(overs, 1);
    EXPECT_EQ(must(page("return location.href;")), "zafro://app/index.html")
        << "the view navigated to the file";

    // Into the window and back out: a leave, no drop.
    must(page("received.length = 0; return null;"));
    run_pumping(drag(1400, 200, x + 700, y + 300, 1420, 220));
    ASSERT_TRUE(pump_until(
        [] {
            auto count = page(
                "return received.filter(e => e.name === 'drag-drop' && e.payload.type === 'leave').length;");
            return count && *count == 1;
        },
        std::chrono::seconds(10)));
    const auto left =
        must(page("return received.filter(e => e.name === 'drag-drop').map(e => e.payload.type);"));
    EXPECT_EQ(left.front(), "enter");
    EXPECT_EQ(left.back(), "leave");
    for (const auto& type : left) EXPECT_NE(type, "drop");

    kill(source, SIGTERM);
    g_spawn_close_pid(source);
    g_io_channel_unref(channel);
}

}  // namespace
}  // namespace zafro::shell::testing

namespace zafro::shell::testing {
namespace {

// Whether the dialog comes to show `dir` within a few seconds (it sets its folder asynchronously).
bool shows_folder(GtkFileChooser* chooser, const std::filesystem::path& dir) {
    // The folder is a newly allocated string or null, so it is fetched and freed on each try.
    // Null, like another folder, only means that the dialog isn't there yet.
    return pump_until(
        [&] {
            gchar* folder = gtk_file_chooser_get_current_folder(chooser);
            const bool there = folder && dir == folder;
            g_free(folder);
            return there;
        },
        std::chrono::seconds(5));
}

// The dialogs live in this process, so they can be found among GTK's top-level windows. Hidden
// ones are passed over, which keeps an already answered dialog from being taken for the next one.
// Returns null after ten seconds, so callers assert on the result. The pointer is borrowed and
// must not be released.
GtkFileChooser* wait_for_chooser() {
    GtkFileChooser* found = nullptr;
    pump_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    found = GTK_FILE_CHOOSER(item->data);
            g_list_free(windows);
            return found != nullptr;
        },
        std::chrono::seconds(10));
    return found;
}

// Reads the window variable in which a test's script leaves its answer: "open" means
// window.openDone. "|| null" covers both an unset variable and one reset to null. If no answer
// comes within ten seconds the result is a null json, which then fails the caller's comparison.
json settled(const char* name) {
    json answer;
    pump_until(
        [&] {
            auto value = page(std::string("return window.") + name + "Done || null;");
            if (value && !value->is_null()) answer = *value;
            return !answer.is_null();
        },
        std::chrono::seconds(10));
    return answer;
}

// Asks the filter directly, without needing a file on disk. The contains flags tell GTK which
// fields are filled in; a field that isn't flagged isn't considered.
bool filter_takes(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    info.filename = name;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

TEST(Services, OpenDialogHonoursFiltersAndAnswersThePath) {
    application();
    const ScratchDir scratch;
    const auto& dir = scratch.path();
    const auto video = dir / "clip été.MKV";
    std::ofstream(video) << "x";
    // The script must not await the answer: it comes only once the dialog is closed, and it is
    // this test that closes it. So the script stores the answer in openDone when it arrives and
    // returns at once.
    must(
        page("window.openDone = null; settle(post('dialog_open', {title: 'Choisir une vidéo',"
             "  filters: [{name: 'Vidéos', extensions: ['mp4', 'mkv']}]})).then(a => window.openDone = a); "
             "return null;"));
    GtkFileChooser* chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choisir une vidéo");
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    // The list is the caller's to free, while the filters in it still belong to the dialog.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* filter = GTK_FILE_FILTER(filters->data);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Vidéos");
    EXPECT_TRUE(filter_takes(filter, "a.mp4"));
    // The page asked for 'mkv' in lower case, so this shows that the case of an extension doesn't
    // matter.
    EXPECT_TRUE(filter_takes(filter, "b.MKV"));
    EXPECT_FALSE(filter_takes(filter, "c.gif"));
    g_slist_free(filters);

    gtk_file_chooser_select_filename(chooser, video.c_str());
    // The dialog loads the folder before it can select the file. Accepting earlier could answer
    // without a file name, so the test waits until the selection reads back as the path it asked
    // for.
    ASSERT_TRUE(pump_until(
        [&] {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            const bool selected = name && video == name;
            g_free(name);
            return selected;
        },
        std::chrono::seconds(10)));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // The path is encoded twice: dump() makes it JSON text in quotes, and that text is the string
    // value of ok.
    EXPECT_EQ(settled("open"), json({{"ok", json(video.string()).dump()}}));

    // Dismissed: null.
    must(
        page("window.openDone = null; settle(post('dialog_open', {})).then(a => window.openDone = a); return "
             "null;"));
    chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(settled("open"), json({{"ok", "null"}}));
}

TEST(Services, SaveDialogStartsAtTheDefaultPath) {
    application();
    const ScratchDir scratch;
    const auto& dir = scratch.path();
    const auto target = dir / "sortie été.gif";
    must(page(
        "window.saveDone = null; settle(post('dialog_save', {defaultPath: path,"
        "  filters: [{name: 'GIF', extensions: ['gif']}]})).then(a => window.saveDone = a); return null;",
        {{"path", target.string()}}));
    GtkFileChooser* chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "sortie été.gif");
    g_free(name);
    // The answer is built from the current folder and the name field, so accepting before the
    // folder is set could give a path somewhere else.
    ASSERT_TRUE(shows_folder(chooser, dir));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(settled("save"), json({{"ok", json(target.string()).dump()}}));
}

// Names that are not UTF-8 (Latin-1 "démo/café"): the dialogs start in the folder of those bytes and answer
// the name's text form, which the page sends back unchanged.
TEST(Services, DialogsKeepTheBytesOfNamesThatAreNotUtf8) {
    application();
    const ScratchDir scratch;
    const auto dir = scratch.path() / "d\xE9mo";
    std::filesystem::create_directory(dir);
    const auto video = dir / "caf\xE9.mp4";
    std::ofstream(video) << "x";
    // JSON text has to be UTF-8 and the library refuses to write other bytes, so the folder goes
    // to the page as path_text gives it and not as the raw path.
    must(
        page("window.openDone = null; settle(post('dialog_open', {folder: folder}))"
             ".then(a => window.openDone = a); return null;",
             {{"folder", platform::path_text(dir)}}));
    GtkFileChooser* chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(shows_folder(chooser, dir));
    gtk_file_chooser_select_filename(chooser, video.c_str());
    ASSERT_TRUE(pump_until(
        [&] {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            const bool selected = name && video == name;
            g_free(name);
            return selected;
        },
        std::chrono::seconds(10)));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(settled("open"), json({{"ok", json(platform::path_text(video)).dump()}}));

    // The proposed name shows readably and, taken as shown, is the one proposed.
    const auto target = dir / "caf\xE9.gif";
    must(
        page("window.saveDone = null; settle(post('dialog_save', {defaultPath: path}))"
             ".then(a => window.saveDone = a); return null;",
             {{"path", platform::path_text(target)}}));
    chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    // The three bytes are U+FFFD, the replacement character, which stands in the name field for
    // the single byte E9.
    EXPECT_STREQ(name, "caf\xEF\xBF\xBD.gif");
    g_free(name);
    ASSERT_TRUE(shows_folder(chooser, dir));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // The answer must be the proposed path and not a new name containing the replacement
    // character, which would be a different file.
    EXPECT_EQ(settled("save"), json({{"ok", json(platform::path_text(target)).dump()}}));
}

// A file manager of our own on the test's session bus.
struct FakeFileManager {
    std::vector<std::string> shown;
    // The two ids are kept so that the test can give up the name and the object partway through
    // and try the case without a file manager.
    guint owner = 0;
    guint object = 0;
    bool owned = false;
};

TEST(Services, RevealAsksTheFileManagerElseOpensTheFolder) {
    application();
    const ScratchDir scratch;
    const auto& dir = scratch.path();
    const auto file = dir / "résultat #1.gif";
    std::ofstream(file) << "GIF89a";

    FakeFileManager manager;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // Handles ShowItems by recording the URIs, the first of its two arguments. g_variant_get_strv
    // allocates only the array; the strings still belong to the variant, so they are copied before
    // it is released and only the array is freed. The call is answered with an empty result, since
    // a caller waiting for a reply would otherwise wait until it times out.
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            GVariant* uris = g_variant_get_child_value(parameters, 0);
            gsize count = 0;
            const gchar** items = g_variant_get_strv(uris, &count);
            for (gsize i = 0; i < count; ++i)
                static_cast<FakeFileManager*>(data)->shown.emplace_back(items[i]);
            g_free(items);
            g_variant_unref(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so nobody can find the name on the
    // bus while there is still nothing behind it.
    manager.object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/FileManager1", node->interfaces[0], &table, &manager, nullptr, nullptr);
    manager.owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<FakeFileManager*>(data)->owned = true;
        },
        nullptr, &manager, nullptr);
    // The name is granted asynchronously. A reveal sent earlier might find no file manager and
    // take the fallback instead.
    ASSERT_TRUE(pump_until([&] { return manager.owned; }));

    const auto revealed =
        must(page("return await settle(post('reveal', {path}));", {{"path", file.string()}}));
    EXPECT_EQ(revealed, json({{"ok", "null"}}));
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // Comparing the whole list also checks that the file manager was asked exactly once.
    EXPECT_EQ(manager.shown, std::vector<std::string>{uri});
    g_free(uri);

    // A name that is not UTF-8, sent as its text form: the file manager is shown its bytes.
    std::filesystem::create_directory(dir / "d\xE9mo");
    const auto latin = dir / "d\xE9mo" / "caf\xE9.gif";
    std::ofstream(latin) << "GIF89a";
    manager.shown.clear();
    EXPECT_EQ(
        must(page("return await settle(post('reveal', {path}));", {{"path", platform::path_text(latin)}})),
        json({{"ok", "null"}}));
    uri = g_filename_to_uri(latin.c_str(), nullptr, nullptr);
    EXPECT_EQ(manager.shown, std::vector<std::string>{uri});
    // Checks the expected value itself: the byte E9 must be escaped as it is, %E9, and not first
    // converted to UTF-8, which would give %C3%A9.
    EXPECT_NE(std::string(uri).find("/d%E9mo/caf%E9.gif"), std::string::npos) << uri;
    g_free(uri);

    const auto missing =
        must(page("return await settle(post('reveal', {path}));", {{"path", (dir / "absent.gif").string()}}));
    // value() gives an empty string when there is no error field, so an unexpected success fails
    // this check instead of throwing.
    EXPECT_TRUE(missing.value("error", "").starts_with("Fichier introuvable")) << missing;

    // No file manager on the bus: the folder is opened with the desktop's handler (the test's own, see
    // CMakeLists.txt), which writes what it was given to a marker file.
    g_bus_unown_name(manager.owner);
    g_dbus_connection_unregister_object(bus, manager.object);
    g_dbus_node_info_unref(node);
    // Lets the release of the name reach the bus before the next reveal looks for it.
    pump_for(std::chrono::milliseconds(200));
    const char* marker = std::getenv("ZAFRO_TEST_FOLDER_MARKER");
    ASSERT_NE(marker, nullptr);
    // A marker left by an earlier run would otherwise be read as the answer to this one.
    std::filesystem::remove(marker);
    const auto fallback =
        must(page("return await settle(post('reveal', {path}));", {{"path", file.string()}}));
    EXPECT_EQ(fallback, json({{"ok", "null"}}));
    std::string opened;
    // The handler is a separate process that may write after reveal has answered, so the file is
    // opened afresh on each try. While it is missing or empty, opened stays empty and the wait
    // goes on.
    ASSERT_TRUE(pump_until(
        [&] {
            std::ifstream in(marker);
            std::getline(in, opened);
            return !opened.empty();
        },
        std::chrono::seconds(10)));
    // GIO hands a handler with %u a local path or a URI; either names the folder.
    gchar* opened_path = g_str_has_prefix(opened.c_str(), "file://")
                             ? g_filename_from_uri(opened.c_str(), nullptr, nullptr)
                             : g_strdup(opened.c_str());
    // The fallback opens the folder that holds the file, not the file. A URI that can't be
    // converted gives null, which becomes an empty path and fails the comparison.
    EXPECT_EQ(std::filesystem::path(opened_path ? opened_path : ""), dir) << opened;
    g_free(opened_path);
    g_object_unref(bus);
}

}  // namespace
}  // namespace zafro::shell::testing
