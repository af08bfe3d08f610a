// The finished file out of the application, in the real window under Xvfb: the clipboard read back by
// another process, and the page's drag of the file's URI dropped on another program's window.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

#include "harness.hpp"
#include "platform/paths.hpp"

namespace zafro::shell::testing {
namespace {

using nlohmann::json;

// Another process, its output collected while our main loop runs (the clipboard's owner must answer).
class Peer {
  public:
    // The argument pointers borrow the caller's strings, so the list has to outlive the spawn
    // call. A failed spawn leaves started_ false and both watches unset, and the tests check
    // started() before they wait for anything.
    explicit Peer(const std::vector<std::string>& argv) {
        std::vector<gchar*> args;
        for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
        args.push_back(nullptr);
        gint out = -1;
        // The no-reap flag leaves the child to the watch added below, which could not report its
        // end otherwise. The path search lets a bare name such as "xdotool" be found. Standard
        // output alone is piped back to us.
        started_ = g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                            nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr);
        if (!started_) return;
        channel_ = g_io_channel_unix_new(out);
        g_io_channel_set_close_on_unref(channel_, TRUE);
        // readable() reads until the pipe is empty. On a blocking channel that last read would
        // stall the main loop, and with it the clipboard owner the child may be waiting for.
        g_io_channel_set_flags(channel_, G_IO_FLAG_NONBLOCK, nullptr);
        g_io_add_watch(channel_, GIOCondition(G_IO_IN | G_IO_HUP), &Peer::readable, this);
        g_child_watch_add(pid_, &Peer::exited, this);
    }
    ~Peer() {
        // A child may still run here when a test has stopped early at a failed assertion. It is
        // told to end, then the loop is pumped for up to five seconds so that exited() can reap it
        // while this object still exists.
        if (started_ && !ended_) {
            kill(pid_, SIGTERM);
            pump_until([this] { return ended_; }, std::chrono::seconds(5));
        }
        if (channel_) g_io_channel_unref(channel_);
    }
    // Both watches hold the raw address of this object, so a copy would not receive their calls
    // and would release the channel a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool started() const { return started_; }
    // Both signs are needed: the exit can be noticed while output still waits in the pipe, and the
    // end of the pipe can be seen before the child is reaped.
    bool wait_end() {
        return pump_until([this] { return ended_ && hung_up_; }, std::chrono::seconds(20));
    }
    // Looks through all output received so far, so a line printed before this call counts too. The
    // text may also arrive split over several reads, since the search runs on the joined output.
    bool wait_for(const std::string& text) {
        return pump_until([&] { return output_.find(text) != std::string::npos; }, std::chrono::seconds(20));
    }
    const std::string& output() const { return output_; }

  private:
    // Runs from the main loop when the pipe has data or is closed. The channel keeps GLib's
    // default UTF-8 encoding, under which bytes that are not UTF-8 are a read error, so a peer has
    // to print such data in another form, as hexadecimal for instance.
    static gboolean readable(GIOChannel* channel, GIOCondition, gpointer self) {
        auto* peer = static_cast<Peer*>(self);
        char buffer[4096];
        gsize got = 0;
        for (;;) {
            const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr);
            // Appended before the status is judged: `got` is what this read delivered, whatever
            // the status says about going on.
            peer->output_.append(buffer, got);
            if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
            // End of file and a read error are treated alike: no more output will come, and the
            // watch is removed.
            if (status != G_IO_STATUS_NORMAL) {
                peer->hung_up_ = true;
                return G_SOURCE_REMOVE;
            }
        }
    }
    // The exit status is dropped, as the tests judge a peer by what it printed.
    static void exited(GPid pid, gint, gpointer self) {
        g_spawn_close_pid(pid);
        static_cast<Peer*>(self)->ended_ = true;
    }

    bool started_ = false;
    GPid pid_ = 0;
    GIOChannel* channel_ = nullptr;
    std::string output_;
    bool ended_ = false;
    bool hung_up_ = false;
};

