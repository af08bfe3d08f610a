/*
 * Checks the text a page posts and turns it into a request, then builds the script line that
 * answers it. The id accepted by parse_page_request is what settle_script is meant to get back, so
 * the page can match the answer.
 */
#include "shell/page_replies.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_input.hpp"

namespace zafro::shell {
namespace {

constexpr std::size_t id_limit = 64;

bool plain_id(const std::string& id) {
    return !id.empty() && id.size() <= id_limit && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Bytes that are not UTF-8 become U+FFFD; the default handler would throw on them.
std::string literal(std::string_view text) {
    // JSON's string form is a JavaScript string literal too (U+2028 and U+2029 included).
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<PageRequest> parse_page_request(std::string_view text) {
    auto parsed = core::parse_outside_json(text);
    // Exactly two members: an extra key refuses the whole request. Types are checked before get,
    // which throws on a mismatch.
    if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
    const auto id = parsed->find("id");
    const auto message = parsed->find("message");
    if (id == parsed->end() || !id->is_string() || message == parsed->end() || !message->is_string())
        return std::nullopt;
    PageRequest request{id->get<std::string>(), message->get<std::string>()};
    if (!plain_id(request.id)) return std::nullopt;
    return request;
}

std::string settle_script(std::string_view id, const Outcome& outcome) {
    const std::string& text = outcome ? *outcome : outcome.error();
    // Id "a1" failing with "no" ends in z.settle("a1",false,"no").
    return "(function(z){if(z&&typeof z.settle==='function')z.settle(" + literal(id) + "," +
           (outcome ? "true" : "false") + "," + literal(text) + ");})(window.__zafro);";
}

}  // namespace zafro::shell
