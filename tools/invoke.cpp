// zafro-gif-invoke COMMAND [ARGS_JSON] [--cancel-after-events N] [--repeat N --every MS]
// Runs one command through the application's own command table and prints its events and answer as
// JSON lines. A developer and benchmark tool; it finds `ffmpeg` beside its own executable.
// With --repeat, the command is started N times, MS milliseconds apart, in this one process (as the page
// does when the user changes settings in a row), and each answer line also gives "seconds", the time from
// that call's start to its answer, in the order the calls were started.
// SIGTERM, SIGINT or SIGHUP (a console's Ctrl+C or close on Windows) cancels what runs, kills its children,
// removes its temporary files and ends with 128 + the signal's number.

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/quit.hpp"
#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/json_input.hpp"
#include "platform/command_line.hpp"
#include "platform/process.hpp"
#include "platform/quit_signals.hpp"
#include "platform/tasks.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Prints events as they come; asks the main thread for a cancel once enough were printed.
class PrintingEmitter : public zafro::core::EventEmitter {
  public:
    explicit PrintingEmitter(std::optional<long> cancel_after) : cancel_after_(cancel_after) {}

    bool emit(std::string_view name, const ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        const std::string line = dump(ordered_json{{"event", name}, {"payload", payload}});
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        ++printed_;
        if (cancel_after_ && printed_ >= *cancel_after_) changed_.notify_all();
        return true;
    }

    void answer(zafro::core::CommandResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        changed_.notify_all();
    }

    // Runs on the main thread: a cancel once the count is reached, then the answer.
    zafro::core::CommandResult wait_for_answer(const zafro::core::CommandRegistry& table) {
        std::unique_lock lock(mutex_);
        bool cancelled = false;
        for (;;) {
            changed_.wait(lock, [&] { return result_ || (!cancelled && cancel_due()); });
            if (result_) return std::move(*result_);
            cancelled = true;
            lock.unlock();
            table.dispatch("cancel_conversion", ordered_json::object(), [](zafro::core::CommandResult) {});
            lock.lock();
        }
    }

  private:
    bool cancel_due() const { return cancel_after_ && printed_ >= *cancel_after_; }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<long> cancel_after_;
    long printed_ = 0;
    std::optional<zafro::core::CommandResult> result_;
};

int usage(const std::string& problem) {
    std::cerr
        << "zafro-gif-invoke: " << problem << "\n"
        << "usage: zafro-gif-invoke COMMAND [ARGS_JSON] [--cancel-after-events N] [--repeat N --every MS]\n";
    return 2;
}

std::optional<long> whole_number(std::string_view text) {
    long value = -1;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::string answer_line(const zafro::core::CommandResult& result) {
    return result ? dump(ordered_json{{"ok", *result}}) : dump(ordered_json{{"error", result.error()}});
}

// Starts `count` calls `every` apart and waits for all; answers whether every call succeeded.
bool run_repeated(const zafro::core::CommandRegistry& table, const std::string& command,
                  const nlohmann::json& args, long count, long every) {
    using clock = std::chrono::steady_clock;
    struct Call {
        clock::time_point started;
        std::optional<zafro::core::CommandResult> result;
        double seconds = 0;
    };
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<Call> calls(static_cast<std::size_t>(count));
    const auto first = clock::now();
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(first + std::chrono::milliseconds(every * i));
        auto& call = calls[static_cast<std::size_t>(i)];
        {
            std::lock_guard lock(mutex);
            call.started = clock::now();
        }
        table.dispatch(command, args, [&](zafro::core::CommandResult result) {
            std::lock_guard lock(mutex);
            call.seconds = std::chrono::duration<double>(clock::now() - call.started).count();
            call.result = std::move(result);
            answered.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] {
        for (const auto& call : calls)
            if (!call.result) return false;
        return true;
    });
    bool all_ok = true;
    for (const auto& call : calls) {
        all_ok = all_ok && call.result->has_value();
        auto line = nlohmann::ordered_json::parse(answer_line(*call.result));
        line["seconds"] = call.seconds;
        const std::string text = dump(line);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Text mode would end every JSON line in CRLF; readers expect the same bytes on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // On Windows main's argv is in the ANSI code page, which mangles a path's letters (and then the JSON).
    const std::vector<std::string> argv_utf8 = zafro::platform::command_line(argc, argv);
    std::optional<std::string> command, args_text;
    std::optional<long> cancel_after, repeat, every;
    for (std::size_t i = 1; i < argv_utf8.size(); ++i) {
        const std::string_view arg = argv_utf8[i];
        if (arg == "--cancel-after-events") {
            if (++i == argv_utf8.size()) return usage("--cancel-after-events needs a number");
            const std::string_view count = argv_utf8[i];
            long value = -1;
            const auto parsed = std::from_chars(count.data(), count.data() + count.size(), value);
            if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || value < 0)
                return usage("--cancel-after-events needs a whole number, not '" + std::string(count) + "'");
            cancel_after = value;
        } else if (arg == "--repeat" || arg == "--every") {
            if (++i == argv_utf8.size()) return usage(std::string(arg) + " needs a number");
            const auto value = whole_number(argv_utf8[i]);
            if (!value) return usage(std::string(arg) + " needs a whole number, not '" + argv_utf8[i] + "'");
            (arg == "--repeat" ? repeat : every) = *value;
        } else if (!command) {
            command = std::string(arg);
        } else if (!args_text) {
            args_text = std::string(arg);
        } else {
            return usage("unexpected argument '" + std::string(arg) + "'");
        }
    }
    if (!command) return usage("missing COMMAND");
    if (repeat.has_value() != every.has_value()) return usage("--repeat and --every go together");
    if (repeat && cancel_after) return usage("--repeat cannot be combined with --cancel-after-events");
    nlohmann::json args = nlohmann::json::object();
    if (args_text) {
        auto parsed = zafro::core::parse_outside_json(*args_text);
        if (!parsed && parsed.error() == zafro::core::JsonRefusal::too_deep)
            return usage("ARGS_JSON refusé : " + std::string(zafro::core::json_too_deep_text));
        if (!parsed) return usage("ARGS_JSON is not valid JSON");
        args = std::move(*parsed);
    }

    int status;
    {
        zafro::platform::TaskRuntime runtime;
        zafro::core::ConversionState state;
        // A quit signal cancels, kills the children and removes our temporary files, then ends us; once
        // this block is leaving, there is nothing left to clean.
        std::mutex ending;
        bool ended = false;
        zafro::platform::on_quit_signal([&](int number) {
            std::lock_guard lock(ending);
            if (!ended) zafro::app::stop_and_clean(&state, runtime);
            std::fflush(stdout);
            std::_Exit(128 + number);
        });
        PrintingEmitter emitter(cancel_after);
        zafro::core::CommandRegistry table;
        zafro::app::register_commands(table, runtime, emitter, state);
        if (repeat) {
            status = run_repeated(table, *command, args, *repeat, *every) ? 0 : 1;
        } else {
            table.dispatch(*command, args,
                           [&](zafro::core::CommandResult result) { emitter.answer(std::move(result)); });
            const auto result = emitter.wait_for_answer(table);
            const std::string line = answer_line(result);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            status = result ? 0 : 1;
        }
        // Tasks still running (an estimate's unobserved excerpts) finish before we leave.
        runtime.wait_idle();
        std::lock_guard lock(ending);
        ended = true;
    }
    zafro::platform::wait_for_all_children();
    return status;
}
