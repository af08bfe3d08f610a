/*
 * Walks a GIF or PNG file from its first byte to its last and tells whether its structure is
 * whole, counting its frames without decoding pixels. A reader pulls bytes from the source through
 * one buffer, and the format's check steps over blocks or chunks with it. Any shortfall goes
 * through ended(), which separates a failed read from a file that stops early. Bytes after the end
 * marker are a fault too, so on success the byte count is the size of the whole source.
 */
#include "image/animation_check.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace zafro::image {
namespace {

// Sequential reads over the source through one buffer; any shortfall is the file's end.
class Reader {
  public:
    // Keeps a reference to the source, which must outlive the reader.
    explicit Reader(const ByteSource& source) : source_(source), buffer_(64 * 1024) {}

    // Fills `into` whole; false at the end of the file (then `failed()` tells a read error).
    bool read(char* into, std::size_t count) {
        // A request may span several refills; when it fails, the start of `into` may already be
        // overwritten.
        while (count > 0) {
            if (!fill()) return false;
            const std::size_t take = std::min(count, end_ - at_);
            std::memcpy(into, buffer_.data() + at_, take);
            at_ += take;
            consumed_ += take;
            into += take;
            count -= take;
        }
        return true;
    }
    bool skip(std::uint64_t count, std::uint32_t* crc = nullptr);
    std::optional<std::uint8_t> byte() {
        char c = 0;
        if (!read(&c, 1)) return std::nullopt;
        return static_cast<std::uint8_t>(c);
    }
    // True when nothing follows (a failed read is not an end).
    bool at_end() { return !fill() && !failed_; }
    bool failed() const { return failed_; }
    std::uint64_t consumed() const { return consumed_; }

    // Lends the unread part of the buffer without copying. The pointer holds until the next
    // refill, and advance() must not be given more than `count`.
    const char* peek_span(std::size_t& count) {
        if (!fill()) {
            count = 0;
            return nullptr;
        }
        count = end_ - at_;
        return buffer_.data() + at_;
    }
    void advance(std::size_t count) {
        at_ += count;
        consumed_ += count;
    }

  private:
    // Refills only once the buffer is used up, since a refill overwrites it. The first empty or
    // failed read is remembered, and the source is not asked again.
    bool fill() {
        if (at_ < end_) return true;
        if (done_) return false;
        const std::ptrdiff_t got = source_(std::span<char>(buffer_.data(), buffer_.size()));
        if (got <= 0) {
            done_ = true;
            failed_ = got < 0;
            return false;
        }
        at_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }

    const ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;
    std::uint64_t consumed_ = 0;
    bool done_ = false, failed_ = false;
};

// Built once, on first use. Entry n is the CRC step for byte n: 128 shifts down to 1 in seven
// rounds, and the eighth makes it 0xEDB88320.
const std::array<std::uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// PNG's CRC, running: start with 0xFFFFFFFF, finish by inverting.
std::uint32_t crc_update(std::uint32_t crc, const char* data, std::size_t count) {
    const auto& table = crc_table();
    for (std::size_t i = 0; i < count; ++i)
        crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Passes over `count` bytes, feeding them to `crc` when one is given. Skipping 100000 bytes with
// full 65536-byte refills takes 65536, then 34464. A count of 0 succeeds even at the end of the
// file.
bool Reader::skip(std::uint64_t count, std::uint32_t* crc) {
    while (count > 0) {
        std::size_t available = 0;
        const char* data = peek_span(available);
        if (data == nullptr) return false;
        // Compared in 64 bits, so a large count is not cut short first; the result never exceeds
        // what the buffer holds.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
        if (crc) *crc = crc_update(*crc, data, take);
        advance(take);
        count -= take;
    }
    return true;
}

using Result = std::expected<AnimationFacts, AnimationFault>;

Result ended(const Reader& reader) {
    return std::unexpected(reader.failed() ? AnimationFault::unreadable : AnimationFault::truncated);
}

// Data sub-blocks: a size byte and that many bytes, until a size of 0.
bool skip_sub_blocks(Reader& reader) {
    for (;;) {
        const auto size = reader.byte();
        if (!size) return false;
        if (*size == 0) return true;
        if (!reader.skip(*size)) return false;
    }
}

// The top bit says a table is present and the low three bits give its size, three bytes a colour:
// 0xF7 gives 3 << 8 = 768 bytes for 256 colours, 0x80 gives 6 bytes for two, and 0x70 gives none.
std::uint64_t colour_table_bytes(std::uint8_t packed) {
    return (packed & 0x80) ? 3ull << ((packed & 0x07) + 1) : 0;
}

Result check_gif(Reader& reader) {
    // Six bytes of signature and seven of screen description; the byte at 10 describes the global
    // colour table.
    char header[13];
    if (!reader.read(header, sizeof header)) return ended(reader);
    if (std::memcmp(header, "GIF87a", 6) != 0 && std::memcmp(header, "GIF89a", 6) != 0)
        return std::unexpected(AnimationFault::malformed);
    if (!reader.skip(colour_table_bytes(static_cast<std::uint8_t>(header[10])))) return ended(reader);
    AnimationFacts facts;
    for (;;) {
        const auto introducer = reader.byte();
        if (!introducer) return ended(reader);
        if (*introducer == 0x3B) break;
        if (*introducer == 0x21) {
            // An extension is a label byte and then sub-blocks, so unknown labels are passed over
            // the same way.
            if (!reader.byte() || !skip_sub_blocks(reader)) return ended(reader);
        } else if (*introducer == 0x2C) {
            // Position and size take eight bytes; the ninth describes the image's own colour
            // table, which comes before the compressed data.
            char descriptor[9];
            if (!reader.read(descriptor, sizeof descriptor)) return ended(reader);
            if (!reader.skip(colour_table_bytes(static_cast<std::uint8_t>(descriptor[8]))))
                return ended(reader);
            const auto code_size = reader.byte();
            if (!code_size) return ended(reader);
            if (*code_size < 2 || *code_size > 11) return std::unexpected(AnimationFault::malformed);
            if (!skip_sub_blocks(reader)) return ended(reader);
            // Counted only once the image's data has reached its closing zero size, so an image
            // cut short is not a frame.
            ++facts.frames;
        } else {
            // A run of zeros here is what a disk that kept the size but lost the bytes leaves.
            return std::unexpected(AnimationFault::malformed);
        }
    }
    // A failed read also makes at_end() false, so it must be told apart from real extra bytes.
    if (!reader.at_end()) {
        if (reader.failed()) return std::unexpected(AnimationFault::unreadable);
        return std::unexpected(AnimationFault::trailing);
    }
    if (facts.frames == 0) return std::unexpected(AnimationFault::malformed);
    facts.bytes = reader.consumed();
    return facts;
}

// Each byte goes through uint8_t first: where char is signed, 0xFF would otherwise widen to
// 0xFFFFFFFF and spoil the bytes above it. The bytes 00 00 01 2C give 300.
std::uint32_t big_endian(const char* bytes) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3]));
}

