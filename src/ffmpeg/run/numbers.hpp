#pragma once
// Numbers to and from FFmpeg, independent of the process locale (a French locale writes "2,500").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zafro::ffmpeg {

// Fixed point with exactly three decimals: 2.5 -> "2.500", 1.23456 -> "1.235".
std::string format_seconds(double seconds);
std::string format_integer(std::int64_t value);
// A decimal floating-point number making up the whole text; nullopt otherwise.
std::optional<double> parse_decimal(std::string_view text);
// An unsigned 32-bit decimal integer making up the whole text (Unicode digits are not accepted).
std::optional<std::uint32_t> parse_u32(std::string_view text);
// Whether `text` is a number as format_integer writes a non-negative one: ASCII digits, no leading zero.
// Names of our temporary files are read back with it, so that no other spelling of the same number matches.
bool plain_decimal(std::string_view text);

}  // namespace zafro::ffmpeg
