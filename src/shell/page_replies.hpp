#pragma once
// Requests from the page and their answers, as text only. The page posts {"id", "message"}; the answer is
// one line run in the page that settles that id. Nothing of the page's script engine is made or kept on
// our side, however late or however many the answers are.

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

namespace zafro::shell {

struct PageRequest {
    std::string id;       // the page's own, echoed back
    std::string message;  // the request text for Bridge::handle
};

// Null for anything but an object holding a short id of letters, digits and '-' and a string "message".
std::optional<PageRequest> parse_page_request(std::string_view text);

// Settles `id` with `outcome` through the page's window.__zafro.settle; does nothing in a document
// without it. Any text is carried as a string literal.
std::string settle_script(std::string_view id, const Outcome& outcome);

}  // namespace zafro::shell