// Needs an absolute path, since GLib makes no URI of a relative one. Bytes outside the plain URI
// characters come out percent-encoded: '#' as %23, the single byte E9 as %E9.
std::string uri_of(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri;
    g_free(uri);
    return text;
}

// Only a file chosen in the save dialog may leave the application: chosen as the page does after an export.
void choose_in_save_dialog(const std::filesystem::path& file) {
    // The script starts the call and returns without awaiting it. The answer comes once the dialog
    // is closed, which is done further down, so awaiting here would block the very code that
    // closes it. The answer is left in window.saveDone instead.
    auto asked = page(
        "window.saveDone = null; settle(post('dialog_save', {defaultPath: path}))"
        ".then(a => window.saveDone = a); return null;",
        {{"path", platform::path_text(file)}});
    ASSERT_TRUE(asked) << asked.error();
    GtkFileChooser* chooser = nullptr;
    // The dialog opens in a later turn of the main loop, so the top-level windows are listed again
    // on each pass. Hidden choosers are skipped, because one from an earlier call may still exist.
    ASSERT_TRUE(pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                chooser = GTK_FILE_CHOOSER(item->data);
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        return chooser != nullptr;
    }));
    // Accepts the path the page proposed, as the Save button would, without any pointer or key
    // event.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    json answer;
    ASSERT_TRUE(pump_until([&] {
        auto value = page("return window.saveDone || null;");
        if (value && !value->is_null()) answer = *value;
        return !answer.is_null();
    }));
    // The "ok" member holds the answer as JSON text, so a path appears quoted inside the string:
    // /tmp/a.gif arrives as "\"/tmp/a.gif\"". The dump() here adds that inner pair of quotes.
    ASSERT_EQ(answer, json({{"ok", json(platform::path_text(file)).dump()}}));
}

