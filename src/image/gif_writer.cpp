/*
 * Builds a GIF's header and its frames as byte strings, without touching a stream or keeping
 * state. The global and local tables are both sized through table_bits, so the size in the flags
 * agrees with the number of entries written. A caller puts gif_header first, then the gif_frame
 * strings in order, then gif_trailer.
 */
#include "image/gif_writer.hpp"

#include <algorithm>

namespace zafro::image {
namespace {

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::uint8_t table_bits(std::size_t count) {
    std::uint8_t bits = 1;
    while ((std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// Pads with zero pixels up to the power of two: 5 colours become 8 entries, 24 bytes.
void put_table(std::string& out, std::span<const Pixel> colors) {
    const std::size_t entries = table_entries(colors.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const Pixel p = i < colors.size() ? colors[i] : 0;
        out.push_back(static_cast<char>(red(p)));
        out.push_back(static_cast<char>(green(p)));
        out.push_back(static_cast<char>(blue(p)));
    }
}

}  // namespace

std::size_t table_entries(std::size_t count) {
    return std::size_t{1} << table_bits(std::max<std::size_t>(count, 2));
}

std::string gif_header(std::uint32_t width, std::uint32_t height, std::span<const Pixel> colors,
                       std::int32_t loop_count) {
    std::string out = "GIF89a";
    put16(out, width);
    put16(out, height);
    const std::uint8_t bits = table_bits(std::max<std::size_t>(colors.size(), 2));
    // The low three bits hold the table's bits less one: 5 colours need 3 bits, so the byte is
    // 0xF2.
    out.push_back(static_cast<char>(0x80 | 0x70 | (bits - 1)));  // global table, 8 bits of colour
    out.push_back(0);                                            // background: entry 0
    out.push_back(0);                                            // square pixels
    put_table(out, colors);
    if (loop_count >= 0) {
        out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
        put16(out, static_cast<std::uint32_t>(std::min(loop_count, 65535)));
        out.push_back(0);
    }
    return out;
}

std::string gif_frame(const GifFrameHeader& header, std::string_view codes) {
    std::string out = "\x21\xF9\x04";
    // Disposal starts at bit 2, and bit 0 says a transparent entry is given: keep makes 5, clear
    // 9. The delay must come right after this fourth byte, as delay_offset counts on it.
    out.push_back(static_cast<char>((static_cast<std::uint8_t>(header.disposal) << 2) | 1));
    put16(out, header.delay);
    out.push_back(static_cast<char>(header.transparent));
    out.push_back(0);
    out.push_back(0x2C);
    put16(out, header.rect.x);
    put16(out, header.rect.y);
    put16(out, header.rect.width);
    put16(out, header.rect.height);
    if (header.local_colors.empty()) {
        out.push_back(0);
    } else {
        out.push_back(
            static_cast<char>(0x80 | (table_bits(std::max<std::size_t>(header.local_colors.size(), 2)) - 1)));
        put_table(out, header.local_colors);
    }
    out.push_back(static_cast<char>(header.code_size));
    // 600 bytes of codes become blocks of 255, 255 and 90; the zero byte after the loop ends the
    // chain.
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t size = std::min<std::size_t>(255, codes.size() - at);
        out.push_back(static_cast<char>(size));
        out.append(codes.substr(at, size));
    }
    out.push_back(0);
    return out;
}

}  // namespace zafro::image
