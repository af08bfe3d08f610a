/*
 * Finds handlers by name in a map whose transparent comparison takes a string_view, so a lookup
 * builds no string. dispatch() either answers an unknown name itself or gives `reply` away to the
 * handler, which decides when to call it.
 */
#include "core/commands.hpp"

#include <utility>

#include "core/json_input.hpp"

namespace zafro::core {

std::string unknown_command_text(std::string_view name) {
    return "Commande inconnue : " + quote_refused_text(name) + ".";
}

void CommandRegistry::add(std::string name, Handler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool CommandRegistry::knows(std::string_view name) const {
    return handlers_.find(name) != handlers_.end();
}

void CommandRegistry::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const {
    const auto found = handlers_.find(name);
    if (found == handlers_.end()) return reply(std::unexpected(unknown_command_text(name)));
    found->second(args, std::move(reply));
}

}  // namespace zafro::core
