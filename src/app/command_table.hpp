#pragma once
// The five commands, dispatched by name. Shared by the window's bridge and the command host.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/conversion_state.hpp"
#include "app/events.hpp"
#include "platform/tasks.hpp"

namespace zafro::app {

// A JSON result, or the error text sent to the page unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Called exactly once per dispatch: on the caller's thread before dispatch() returns for a synchronous
// command or an unknown name, on a worker thread otherwise.
using Reply = std::function<void(CommandResult)>;

class CommandTable {
public:
    // All three must outlive the table and every task it started.
    CommandTable(platform::TaskRuntime& runtime, EventEmitter& events, ConversionState& state)
        : runtime_(runtime), events_(events), state_(state) {}

    static bool knows(std::string_view name);
    // `args` is the call's JSON object of arguments (anything else fails its decoding).
    void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

private:
    platform::TaskRuntime& runtime_;
    EventEmitter& events_;
    ConversionState& state_;
};

}  // namespace zafro::app
