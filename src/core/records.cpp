/*
 * Checks JSON values field by field into typed export options, and writes video facts and progress
 * back out as JSON. The small decoders answer either a value or a French reason ending in a short
 * quote of what was received. field() looks a key up, runs one of them and puts the key's name
 * before its reason, so nested refusals read from the outside in. decode_export_options sends each
 * option through that path, then makes the checks that compare two fields. No state is kept
 * between calls.
 */
#include "core/records.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "core/json_input.hpp"

namespace zafro::core {

namespace {

using nlohmann::json;

// The quote keeps quote_refused's default limit of about 60 bytes, so even a whole refused object
// adds only a short tail.
std::string got(const json& value) {
    return ", reçu " + quote_refused(value);
}

// A JSON integer (never a number with a fraction part, even 12.0) within [low, high].
template <class T>
std::optional<T> integer_in_range(const json& value) {
    constexpr auto low = std::numeric_limits<T>::min();
    constexpr auto high = std::numeric_limits<T>::max();
    // Unsigned values are tested first because is_number_integer() is true for them too: read as
    // signed, 18446744073709551615 would become -1 and pass as an int32.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(high)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        // Parsed negative integers come here, as do signed values built in C++. The number < 0
        // test must precede the cast to unsigned: -1 would turn into a huge number and fail the
        // upper bound. For uint32 the lower bound, 0, has already refused it.
        const auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(low) &&
            (number < 0 || static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(high)))
            return static_cast<T>(number);
    }
    // Fractions, other types and integers too large for 64 bits, which the parser stores as
    // floating point, all end here.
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

// Comparing a JSON value with a literal is simply false for another type, so no type test is
// needed. The match is exact: "GIF" is refused.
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
    // Absent and null differ: an absent optional field leaves `target` at its default, while a
    // null is handed to the decoder like any other value, so "crop": null is refused.
    if (found == object.end()) {
        if (required) return std::unexpected(std::string("champ `") + key + "` manquant");
        return {};
    }
    auto decoded = decode(*found);
    if (!decoded) return std::unexpected(std::string("champ `") + key + "` : " + decoded.error());
    // Reached only after a successful decode, so a refused value never alters `target`.
    target = std::move(*decoded);
    return {};
}

std::expected<Crop, std::string> decode_crop(const json& value) {
    if (!value.is_object()) return std::unexpected("objet {x, y, width, height} attendu" + got(value));
    Crop crop;
    // The braced list is evaluated in full, in order, before the loop starts. Every field is
    // therefore decoded even after a failure, and the first failure in list order is the one
    // reported.
    for (auto step : {
             field(value, "x", true, crop.x, decode_u32),
             field(value, "y", true, crop.y, decode_u32),
             field(value, "width", true, crop.width, decode_u32),
             field(value, "height", true, crop.height, decode_u32),
         }) {
        if (!step) return std::unexpected(step.error());
    }
    if (crop.width < min_crop_side || crop.height < min_crop_side)
        return std::unexpected("un cadre d'au moins 16 × 16 pixels attendu" + got(value));
    // The far edges must be representable too: x + width and y + height stay 32-bit.
    if (crop.x > UINT32_MAX - crop.width || crop.y > UINT32_MAX - crop.height)
        return std::unexpected("un cadre dans l'image attendu" + got(value));
    // The subtractions above cannot wrap, whatever the size: with a width of 16, x may go up to
    // 4294967279. The bound is that of 32 bits; the frame's own size is not known here.
    return crop;
}

// Angles are not normalised: 360 and -90 are refused, and so is 90.0, being no JSON integer.
std::expected<std::uint32_t, std::string> decode_rotate(const json& value) {
    if (auto degrees = integer_in_range<std::uint32_t>(value);
        degrees && (*degrees == 0 || *degrees == 90 || *degrees == 180 || *degrees == 270))
        return *degrees;
    return std::unexpected("0, 90, 180 ou 270 attendu" + got(value));
}

std::expected<Flip, std::string> decode_flip(const json& value) {
    if (value == "none") return Flip::none;
    if (value == "horizontal") return Flip::horizontal;
    if (value == "vertical") return Flip::vertical;
    return std::unexpected("\"none\", \"horizontal\" ou \"vertical\" attendu" + got(value));
}

