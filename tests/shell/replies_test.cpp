// The bridge's replies under load in the real window: hundreds of answers, some many seconds late (past the
// web view's own idle clean-up of its script context), interleaved with events and page reloads. The
// process must stay up and every call of the current document must settle with its own answer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace zafro::shell::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Answers each "late_echo" from its own thread once its delay has passed, as a long export does.
class LateReplier {
  public:
    LateReplier() : thread_([this] { run(); }) {}
    ~LateReplier() {
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void add(Clock::duration delay, core::CommandResult answer, core::Reply reply) {
        {
            std::lock_guard lock(lock_);
            due_.emplace(Clock::now() + delay, Item{std::move(answer), std::move(reply)});
        }
        wake_.notify_all();
    }
    std::size_t pending() {
        std::lock_guard lock(lock_);
        return due_.size();
    }

  private:
    struct Item {
        core::CommandResult answer;
        core::Reply reply;
    };
    void run() {
        std::unique_lock lock(lock_);
        for (;;) {
            if (due_.empty()) {
                if (stopping_) return;
                wake_.wait(lock);
                continue;
            }
            const auto first = due_.begin();
            if (!stopping_ && Clock::now() < first->first) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            Item item = std::move(first->second);
            due_.erase(first);
            lock.unlock();
            item.reply(std::move(item.answer));
            lock.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Item> due_;
    bool stopping_ = false;
    std::thread thread_;
};

json must(std::expected<json, std::string> value) {
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error());
    return value ? *value : json();
}

void reload_and_wait(gtk::Application& app) {
    must(page("window.reloaded = true; return null;"));
    webkit_web_view_reload(app.web_view());
    ASSERT_TRUE(pump_until([] {
        auto state = page(
            "return window.reloaded === undefined && window.readyAnswer ? "
            "(await window.readyAnswer).ok !== undefined : false;");
        return state && *state == true;
    }));
}

// Starts `count` calls in the page; call i waits `delay(i)` ms on the native side and answers its own text
// (every seventh an error). The page keeps the settled answers in window.answers.
void start_calls(int count, const std::string& delay_formula) {
    must(
        page("window.answers = window.answers || {};"
             "for (let i = 0; i < " +
             std::to_string(count) +
             "; ++i) {"
             "  const id = String(Date.now()) + '-' + i; const delay = " +
             delay_formula +
             ";"
             "  settle(post('late_echo', {id, delay, fail: i % 7 === 0})).then(a => { answers[id] = a; });"
             "}"
             "return null;"));
}

json check_answers() {
    return must(
        page("let good = 0, bad = [];"
             "for (const [id, a] of Object.entries(window.answers || {})) {"
             "  const i = Number(id.split('-')[1]);"
             "  const want = i % 7 === 0 ? {error: 'échec ' + id} : {ok: JSON.stringify('écho ' + id)};"
             "  if (JSON.stringify(a) === JSON.stringify(want)) ++good; else bad.push([id, a]);"
             "}"
             "return {good, bad: bad.slice(0, 5), total: Object.keys(window.answers || {}).length};"));
}

TEST(Replies, HundredsOfLateRepliesEventsAndReloadsKeepTheWindowUp) {
    auto& app = application();
    LateReplier replier;
    app.bridge().commands().add("late_echo", [&replier](const json& args, core::Reply reply) {
        const std::string id = args.at("id").get<std::string>();
        const auto delay = std::chrono::milliseconds(args.at("delay").get<int>());
        core::CommandResult answer = args.at("fail").get<bool>()
                                         ? core::CommandResult(std::unexpected("échec " + id))
                                         : core::CommandResult(nlohmann::ordered_json("écho " + id));
        replier.add(delay, std::move(answer), std::move(reply));
    });
    std::atomic<bool> emitting = true;
    std::thread events([&] {
        for (int i = 0; emitting; ++i) {
            app.bridge().emit("export-progress", {{"ratio", (i % 100) / 100.0}});
            std::this_thread::sleep_for(3ms);
        }
    });

    // Quick answers among events.
    start_calls(300, "i % 5 === 0 ? 0 : (i * 13) % 200");
    ASSERT_TRUE(pump_until([&] { return replier.pending() == 0; }, 30s));
    pump_for(300ms);
    auto checked = check_answers();
    EXPECT_EQ(checked["good"], 300) << checked;

    // Answers that come after the page has been quiet for longer than the web view keeps its script
    // context, some to a document that has been replaced meanwhile.
    start_calls(40, "11000 + (i * 97) % 4000");
    reload_and_wait(app);
    start_calls(40, "11500 + (i * 61) % 4000");
    pump_for(11000ms);
    start_calls(60, "(i * 31) % 3000");
    reload_and_wait(app);
    start_calls(60, "2000 + (i * 41) % 3000");
    ASSERT_TRUE(pump_until([&] { return replier.pending() == 0; }, 30s));
    pump_for(500ms);
    checked = check_answers();
    EXPECT_EQ(checked["good"], 60) << checked;
    EXPECT_EQ(checked["total"], 60) << checked;

    // Still alive and answering, events included.
    start_calls(20, "i * 10");
    ASSERT_TRUE(pump_until([&] { return replier.pending() == 0; }, 10s));
    pump_for(300ms);
    checked = check_answers();
    EXPECT_EQ(checked["good"], 80) << checked;
    EXPECT_EQ(must(page("received.length = 0; await new Promise(r => setTimeout(r, 200));"
                        "return received.some(e => e.name === 'export-progress');")),
              true);
    emitting = false;
    events.join();
}

// The web view lends a message's value in its own shared script context and drops that context once idle;
// whoever answers late must not be what keeps it, or the answer is what destroys its VM.
TEST(Replies, ALateReplyKeepsNoScriptContextOfTheMessage) {
    auto& app = application();
    LateReplier replier;
    app.bridge().commands().add("late_echo", [&replier](const json& args, core::Reply reply) {
        const auto delay = std::chrono::milliseconds(args.at("delay").get<int>());
        replier.add(delay, core::CommandResult(nlohmann::ordered_json("écho")), std::move(reply));
    });
    struct Watch {
        bool armed = true;
        std::optional<Clock::time_point> context_gone;
    } watch;
    const guint signal = g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
            auto& watch = *static_cast<Watch*>(data);
            if (!watch.armed || count < 2) return TRUE;
            watch.armed = false;
            auto* result = static_cast<WebKitJavascriptResult*>(g_value_get_boxed(&values[1]));
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            g_object_weak_ref(
                G_OBJECT(jsc_value_get_context(value)),
                [](gpointer data, GObject*) { static_cast<Watch*>(data)->context_gone = Clock::now(); },
                data);
            return TRUE;
        },
        &watch, nullptr);

