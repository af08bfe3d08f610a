#include "core/json_input.hpp"

namespace zafro::core {
namespace {

using nlohmann::json;

struct TooDeep {};

// The length of the longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

void write_string(std::string_view text, std::string& out, std::size_t limit) {
    const std::size_t room = limit > out.size() ? limit - out.size() : 0;
    const std::size_t kept = utf8_prefix(text, room);
    std::string quoted =
        json(std::string(text.substr(0, kept))).dump(-1, ' ', false, json::error_handler_t::replace);
    if (kept < text.size()) quoted.insert(quoted.size() - 1, "…");
    out += quoted;
}

// Each level writes at least one byte before going down, so the recursion ends within `limit` levels.
void write_bounded(const json& value, std::string& out, std::size_t limit) {
    if (out.size() >= limit) {
        out += "…";
        return;
    }
    if (value.is_string()) {
        write_string(value.get_ref<const std::string&>(), out, limit);
    } else if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        out += object ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (!first) out += ',';
            first = false;
            if (out.size() >= limit) {
                out += "…";
                break;
            }
            if (object) {
                write_string(item.key(), out, limit);
                out += ':';
            }
            write_bounded(*item, out, limit);
        }
        out += object ? '}' : ']';
    } else {
        out += value.dump();  // a number, a boolean or null: short
    }
}

}  // namespace

std::expected<json, JsonRefusal> parse_outside_json(std::string_view text) {
    // The callback sees each array and object start with the depth of its parent.
    const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= json_depth_limit)
            throw TooDeep{};
        return true;
    };
    try {
        json value = json::parse(text, limit_depth, false);
        if (value.is_discarded()) return std::unexpected(JsonRefusal::invalid);
        return value;
    } catch (const TooDeep&) {
        return std::unexpected(JsonRefusal::too_deep);
    }
}

std::string quote_refused(const json& value, std::size_t limit) {
    std::string out;
    write_bounded(value, out, limit);
    return out;
}

std::string quote_refused_text(std::string_view text, std::size_t limit) {
    const std::size_t kept = utf8_prefix(text, limit);
    return std::string(text.substr(0, kept)) + (kept < text.size() ? "…" : "");
}

}  // namespace zafro::core