std::expected<Playback, std::string> decode_playback(const json& value) {
    if (value == "forward") return Playback::forward;
    if (value == "reverse") return Playback::reverse;
    if (value == "bounce") return Playback::bounce;
    return std::unexpected("\"forward\", \"reverse\" ou \"bounce\" attendu" + got(value));
}

std::expected<double, std::string> decode_speed(const json& value) {
    if (value.is_number()) {
        const double speed = value.get<double>();
        // Both ends are included, and integers count as numbers: 2 gives 2.0, while 0.2 is
        // refused.
        if (speed >= min_speed && speed <= max_speed) return speed;
    }
    return std::unexpected("nombre de 0.25 à 4 attendu" + got(value));
}

// A value answered here is always filled. Only an absent key leaves options.quality empty, which
// selects the other encoder, so 0 is refused rather than read as "none".
std::expected<std::optional<std::uint32_t>, std::string> decode_quality(const json& value) {
    if (auto number = integer_in_range<std::uint32_t>(value); number && *number >= 1 && *number <= 100)
        return *number;
    return std::unexpected("entier de 1 à 100 attendu" + got(value));
}

std::expected<double, std::string> decode_end_pause(const json& value) {
    if (value.is_number()) {
        const double seconds = value.get<double>();
        if (seconds >= 0 && seconds <= max_end_pause) return seconds;
    }
    return std::unexpected("nombre de 0 à 10 attendu" + got(value));
}

}  // namespace

// Sets no range: a negative start passes, and seek() in the argument builder later turns it into
// 0.
std::expected<double, std::string> decode_float64(const json& value) {
    if (value.is_number()) return value.get<double>();
    return std::unexpected("nombre attendu" + got(value));
}

// Empty text is accepted, so an empty "output" reads the same as an absent one.
std::expected<std::string, std::string> decode_string(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected("texte attendu" + got(value));
}

std::expected<ExportOptions, std::string> decode_export_options(const json& value) {
    if (!value.is_object()) return std::unexpected("objet attendu" + got(value));
    // The member defaults are what absent optional fields keep, such as speed 1 or no flip. Only
    // the keys listed below are looked up; others are ignored.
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
             field(value, "crop", false, options.crop, decode_crop),
             field(value, "rotate", false, options.rotate, decode_rotate),
             field(value, "flip", false, options.flip, decode_flip),
             field(value, "speed", false, options.speed, decode_speed),
             field(value, "playback", false, options.playback, decode_playback),
             field(value, "endPause", false, options.end_pause, decode_end_pause),
             field(value, "quality", false, options.quality, decode_quality),
         }) {
        // The error already names its path: a crop whose x is -1 gives "champ `crop` : champ `x` :
        // entier de 0 à 4294967295 attendu, reçu -1".
        if (!step) return std::unexpected(step.error());
    }
    // What a GIF's palette and muxer refuse would fail with FFmpeg's raw log (an APNG's palette has its own
    // count, and any negative count plays it once).
    if (options.format == ExportFormat::gif && options.colors < 4)
        return std::unexpected("champ `colors` : 4 couleurs au moins pour un GIF (reçu " +
                               std::to_string(options.colors) + ")");
    // There is no upper bound here; append_format_block caps the count at 65535.
    if (options.format == ExportFormat::gif && options.loop_count < -1)
        return std::unexpected("champ `loopCount` : -1 (une seule lecture) ou plus pour un GIF (reçu " +
                               std::to_string(options.loop_count) + ")");
    // An inverted selection would export a single frame as if all were well.
    if (options.end < options.start)
        return std::unexpected(std::string("champ `end` : la fin précède le début"));
    // Equal start and end pass. So do an fps or width of 0, which the argument builder raises to 1
    // and 16.
    return options;
}

// ordered_json keeps insertion order, so the keys leave in the order written here.
nlohmann::ordered_json to_json(const VideoInfo& info) {
    nlohmann::ordered_json json{{"duration", info.duration},
                                {"width", info.width},
                                {"height", info.height},
                                {"fps", info.fps},
                                {"hasAlpha", info.has_alpha}};
    // Said only when so: the answer of a steady video stays as it was.
    if (info.variable_rate) json["variableRate"] = true;
    return json;
}

nlohmann::ordered_json to_json(const ExportProgress& progress) {
    // Pairs that each begin with a string make an object rather than an array.
    return {{"ratio", progress.ratio},
            {"stage", progress.stage == ProgressStage::analysis ? "analysis" : "encoding"}};
}

}  // namespace zafro::core
