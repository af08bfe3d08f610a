/*
 * Turns a Range header and a representation's length into a decision: send everything, send the
 * listed parts, or refuse. answer_range takes the text apart item by item, with trimmed,
 * starts_with_unit and position reading the pieces. Usable intervals are collected first, then
 * sorted and merged. The answer starts out as whole, so an early return on malformed text means
 * the header is ignored. No state outlives a call.
 */
#include "shell/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zafro::shell {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Digits only, no sign; a number too large for 64 bits still counts as "very large".
std::optional<std::uint64_t> position(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Saturating keeps an oversized number usable: "0-99999999999999999999" reads as 0 to
    // UINT64_MAX, which answer_range clips to length - 1.
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool starts_with_unit(std::string_view text) {
    if (text.size() < 6) return false;
    static constexpr std::string_view unit = "bytes=";
    // OR with 0x20 lowers ASCII letters, so "Bytes=" matches too. '=' is compared as it stands,
    // because the control character 0x1D would otherwise become '='.
    for (std::size_t i = 0; i < unit.size(); ++i)
        if ((unit[i] == '=' ? text[i] : char(text[i] | 0x20)) != unit[i]) return false;
    return true;
}

}  // namespace

RangeAnswer answer_range(const char* header, std::uint64_t length) {
    RangeAnswer answer;
    if (header == nullptr || length == 0) return answer;
    std::string_view text = trimmed(header);
    if (!starts_with_unit(text)) return answer;
    text.remove_prefix(6);

    std::vector<ByteRange> wanted;
    std::size_t listed = 0;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        // Empty list elements are allowed; a list of nothing at all is not.
        if (!item.empty()) {
            if (++listed > max_byte_ranges) return answer;
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) return answer;
            const auto first_text = item.substr(0, dash);
            const auto last_text = item.substr(dash + 1);
            if (first_text.empty()) {
                const auto suffix = position(last_text);
                if (!suffix) return answer;
                // "-500" of 2000 bytes gives 1500 to 1999; of 300 bytes, min stops the subtraction
                // from wrapping and gives 0 to 299. "-0" selects nothing but still counts as
                // listed.
                if (*suffix > 0) wanted.push_back({length - std::min(*suffix, length), length - 1});
            } else {
                const auto first = position(first_text);
                if (!first) return answer;
                std::optional<std::uint64_t> last = UINT64_MAX;
                if (!last_text.empty()) last = position(last_text);
                if (!last || *last < *first) return answer;
                if (*first < length) wanted.push_back({*first, std::min(*last, length - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (listed == 0) return answer;
    if (wanted.empty()) {
        answer.kind = RangeAnswer::Kind::unsatisfiable;
        return answer;
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (const auto& range : wanted) {
        // After sorting, just the last merged range can touch the next: 0-4 and 5-9 become 0-9,
        // while 0-4 and 6-9 stay apart. The + 1 cannot wrap, as last is at most length - 1.
        if (!answer.ranges.empty() && range.first <= answer.ranges.back().last + 1)
            answer.ranges.back().last = std::max(answer.ranges.back().last, range.last);
        else
            answer.ranges.push_back(range);
    }
    answer.kind = RangeAnswer::Kind::partial;
    return answer;
}

}  // namespace zafro::shell
