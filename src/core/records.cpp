#include "core/records.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "core/json_input.hpp"

namespace zafro::core {

namespace {

using nlohmann::json;

std::string got(const json& value) {
    return ", reçu " + quote_refused(value);
}

// A JSON integer (never a number with a fraction part, even 12.0) within [low, high].
template <class T>
std::optional<T> integer_in_range(const json& value) {
    constexpr auto low = std::numeric_limits<T>::min();
    constexpr auto high = std::numeric_limits<T>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(high)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(low) &&
            (number < 0 || static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(high)))
            return static_cast<T>(number);
    }
    return std::nullopt;
}

std::expected<std::uint32_t, std::string> decode_u32(const json& value) {
    if (auto number = integer_in_range<std::uint32_t>(value)) return *number;
    return std::unexpected("entier de 0 à 4294967295 attendu" + got(value));
}

std::expected<std::int32_t, std::string> decode_i32(const json& value) {
    if (auto number = integer_in_range<std::int32_t>(value)) return *number;
    return std::unexpected("entier de -2147483648 à 2147483647 attendu" + got(value));
}

std::expected<bool, std::string> decode_bool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected("booléen attendu" + got(value));
}

std::expected<ExportFormat, std::string> decode_format(const json& value) {
    if (value == "gif") return ExportFormat::gif;
    if (value == "apng") return ExportFormat::apng;
    return std::unexpected("\"gif\" ou \"apng\" attendu" + got(value));
}

// Reads one field into `target`; a missing required field or a value that does not decode is an error.
template <class T, class Decode>
std::expected<void, std::string> field(const json& object, const char* key, bool required, T& target,
                                       Decode decode) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) return std::unexpected(std::string("champ `") + key + "` manquant");
        return {};
    }
    auto decoded = decode(*found);
    if (!decoded) return std::unexpected(std::string("champ `") + key + "` : " + decoded.error());
    target = std::move(*decoded);
    return {};
}

}  // namespace

std::expected<double, std::string> decode_float64(const json& value) {
    if (value.is_number()) return value.get<double>();
    return std::unexpected("nombre attendu" + got(value));
}

std::expected<std::string, std::string> decode_string(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected("texte attendu" + got(value));
}

std::expected<ExportOptions, std::string> decode_export_options(const json& value) {
    if (!value.is_object()) return std::unexpected("objet attendu" + got(value));
    ExportOptions options;
    for (auto step : {
             field(value, "input", true, options.input, decode_string),
             field(value, "output", false, options.output, decode_string),
             field(value, "format", true, options.format, decode_format),
             field(value, "start", true, options.start, decode_float64),
             field(value, "end", true, options.end, decode_float64),
             field(value, "fps", true, options.fps, decode_u32),
             field(value, "width", true, options.width, decode_u32),
             field(value, "loopCount", true, options.loop_count, decode_i32),
             field(value, "colors", true, options.colors, decode_u32),
             field(value, "dither", true, options.dither, decode_string),
             field(value, "keepAlpha", false, options.keep_alpha, decode_bool),
             field(value, "apngPalette", false, options.apng_palette, decode_bool),
             field(value, "apngCompact", false, options.apng_compact, decode_bool),
         }) {
        if (!step) return std::unexpected(step.error());
    }
    return options;
}

nlohmann::ordered_json to_json(const VideoInfo& info) {
    return {{"duration", info.duration},
            {"width", info.width},
            {"height", info.height},
            {"fps", info.fps},
            {"hasAlpha", info.has_alpha}};
}

nlohmann::ordered_json to_json(const ExportProgress& progress) {
    return {{"ratio", progress.ratio},
            {"stage", progress.stage == ProgressStage::analysis ? "analysis" : "encoding"}};
}

}  // namespace zafro::core
