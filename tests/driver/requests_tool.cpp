// zafro-test-requests STEPS_JSON
// Starts commands one after another through the command table, in one process, each once the runs it
// starts are all under way: STEPS_JSON is [{"command": NAME, "args": {...}, "runs": N}, ...]. The fake
// ffmpeg beside it appends "PID INPUT" to pids.log and waits for the file "release". Once every run is
// under way, prints {"runs":[{"input":…, "priority":"normal"|"lowest"|"mixed"|"gone"}, …]} in the order
// they started, creates "release", and prints {"answers":[…]} once every command answered.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/command_table.hpp"
#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/tasks.hpp"
#include "test_support/priority.hpp"
#include "test_support/utf8.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class NoEvents : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view, const ordered_json&) override { return true; }
};

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void print(const json& value) {
    const std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const auto args = zafro::testing::utf8_arguments(argc, argv);
    if (args.size() != 2) return 2;
    const json steps = json::parse(args[1], nullptr, false);
    const auto home = zafro::platform::executable_dir();
    if (steps.is_discarded() || !home) return 2;
    const auto pids = *home / "pids.log";

    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::optional<json>> answers(steps.size());
    bool complete = true;
    {
        zafro::platform::TaskRuntime runtime;
        zafro::core::ConversionState state;
        NoEvents events;
        zafro::core::CommandRegistry table;
        zafro::app::register_commands(table, runtime, events, state);
        std::size_t expected_runs = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            table.dispatch(steps[i]["command"].get<std::string>(), steps[i]["args"],
                           [&, i](zafro::core::CommandResult result) {
                               std::lock_guard lock(mutex);
                               answers[i] = result ? json{{"ok", *result}} : json{{"error", result.error()}};
                               answered.notify_all();
                           });
            expected_runs += steps[i]["runs"].get<std::size_t>();
            // No limit of our own: a run that never starts shows as the suite's timeout.
            while (read_lines(pids).size() < expected_runs)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        json runs = json::array();
        for (const auto& line : read_lines(pids)) {
            std::istringstream fields(line);
            std::int64_t pid = -1;
            std::string input;
            fields >> pid;
            std::getline(fields >> std::ws, input);
            const auto priority = zafro::testing::process_priority(pid);
            using zafro::testing::Priority;
            runs.push_back({{"input", input},
                            {"priority", !priority                       ? "gone"
                                         : *priority == Priority::normal ? "normal"
                                         : *priority == Priority::lowest ? "lowest"
                                                                         : "mixed"}});
        }
        print({{"runs", runs}});
        std::ofstream(*home / "release") << "go\n";
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] {
            for (const auto& answer : answers)
                if (!answer) return false;
            return true;
        });
        json all = json::array();
        for (const auto& answer : answers) {
            all.push_back(*answer);
            complete = complete && answer->contains("ok");
        }
        print({{"answers", all}});
        lock.unlock();
        runtime.wait_idle();
    }
    zafro::platform::wait_for_all_children();
    return complete ? 0 : 1;
}
