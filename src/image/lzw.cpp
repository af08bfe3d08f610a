/*
 * Packs pixel indices into LZW codes and unpacks them again. lzw_encode grows the current string
 * while Table knows a longer one or, in lossy mode, near_child finds a close one; otherwise it
 * sends the string's code through BitWriter and adds the longer string. lzw_decode rebuilds the
 * strings from the codes alone, one entry behind the encoder, with plain arrays instead of Table.
 * Both number new strings from clear + 2 and keep codes below max_code.
 */
#include "image/lzw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace zafro::image {
namespace {

constexpr int max_code = 4096;

class BitWriter {
  public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(std::uint32_t code, int bits) {
        // Fewer than 8 bits wait here between calls, so a 12-bit code fits easily. Codes 4, 1 and
        // 6 at 3 bits each build 0x18C: 0x8C goes out and a single 1 bit waits.
        buffer_ |= std::uint64_t{code} << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<char>(buffer_ & 0xFF));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    void flush() {
        if (count_ > 0) out_.push_back(static_cast<char>(buffer_ & 0xFF));
        buffer_ = 0;
        count_ = 0;
    }

  private:
    std::string& out_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

// The string table: an open hash from (prefix, index) to code for exact steps, and each code's children
// for the lossy ones.
class Table {
  public:
    explicit Table(int first_free) : first_free_(first_free) { reset(); }
    void reset() {
        // Clearing the keys and child heads is enough: the other arrays are read only through
        // entries that add has written since.
        keys_.fill(-1);
        first_child_.fill(-1);
        next_ = first_free_;
    }
    int next() const { return next_; }
    int find(int prefix, std::uint8_t index) const {
        const std::int32_t key = (prefix << 8) | index;
        // Fewer than 4096 keys in 8192 slots leave free ones, so the probe ends.
        for (std::uint32_t slot = hash(key);; slot = (slot + 1) & (slots - 1)) {
            if (keys_[slot] == key) return codes_[slot];
            if (keys_[slot] < 0) return -1;
        }
    }
    void add(int prefix, std::uint8_t index) {
        const std::int32_t key = (prefix << 8) | index;
        std::uint32_t slot = hash(key);
        while (keys_[slot] >= 0) slot = (slot + 1) & (slots - 1);
        keys_[slot] = key;
        codes_[slot] = static_cast<std::int16_t>(next_);
        suffix_[next_] = index;
        sibling_[next_] = first_child_[prefix];
        first_child_[prefix] = static_cast<std::int16_t>(next_);
        ++next_;
    }
    int first_child(int code) const { return first_child_[code]; }
    int sibling(int code) const { return sibling_[code]; }
    std::uint8_t suffix(int code) const { return suffix_[code]; }