Result check_png(Reader& reader) {
    constexpr char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    char head[8];
    if (!reader.read(head, sizeof head)) return ended(reader);
    if (std::memcmp(head, signature, sizeof signature) != 0)
        return std::unexpected(AnimationFault::malformed);
    std::optional<std::uint32_t> announced;
    std::uint64_t controls = 0;
    bool first = true;
    for (;;) {
        char chunk[8];
        if (!reader.read(chunk, sizeof chunk)) return ended(reader);
        const std::uint32_t length = big_endian(chunk);
        // PNG limits a chunk's length to 2^31 - 1.
        if (length > 0x7FFFFFFFu) return std::unexpected(AnimationFault::malformed);
        const std::string_view type(chunk + 4, 4);
        for (char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return std::unexpected(AnimationFault::malformed);
        if (first && type != "IHDR") return std::unexpected(AnimationFault::malformed);
        first = false;
        // The CRC covers the type and the data but not the length.
        std::uint32_t crc = crc_update(0xFFFFFFFFu, chunk + 4, 4);
        if (type == "acTL") {
            // A second acTL is refused, so the announced count cannot change midway.
            if (length != 8 || announced) return std::unexpected(AnimationFault::malformed);
            char data[8];
            if (!reader.read(data, sizeof data)) return ended(reader);
            crc = crc_update(crc, data, sizeof data);
            // The first four bytes are the frame count; the other four, the number of plays,
            // matter only to the CRC.
            announced = big_endian(data);
        } else {
            if (!reader.skip(length, &crc)) return ended(reader);
        }
        char stored[4];
        if (!reader.read(stored, sizeof stored)) return ended(reader);
        if (big_endian(stored) != (crc ^ 0xFFFFFFFFu)) return std::unexpected(AnimationFault::malformed);
        // Reached only after the CRC matched, so a damaged fcTL is not counted.
        if (type == "fcTL") ++controls;
        if (type == "IEND") break;
    }
    if (!reader.at_end()) {
        if (reader.failed()) return std::unexpected(AnimationFault::unreadable);
        return std::unexpected(AnimationFault::trailing);
    }
    // An acTL announcing 10 frames with only 9 fcTL chunks is a frame_count fault.
    if (announced && *announced != controls) return std::unexpected(AnimationFault::frame_count);
    AnimationFacts facts;
    // Without an acTL the file is a still image and counts as one frame, whatever fcTL chunks it
    // holds.
    facts.frames = announced ? controls : 1;
    facts.bytes = reader.consumed();
    return facts;
}

}  // namespace

Result check_animation(AnimationFormat format, const ByteSource& source) {
    Reader reader(source);
    return format == AnimationFormat::gif ? check_gif(reader) : check_png(reader);
}

Result check_animation(AnimationFormat format, std::string_view bytes) {
    // Each call copies out the next piece and shortens `bytes` itself; once that is empty the
    // source returns 0, which the reader takes as the end.
    const ByteSource source = [&bytes](std::span<char> into) -> std::ptrdiff_t {
        const std::size_t take = std::min(into.size(), bytes.size());
        std::memcpy(into.data(), bytes.data(), take);
        bytes.remove_prefix(take);
        return static_cast<std::ptrdiff_t>(take);
    };
    return check_animation(format, source);
}

// Takes the type and data joined, without the length: "IEND" alone gives 0xAE426082.
std::uint32_t png_crc(std::string_view type_and_data) {
    return crc_update(0xFFFFFFFFu, type_and_data.data(), type_and_data.size()) ^ 0xFFFFFFFFu;
}

}  // namespace zafro::image