    must(page("window.late = settle(post('late_echo', {delay: 16000})); return null;"));
    const auto asked = Clock::now();
    // Quiet, so the web view's idle clean-up runs; then the answer.
    ASSERT_TRUE(pump_until([&] { return replier.pending() == 0; }, 25s));
    const auto answered = Clock::now();
    pump_for(300ms);
    g_signal_remove_emission_hook(signal, hook);
    EXPECT_EQ(must(page("return await window.late;")), json({{"ok", "\"écho\""}}));
    ASSERT_TRUE(watch.context_gone.has_value()) << "the message's script context is still alive";
    EXPECT_LT(*watch.context_gone, answered - 1s)
        << "the message's script context lived until the reply, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*watch.context_gone - asked).count()
        << " ms after the message";
}

// Answers travel as string literals in a script: every text must arrive as it was, values and errors.
TEST(Replies, AnyTextArrivesUnchanged) {
    auto& app = application();
    app.bridge().commands().add("say", [](const json& args, core::Reply reply) {
        const std::string text = args.at("text").get<std::string>();
        if (args.at("fail").get<bool>()) return reply(std::unexpected(text));
        reply(nlohmann::ordered_json(text));
    });
    const std::vector<std::string> texts = {
        "",
        "\"'`",
        "back\\slash",
        "line\nbreak\r\ttab",
        "\u2028\u2029",
        "</script><script>x()</script>",
        "${x}",
        "été 😀 \x7f",
        std::string(300000, 'a'),
    };
    for (const bool fail : {false, true}) {
        for (const auto& text : texts) {
            const auto answer = must(page("return await settle(post('say', {text, fail: fail === '1'}));",
                                          {{"text", text}, {"fail", fail ? "1" : ""}}));
            const json want = fail ? json({{"error", text}}) : json({{"ok", json(text).dump()}});
            EXPECT_EQ(answer, want) << "text of " << text.size() << " bytes, fail " << fail;
        }
    }
}

}  // namespace
}  // namespace zafro::shell::testing
