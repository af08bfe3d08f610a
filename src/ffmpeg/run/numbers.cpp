/*
 * Writes and reads numbers with to_chars and from_chars; both parsers accept a text only when the
 * number reaches its last character.
 */
#include "ffmpeg/run/numbers.hpp"

#include <charconv>
#include <cmath>

namespace zafro::ffmpeg {

std::string format_seconds(double seconds) {
    char buffer[400];  // the largest double written in fixed point fits
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

std::string format_integer(std::int64_t value) {
    // The longest value, the lowest int64, takes 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses "12x". "inf" and "nan" do parse, so a caller needing a finite value
    // must test for it.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // "-1" and "4294967296" (one past the maximum) both give nullopt.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool plain_decimal(std::string_view text) {
    // "0" passes; "007" and an empty text do not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace zafro::ffmpeg