  private:
    static constexpr std::uint32_t slots = 8192;
    static std::uint32_t hash(std::int32_t key) {
        return (static_cast<std::uint32_t>(key) * 2654435761u) >> 19;
    }
    int first_free_;
    int next_ = 0;
    std::array<std::int32_t, slots> keys_;
    std::array<std::int16_t, slots> codes_;
    std::array<std::int16_t, max_code> first_child_;
    std::array<std::int16_t, max_code> sibling_;
    std::array<std::uint8_t, max_code> suffix_;
};

// A child of `code` whose index may stand for pixel `at`, or -1.
int near_child(const Table& table, int code, std::size_t at, std::uint8_t index, const LossyLzw& lossy) {
    // GifEncoder's jobs pass labs() as the palette, which has no colour for the transparent entry,
    // so it is ruled out before the lookup.
    if (index == lossy.transparent) return -1;
    const Lab& own = lossy.wanted[at];
    // distance is squared, so the tolerance is added to its root and the sum squared again. A
    // mapped colour at 9 with tolerance 2 gives a limit of 5 and admits children up to 25.
    const double limit =
        std::sqrt(static_cast<double>(distance(own, lossy.palette[index]))) + lossy.tolerance;
    const double allowed = limit * limit;
    int best = -1;
    std::int32_t best_distance = 0;
    for (int child = table.first_child(code); child >= 0; child = table.sibling(child)) {
        const std::uint8_t other = table.suffix(child);
        if (other == lossy.transparent) continue;
        const std::int32_t d = distance(own, lossy.palette[other]);
        if (static_cast<double>(d) <= allowed && (best < 0 || d < best_distance)) {
            best = child;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace

// Starts at 2 even for two entries, as GIF has no smaller size; 5 entries need 3.
std::uint8_t minimum_code_size(std::size_t entries) {
    std::uint8_t bits = 2;
    while ((std::size_t{1} << bits) < entries) ++bits;
    return bits;
}

std::string lzw_encode(std::span<std::uint8_t> indices, std::uint8_t code_size, const LossyLzw* lossy) {
    std::string out;
    BitWriter bits(out);
    const int clear = 1 << code_size;
    const int end = clear + 1;
    auto table = std::make_unique<Table>(clear + 2);
    int width = code_size + 1;
    bits.put(clear, width);
    if (indices.empty()) {
        bits.put(end, width);
        bits.flush();
        return out;
    }
    const bool may_bend = lossy && lossy->tolerance > 0;
    int current = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint8_t index = indices[i];
        int next = table->find(current, index);
        if (next < 0 && may_bend) {
            next = near_child(*table, current, i, index, *lossy);
            if (next >= 0) indices[i] = table->suffix(next);
        }
        if (next >= 0) {
            current = next;
            continue;
        }
        bits.put(static_cast<std::uint32_t>(current), width);
        // No room for another string: the clear code tells the decoder to start over, and the
        // width returns to its first value.
        if (table->next() == max_code) {
            bits.put(clear, width);
            table->reset();
            width = code_size + 1;
        } else {
            table->add(current, index);
            // With code size 2 the width is 3 until code 8 is added and next reaches 9. lzw_decode
            // adds each string one code later, hence its test with == where this one has >.
            if (table->next() > (1 << width) && width < 12) ++width;
        }
        current = index;
    }
    bits.put(static_cast<std::uint32_t>(current), width);
    bits.put(end, width);
    bits.flush();
    return out;
}

std::basic_string<std::uint8_t> lzw_decode(std::string_view codes, std::uint8_t code_size) {
    std::basic_string<std::uint8_t> out;
    const int clear = 1 << code_size;
    const int end = clear + 1;
    std::vector<int> prefix(max_code, -1);
    std::vector<std::uint8_t> suffix(max_code), first(max_code);
    for (int i = 0; i < clear; ++i) {
        suffix[i] = static_cast<std::uint8_t>(i);
        first[i] = static_cast<std::uint8_t>(i);
    }
    int width = code_size + 1, next = clear + 2, previous = -1;
    std::uint64_t buffer = 0;
    int count = 0;
    std::size_t at = 0;
    std::basic_string<std::uint8_t> string;
    for (;;) {
        while (count < width && at < codes.size()) {
            buffer |= std::uint64_t{static_cast<std::uint8_t>(codes[at++])} << count;
            count += 8;
        }
        if (count < width) return {};
        const int code = static_cast<int>(buffer & ((1u << width) - 1));
        buffer >>= width;
        count -= width;
        if (code == end) return out;
        if (code == clear) {
            width = code_size + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code > next || (code == next && previous < 0) || (code >= clear && code < clear + 2)) return {};
        string.clear();
        // A code may name the entry not yet added: pixels 1, 1, 1 at code size 2 give codes 4, 1,
        // 6, 5, and 6 arrives while next is 6. Its string is the previous one plus that one's
        // first index, here 1, 1. The walk yields the last index first, hence the reversal.
        for (int c = code == next ? previous : code; c >= 0; c = prefix[c]) string.push_back(suffix[c]);
        std::reverse(string.begin(), string.end());
        if (code == next) string.push_back(first[previous]);
        out += string;
        // The first code after a clear has no string before it to extend, and a full table stays
        // as it is until the next clear.
        if (previous >= 0 && next < max_code) {
            prefix[next] = previous;
            suffix[next] = string[0];
            first[next] = first[previous];
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        previous = code;
    }
}

}  // namespace zafro::image
