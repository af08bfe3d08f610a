/*
 * Checks how the command table answers by name: which commands it knows, the exact French error
 * texts, and whether a reply comes at once or from a task. Each test builds its own Table, which
 * registers the commands against a fresh runtime and state, and sends requests through call().
 * That helper blocks until the reply arrives, so tests can read results in a straight line. An
 * unknown name and an idle cancel are answered on the caller's thread; commands refused for bad
 * arguments are answered later.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zafro::app {
namespace {

using nlohmann::json;

using core::CommandResult;

// Discards events and reports success, since these tests look only at replies.
class NoEvents : public core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// Member order matters: the registry is declared last and so destroyed first, before the runtime,
// events and state that were handed to register_commands.
struct Table {
    platform::TaskRuntime runtime;
    NoEvents events;
    core::ConversionState state;
    core::CommandRegistry table;

    Table() { register_commands(table, runtime, events, state); }

    // Dispatches and waits for the reply, noting whether it came synchronously: on the caller's
    // thread, before dispatch() returned.
    std::pair<CommandResult, bool> call(std::string_view name, const json& args) {
        std::promise<CommandResult> reply;
        // Atomic because a task may run the callback on another thread while this one is setting
        // the flag.
        std::atomic<bool> returned = false;
        bool synchronous = false;
        const auto caller = std::this_thread::get_id();
        table.dispatch(name, args, [&](CommandResult result) {
            // Written before set_value, so the waiting thread sees it once get() returns. Both
            // conditions are needed: the same thread alone would not show that dispatch() was
            // still running.
            synchronous = !returned && std::this_thread::get_id() == caller;
            reply.set_value(std::move(result));
        });
        returned = true;
        auto result = reply.get_future().get();
        return {std::move(result), synchronous};
    }
};

// Complete, well-formed options. The failing cases copy them and spoil one field, so the error can
// have just one cause. The input path need not exist, because decoding fails before it matters.
const json options = json::parse(R"({"input":"/nope.mp4","format":"gif","start":0,"end":1,"fps":10,
    "width":100,"loopCount":0,"colors":16,"dither":"none"})");

TEST(CommandTable, RegistersTheFiveAndAnswersAnUnknownNameWithTheOneText) {
    Table t;
    for (const char* name : {"probe_video", "render_preview_frame", "estimate_output_size",
                             "export_animation", "cancel_conversion"})
        EXPECT_TRUE(t.table.knows(name)) << name;
    // Names are matched with their case.
    EXPECT_FALSE(t.table.knows("Probe_video"));
    EXPECT_FALSE(t.table.knows("ready")) << "the shell's own operations are the bridge's";
    const auto [result, synchronous] = t.call("delete_everything", json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Commande inconnue : delete_everything.");
    EXPECT_TRUE(synchronous);
}

TEST(CommandTable, CancelWithNothingRunningAnswersNullSynchronously) {
    Table t;
    const auto [result, synchronous] = t.call("cancel_conversion", json::object());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_null());
    EXPECT_TRUE(synchronous);
    // Cancelling while idle must not leave the conversion state claimed.
    EXPECT_FALSE(t.state.claimed());
}

TEST(CommandTable, ArgumentsAreDecodedInOrderBeforeAnyWork) {
    struct Case {
        const char* command;
        json args;
        std::string error;  // exact
    };
    auto bad_fps = options;
    bad_fps["fps"] = 12.5;
    auto no_dither = options;
    no_dither.erase("dither");
    auto webp = options;
    webp["format"] = "webp";
    const std::vector<Case> cases = {
        {"probe_video", json::object(),
         "argument `path` invalide pour la commande `probe_video` : argument manquant"},
        {"probe_video",
         {{"path", 5}},
         "argument `path` invalide pour la commande `probe_video` : texte attendu, reçu 5"},
        {"estimate_output_size",
         {{"options", bad_fps}},
         "argument `options` invalide pour la commande `estimate_output_size` : champ `fps` : entier de 0 à "
         "4294967295 attendu, reçu 12.5"},
        {"export_animation",
         {{"options", no_dither}},
         "argument `options` invalide pour la commande `export_animation` : champ `dither` manquant"},
        {"export_animation",
         {{"options", webp}},
         "argument `options` invalide pour la commande `export_animation` : champ `format` : \"gif\" ou "
         "\"apng\" "
         "attendu, reçu \"webp\""},
        // `options` comes before `time`, so with both wrong the error names `options`.
        {"render_preview_frame",
         {{"options", 1}, {"time", "x"}},
         "argument `options` invalide pour la commande `render_preview_frame` : objet attendu, reçu 1"},
        {"render_preview_frame",
         {{"options", options}},
         "argument `time` invalide pour la commande `render_preview_frame` : argument manquant"},
        {"render_preview_frame",
         {{"options", options}, {"time", nullptr}},
         "argument `time` invalide pour la commande `render_preview_frame` : nombre attendu, reçu null"},
        {"probe_video", json::array(),
         "argument `path` invalide pour la commande `probe_video` : les arguments ne sont pas un objet"},
    };
    Table t;
    for (const auto& c : cases) {
        const auto [result, synchronous] = t.call(c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error(), c.error);
        // Decoding happens inside the task, so even a refused argument is answered asynchronously.
        EXPECT_FALSE(synchronous) << c.command << " runs as a task";
    }
}

}  // namespace
}  // namespace zafro::app
