#pragma once
// The Range request header as HTTP defines it for bytes: what to answer for a representation of a given
// length.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zafro::shell {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

struct RangeAnswer {
    enum class Kind {
        whole,          // no usable header (absent, malformed, another unit, too many parts): 200, all of it
        partial,        // 206 with `ranges`: one part, or several as multipart/byteranges
        unsatisfiable,  // 416 with "Content-Range: bytes */length"
    };
    Kind kind = Kind::whole;
    std::vector<ByteRange> ranges;  // in ascending order, overlapping and adjacent ones merged
};

// At most this many parts are answered; a header asking for more is ignored.
inline constexpr std::size_t max_byte_ranges = 16;

// `header`: the Range field's value, or null when absent. Open ranges reach the end, suffix ranges count
// from it, a last position past the end is clipped; an empty representation is always sent whole.
RangeAnswer answer_range(const char* header, std::uint64_t length);

}  // namespace zafro::shell
