#pragma once
// Reads the few facts the tests check straight from GIF and PNG bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zafro::test {

struct ImageFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 0;
    // GIF: the NETSCAPE2.0 loop count; APNG: acTL num_plays. Absent when the file has none.
    std::optional<std::uint32_t> loops;
    int png_colour_type = -1;
    std::uint32_t png_frame_controls = 0;  // fcTL chunks, one per APNG frame
};

inline std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
inline std::uint32_t be32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

// nullopt when the bytes are not a complete, well-formed GIF.
inline std::optional<ImageFacts> read_gif(std::string_view b) {
    if (b.size() < 13 || (b.substr(0, 6) != "GIF89a" && b.substr(0, 6) != "GIF87a")) return std::nullopt;
    ImageFacts facts;
    facts.width = le16(b, 6);
    facts.height = le16(b, 8);
    std::size_t at = 13;
    const auto flags = static_cast<unsigned char>(b[10]);
    if (flags & 0x80) at += 3u << ((flags & 7) + 1);
    auto skip_sub_blocks = [&]() -> bool {
        while (at < b.size()) {
            const auto size = static_cast<unsigned char>(b[at++]);
            if (size == 0) return true;
            at += size;
        }
        return false;
    };
    while (at < b.size()) {
        const auto kind = static_cast<unsigned char>(b[at++]);
        if (kind == 0x3B) return facts;
        if (kind == 0x21) {
            if (at >= b.size()) return std::nullopt;
            const auto label = static_cast<unsigned char>(b[at++]);
            if (label == 0xFF && at + 12 <= b.size() && b[at] == 11 &&
                b.substr(at + 1, 11) == "NETSCAPE2.0") {
                if (at + 17 > b.size()) return std::nullopt;
                facts.loops = le16(b, at + 14);
            }
            if (!skip_sub_blocks()) return std::nullopt;
        } else if (kind == 0x2C) {
            if (at + 9 > b.size()) return std::nullopt;
            const auto local = static_cast<unsigned char>(b[at + 8]);
            at += 9;
            if (local & 0x80) at += 3u << ((local & 7) + 1);
            ++at;  // LZW minimum code size
            if (!skip_sub_blocks()) return std::nullopt;
            ++facts.frames;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;  // no trailer
}

// nullopt when the bytes are not a PNG ending with IEND. A PNG without acTL counts as one frame.
inline std::optional<ImageFacts> read_png(std::string_view b) {
    if (b.size() < 33 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    ImageFacts facts;
    std::size_t at = 8;
    bool animated = false;
    while (at + 12 <= b.size()) {
        const std::uint32_t length = be32(b, at);
        const std::string_view type = b.substr(at + 4, 4);
        if (at + 12 + length > b.size()) return std::nullopt;
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            facts.width = be32(b, data);
            facts.height = be32(b, data + 4);
            facts.png_colour_type = static_cast<unsigned char>(b[data + 9]);
        } else if (type == "acTL") {
            animated = true;
            facts.frames = be32(b, data);
            facts.loops = be32(b, data + 4);
        } else if (type == "fcTL") {
            ++facts.png_frame_controls;
        } else if (type == "IEND") {
            if (!animated) facts.frames = 1;
            return facts;
        }
        at += 12 + length;
    }
    return std::nullopt;
}

}  // namespace zafro::test
