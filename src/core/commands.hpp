#pragma once
// The one name -> handler table of everything the page may call: the shell registers its own operations in
// it, start-up the five commands; the command host uses the same table without a window.

#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zafro::core {

// A JSON result, or the error text sent to the page unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Called exactly once per dispatch, on the caller's thread or on a worker thread.
using Reply = std::function<void(CommandResult)>;
// `args` is the call's JSON object of arguments (anything else fails its decoding).
using Handler = std::function<void(const nlohmann::json& args, Reply reply)>;

// The one text for a name nobody registered; the name is quoted by a short prefix only.
std::string unknown_command_text(std::string_view name);

// Filled on one thread before the first dispatch; read-only afterwards, so dispatch() is thread-safe.
class CommandRegistry {
  public:
    // A second registration of a name replaces the first.
    void add(std::string name, Handler handler);
    bool knows(std::string_view name) const;
    // Hands `args` to the name's handler; an unknown name is answered before dispatch() returns with
    // unknown_command_text().
    void dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const;

  private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace zafro::core
