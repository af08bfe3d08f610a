#pragma once
// The application shell, backend-neutral: services, the setup step and the commands' registration are
// handed to the backend, which opens the window and runs the event loop (see README.md).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "platform/tasks.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/services.hpp"
#include "shell/state_registry.hpp"

namespace zafro::shell {

// What the setup step and the commands' registration are given. Lives until the process ends.
struct AppContext {
    StateRegistry state;
    platform::TaskRuntime runtime;         // the asynchronous commands' worker threads
    core::EventEmitter* events = nullptr;  // the bridge; callable from any thread
};

using SetupStep = std::function<void(AppContext&)>;
// Adds the application's commands to the bridge's table, on the UI thread before the first request.
using CommandSetup = std::function<void(AppContext&, core::CommandRegistry&)>;
// Stops what the commands started and removes their temporary files, within a bound; on the UI thread
// once the event loop has ended, before the process ends.
using QuitStep = std::function<void(AppContext&)>;
// True while closing the window would cut an export short: the close then asks first.
using BusyCheck = std::function<bool(AppContext&)>;

// The question a close during an export asks, and its two answers.
inline constexpr std::string_view quit_question_text = "Une exportation est en cours. Quitter quand même ?";
inline constexpr std::string_view quit_answer_text = "Quitter";
inline constexpr std::string_view keep_exporting_text = "Continuer l’exportation";

struct ShellParts {
    std::vector<std::unique_ptr<Service>> services;  // in installation order
    SetupStep setup;
    CommandSetup commands;
    QuitStep quit;
    BusyCheck exporting;
    std::optional<std::string> opened_file;  // "Open with": handed to the page as a drop once it is ready

    template <class T>
    T* find_service() const {
        for (const auto& service : services)
            if (auto* found = dynamic_cast<T*>(service.get())) return found;
        return nullptr;
    }
};

class Shell {
  public:
    Shell() = default;
    explicit Shell(ShellParts parts) : parts_(std::move(parts)) {}
    Shell& install(std::unique_ptr<Service> service) {
        parts_.services.push_back(std::move(service));
        return *this;
    }
    Shell& setup(SetupStep step) {
        parts_.setup = std::move(step);
        return *this;
    }
    Shell& commands(CommandSetup setup) {
        parts_.commands = std::move(setup);
        return *this;
    }
    Shell& open_file(std::optional<std::string> path) {
        parts_.opened_file = std::move(path);
        return *this;
    }

    // Starts the services in order, then the backend's event loop; once the window has closed the process
    // ends. Errors: a service or the event loop could not start. A failure to create the window or its web
    // view does not return: it ends the process through fatal_setup_error().
    std::expected<void, std::string> run(const ShellConfig& config);

  private:
    ShellParts parts_;
};

// Implemented by the backend in use (gtk/ now).
namespace backend {
std::expected<void, std::string> run(ShellParts& parts, const ShellConfig& config);
}

// Ends the process with the text of a failure to create the main window or its web view.
[[noreturn]] void fatal_setup_error(std::string_view description);
// Ends the process at once, without running destructors: a command's task still running (an export)
// must not hold the exit back, and nothing of ours must be torn down under it.
[[noreturn]] void end_process(int status);

// Every way out of a running window goes here: runs `parts.quit` (a further quit signal meanwhile ends the
// process at once), then end_process(status).
[[noreturn]] void quit_process(const ShellParts& parts, AppContext& context, int status);

}  // namespace zafro::shell
