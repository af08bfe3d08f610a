#pragma once
// JSON that comes from outside (the page, the command line): parsed with a nesting limit, since a value
// nested some ten thousand deep is enough to exhaust the stack wherever it is later copied or printed; and
// quoted in error texts by a short prefix only.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zafro::core {

inline constexpr int json_depth_limit = 64;
inline constexpr std::string_view json_too_deep_text = "imbrication de plus de 64 niveaux";

enum class JsonRefusal { invalid, too_deep };

// The value `text` holds; arrays and objects nested deeper than json_depth_limit are refused while parsing,
// before anything deep is built.
std::expected<nlohmann::json, JsonRefusal> parse_outside_json(std::string_view text);

// At most about `limit` bytes of `value` as JSON text, cut at a character boundary and marked with "…"
// where cut, so that a refused 50 MB value never comes back inside its error.
std::string quote_refused(const nlohmann::json& value, std::size_t limit = 60);
std::string quote_refused_text(std::string_view text, std::size_t limit = 60);

}  // namespace zafro::core