// Answers {"ok": JSON text} or {"error": message}, so a refused command is an ordinary value to
// compare. A failure of the page script itself fails the test and gives null.
json call(const char* operation, const std::filesystem::path& path) {
    auto answer = page("return await settle(post(op, {path: path}));",
                       {{"op", operation}, {"path", platform::path_text(path)}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? *answer : json();
}

TEST(Transfer, CopiedFilePastesAsAFileInAnotherProgram) {
    application();
    const ScratchDir scratch;
    const auto file = scratch.path() / "résultat été #1.gif";
    EXPECT_EQ(call("copy_file_to_clipboard", file),
              json({{"error",
                     "Arguments invalides pour copy_file_to_clipboard : « path » n'est pas un fichier "
                     "enregistré par l'application."}}))
        << "not chosen in the save dialog";
    // The order follows an export: the path is chosen while no file exists there, and the file is
    // written afterwards. The same copy that was refused above must now succeed.
    choose_in_save_dialog(file);
    std::ofstream(file) << "GIF89a";
    EXPECT_EQ(call("copy_file_to_clipboard", file), json({{"ok", "null"}}));

    // The clipboard's contents stay with this process, so the reader gets its data only while
    // wait_end() pumps our main loop.
    Peer reader({ZAFRO_TRANSFER_PEER, "clipboard"});
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.wait_end()) << reader.output();
    const auto& seen = reader.output();
    for (const char* target : {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING", "text/plain"})
        EXPECT_NE(seen.find(std::string("target\t") + target + "\n"), std::string::npos) << target << "\n"
                                                                                         << seen;
    const std::string uri = uri_of(file);
    EXPECT_NE(uri.find("%23"), std::string::npos) << "the name is escaped in the URI";
    // The peer prints a line feed as the two characters \n, so this expects "copy", an escaped
    // line feed and the URI, with nothing after it. The URI list differs: it ends with an escaped
    // CR LF before the real end of the line.
    EXPECT_NE(seen.find("x-special/gnome-copied-files\tcopy\\n" + uri + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("text/uri-list\t" + uri + "\\r\\n\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("UTF8_STRING\t" + file.string() + "\n"), std::string::npos) << seen;
}

// The image itself beside the file, typed by the file's own bytes (an APNG is a PNG, whatever its name).
TEST(Transfer, CopiedImagePastesAsTheImageItself) {
    application();
    const ScratchDir scratch;
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;  // nullptr: no image target
    };
    // The two PNG cases share the same 12 bytes, an eight-byte signature and "acTL", and differ in
    // extension alone. The last case has a .gif name but plain text inside, so an offer made by
    // extension would fail it.
    for (const auto& c : {Case{"anim.gif", std::string("GIF89a") + "\x01\x02" + "rest", "image/gif"},
                          Case{"anim.png", std::string("\x89PNG\r\n\x1a\nacTL", 12), "image/png"},
                          Case{"anim.apng", std::string("\x89PNG\r\n\x1a\nacTL", 12), "image/png"},
                          Case{"not-an-image.gif", std::string("hello"), nullptr}}) {
        SCOPED_TRACE(c.name);
        const auto file = scratch.path() / c.name;
        choose_in_save_dialog(file);
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(call("copy_file_to_clipboard", file), json({{"ok", "null"}}));
        Peer reader({ZAFRO_TRANSFER_PEER, "clipboard"});
        ASSERT_TRUE(reader.started());
        ASSERT_TRUE(reader.wait_end()) << reader.output();
        const auto& seen = reader.output();
        EXPECT_NE(seen.find("target\ttext/uri-list\n"), std::string::npos) << "the file stays offered\n"
                                                                           << seen;
        for (const char* type : {"image/gif", "image/png"}) {
            // Both types are checked in each case, so a GIF that was also offered as PNG fails
            // just as a missing offer does.
            const bool offered = c.type != nullptr && std::string_view(type) == c.type;
            EXPECT_EQ(seen.find(std::string("target\t") + type + "\n") != std::string::npos, offered)
                << type << "\n"
                << seen;
        }
        if (c.type == nullptr) continue;
        // The peer lists targets in the order they are offered, so a smaller position in its
        // output means an earlier offer. The loop above has already shown that this type is
        // present.
        EXPECT_LT(seen.find(std::string("target\t") + c.type),
                  seen.find("target\tx-special/gnome-copied-files"))
            << "the image before the file";
        // Builds the same form as the peer's "%02x", two lowercase digits for each byte: 'G' is
        // 0x47 and gives "47".
        std::string hex;
        for (unsigned char ch : c.bytes) {
            static constexpr char digits[] = "0123456789abcdef";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        EXPECT_NE(seen.find(std::string(c.type) + "\t" + hex + "\n"), std::string::npos) << seen;
    }
}

// A name that is not UTF-8: the URIs carry its bytes, the text shows it readably.
TEST(Transfer, CopiedFileWithANameThatIsNotUtf8KeepsItsBytes) {
    application();
    const ScratchDir scratch;
    // A lone E9 byte is "é" in Latin-1 but no valid UTF-8. Both the folder and the file carry one,
    // so each part of the path is tested.
    std::filesystem::create_directory(scratch.path() / "d\xE9mo");
    const auto file = scratch.path() / "d\xE9mo" / "caf\xE9.gif";
    choose_in_save_dialog(file);
    std::ofstream(file) << "GIF89a";
    EXPECT_EQ(call("copy_file_to_clipboard", file), json({{"ok", "null"}}));

    Peer reader({ZAFRO_TRANSFER_PEER, "clipboard"});
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.wait_end()) << reader.output();
    const auto& seen = reader.output();
    const std::string uri = uri_of(file);
    EXPECT_NE(uri.find("/d%E9mo/caf%E9.gif"), std::string::npos) << uri;
    EXPECT_NE(seen.find("x-special/gnome-copied-files\tcopy\\n" + uri + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("text/uri-list\t" + uri + "\\r\\n\n"), std::string::npos) << seen;
    // The text target shows U+FFFD in place of each bad byte, while the URIs above keep the byte
    // as %E9.
    EXPECT_NE(seen.find("UTF8_STRING\t" + (scratch.path() / "d\uFFFDmo" / "caf\uFFFD.gif").string() + "\n"),
              std::string::npos)
        << seen;
}

TEST(Transfer, RefusesWhatIsNoFile) {
    application();
    const ScratchDir scratch;
    // Both paths go through the save dialog first. Without that, the refusal would be the one for
    // files the application did not save, and the check on the file itself would not be reached.
    choose_in_save_dialog(scratch.path() / "absent.gif");
    // Chosen, then a folder made in its place.
    const auto folder = scratch.path() / "dossier.gif";
    choose_in_save_dialog(folder);
    std::filesystem::create_directory(folder);
    for (const char* operation : {"copy_file_to_clipboard"}) {
        EXPECT_EQ(call(operation, scratch.path() / "absent.gif"),
                  json({{"error", "Fichier introuvable : " + (scratch.path() / "absent.gif").string()}}));
        EXPECT_EQ(call(operation, folder), json({{"error", "Fichier introuvable : " + folder.string()}}))
            << "a folder is no file to hand over";
        auto relative = page("return await settle(post(op, {path: 'a.gif'}));", {{"op", operation}});
        ASSERT_TRUE(relative);
        EXPECT_EQ(*relative, json({{"error", std::string("Arguments invalides pour ") + operation +
                                                 " : « path » doit être un chemin absolu."}}));
    }
}

TEST(Transfer, DraggedOutFileDropsOnAnotherProgram) {
    auto& app = application();
    const ScratchDir scratch;
    const auto file = scratch.path() / "sortie été.gif";
    std::ofstream(file) << "GIF89a";
    // The drop window is 200 by 200 at (1300, 100), so it covers about x 1300 to 1500 and y 100 to
    // 300. The last three pointer positions below lie inside it.
    Peer target({ZAFRO_TRANSFER_PEER, "drop", "1300", "100"});
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(target.wait_for("ready\n"));
    // A picture that, as the result's does, hands the file's URI to the drag the web view starts.
    auto placed = page(
        "const img = document.createElement('div'); img.id = 'drag-me'; img.draggable = true;"
        "img.style.cssText = 'position:fixed;left:200px;top:200px;width:200px;height:200px;background:red';"
        "img.addEventListener('dragstart', (e) => { e.dataTransfer.effectAllowed = 'copy';"
        "  e.dataTransfer.setData('text/uri-list', uri); e.dataTransfer.setData('text/plain', path); });"
        "document.body.append(img); return null;",
        {{"uri", uri_of(file)}, {"path", file.string()}});
    ASSERT_TRUE(placed) << placed.error();
    pump_for(std::chrono::milliseconds(300));
    int x = 0, y = 0;
    // The page places its element from 200 to 400 pixels in both directions, so the press at the
    // window's origin plus 300 lands in its middle.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app.window())), &x, &y);
    const auto at = [](int px, int py) {
        return std::vector<std::string>{"mousemove", std::to_string(px), std::to_string(py), "sleep", "0.15"};
    };
    std::vector<std::string> drag{"xdotool"};
    // The press is followed by two short moves, 20 and then 60 pixels to the right, which start
    // the drag. The pointer then leaves the element, moves three times over the target so that it
    // can accept the drop, and lets go. The pauses give both programs time to handle each step.
    for (auto step : {at(x + 300, y + 300), std::vector<std::string>{"mousedown", "1", "sleep", "0.2"},
                      at(x + 320, y + 310), at(x + 360, y + 330), at(x + 600, y + 250), at(1350, 180),
                      at(1390, 200), at(1400, 205), std::vector<std::string>{"mouseup", "1", "sleep", "0.3"}})
        drag.insert(drag.end(), step.begin(), step.end());
    // The pointer is driven from another process because our main loop has to run during the drag;
    // wait_end() keeps it running.
    Peer dragging(drag);
    ASSERT_TRUE(dragging.wait_end());
    ASSERT_TRUE(target.wait_for("dropped\t")) << target.output();
    // The web view writes the list with or without the closing line break.
    const auto& seen = target.output();
    EXPECT_TRUE(seen.find("dropped\t" + uri_of(file) + "\n") != std::string::npos ||
                seen.find("dropped\t" + uri_of(file) + "\\r\\n\n") != std::string::npos)
        << seen;
}

}  // namespace
}  // namespace zafro::shell::testing
