/*
 * Walks a NUT file from its signature to its end and records where each frame's data lies.
 * read_nut_frames() drives a Reader over the file and looks at the next byte: an 'N' opens a
 * packet with a start code, anything else is a frame code. The main header fills the table of 256
 * frame codes, the stream header gives the picture size, and both must come before the first
 * frame, whose header is decoded through that table. The helpers throw Unreadable, which becomes
 * the single error text at the end.
 */
#include "image/nut_frames.hpp"

#include <array>
#include <fstream>

namespace zafro::image {
namespace {

// The two letters fill the top 16 bits above a 48-bit code: for 'M' they are 0x4E4D, giving
// 0x4E4D7A561F5F04AD, the value be64() yields when the file's eight bytes are read in order.
constexpr std::uint64_t startcode(char letter, std::uint64_t code) {
    return code + ((static_cast<std::uint64_t>('N') << 8 | static_cast<unsigned char>(letter)) << 48);
}
constexpr std::uint64_t main_startcode = startcode('M', 0x7A561F5F04ADULL);
constexpr std::uint64_t stream_startcode = startcode('S', 0x11405BF2F9DBULL);

constexpr std::string_view id_string{"nut/multimedia container\0", 25};

// The frame header flags a frame code may carry.
enum : std::uint64_t {
    flag_coded_pts = 8,
    flag_stream_id = 16,
    flag_size_msb = 32,
    flag_checksum = 64,
    flag_reserved = 128,
    flag_sm_data = 256,
    flag_header_idx = 1024,
    flag_match_time = 2048,
    flag_coded = 4096,
    flag_invalid = 8192,
};

struct FrameCode {
    std::uint64_t flags = flag_invalid;
    std::uint64_t size_mul = 1;
    std::uint64_t size_lsb = 0;
    std::uint64_t reserved_count = 0;
    std::uint64_t header_idx = 0;
};

struct Unreadable {};

class Reader {
  public:
    explicit Reader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
    bool open() const { return static_cast<bool>(in_); }

    // False at the end of the file.
    bool peek_byte(std::uint8_t& byte) {
        const auto c = in_.peek();
        if (c == std::char_traits<char>::eof()) return false;
        byte = static_cast<std::uint8_t>(c);
        return true;
    }
    std::uint8_t byte() {
        const auto c = in_.get();
        if (c == std::char_traits<char>::eof()) throw Unreadable{};
        return static_cast<std::uint8_t>(c);
    }
    // Seven bits per byte, highest first, with the top bit set on all but the last: 0x81 0x00
    // reads as 1 << 7 | 0 = 128. The tenth byte is the limit, so damaged data cannot keep the loop
    // going.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int count = 0; count < 10; ++count) {
            const std::uint8_t c = byte();
            value = value << 7 | (c & 127u);
            if (!(c & 128u)) return value;
        }
        throw Unreadable{};
    }
    // Odd and even codes alternate in sign: 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2.
    std::int64_t signed_varint() {
        const std::uint64_t v = varint() + 1;
        return v & 1 ? -static_cast<std::int64_t>(v >> 1) : static_cast<std::int64_t>(v >> 1);
    }
    std::uint64_t be64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    std::uint64_t tell() { return static_cast<std::uint64_t>(in_.tellg()); }
    void seek(std::uint64_t offset) {
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_) throw Unreadable{};
    }
    void skip(std::uint64_t count) { seek(tell() + count); }

  private:
    std::ifstream in_;
};

// A packet after its start code: its length, then (past 4096 bytes) a header checksum. Returns where it
// ends, its own checksum included.
std::uint64_t packet_end(Reader& in) {
    const std::uint64_t length = in.varint();
    if (length > 4096) in.skip(4);
    return in.tell() + length;
}

void read_main_header(Reader& in, std::array<FrameCode, 256>& codes, std::uint64_t& header_count) {
    const std::uint64_t end = packet_end(in);
    const std::uint64_t version = in.varint();
    if (version < 2 || version > 4) throw Unreadable{};
    if (version > 3) (void)in.varint();
    if (in.varint() != 1) throw Unreadable{};  // streams: the chunks hold the video alone
    (void)in.varint();                         // max distance
    const std::uint64_t time_bases = in.varint();
    if (time_bases == 0 || time_bases > 1024) throw Unreadable{};
    for (std::uint64_t i = 0; i < time_bases; ++i) (void)in.varint(), (void)in.varint();
    // These two carry over from one group of codes to the next when a group leaves the field out;
    // the other fields go back to their defaults.
    std::uint64_t mul = 1;
    std::uint64_t header_idx = 0;
    for (unsigned i = 0; i < 256;) {
        const std::uint64_t flags = in.varint();
        std::uint64_t fields = in.varint();
        if (fields > 0) (void)in.signed_varint();  // pts delta
        if (fields > 1) mul = in.varint();
        if (fields > 2 && in.varint() != 0) throw Unreadable{};  // stream id
        const std::uint64_t size = fields > 3 ? in.varint() : 0;
        const std::uint64_t reserved = fields > 4 ? in.varint() : 0;
        // A group without a count covers the sizes from `size` up to mul - 1. When size is not
        // below mul, the difference is zero or wraps to a huge number, and the check below refuses
        // both.
        const std::uint64_t count = fields > 5 ? in.varint() : mul - size;
        if (fields > 6) (void)in.signed_varint();
        if (fields > 7) header_idx = in.varint();
        for (; fields > 8; --fields) (void)in.varint();
        if (count == 0 || count > 256u - i - (i <= 'N' ? 1u : 0u) || mul > 65535) throw Unreadable{};
        for (std::uint64_t j = 0; j < count; ++j, ++i) {
            // 'N' starts every start code and is never a frame.
            if (i == 'N') {
                // Takes back the loop's step for j, so skipping 'N' uses up no size: with mul 4
                // and size 0, a group starting at 'M' gives sizes 0, 1, 2, 3 to 'M', 'O', 'P',
                // 'Q'.
                --j;
                continue;
            }
            codes[i] = FrameCode{flags, mul, size + j, reserved, header_idx};
        }
    }
    codes['N'].flags = flag_invalid;
    // Index 0 stands for no elided header, so the count starts at one; a count of zero tells the
    // caller that no main header has come yet. The 4 below is the packet's own checksum.
    header_count = 1;
    // Elision headers: a frame using one starts with bytes the file leaves out; raw frames never do.
    if (end > in.tell() + 4) header_count = in.varint() + 1;
    in.seek(end);
}

void read_stream_header(Reader& in, NutFrames& frames) {
    const std::uint64_t end = packet_end(in);
    if (in.varint() != 0) throw Unreadable{};  // stream id
    if (in.varint() != 0) throw Unreadable{};  // class: video
    in.skip(in.varint());                      // fourcc
    (void)in.varint();                         // time base
    (void)in.varint();                         // msb pts shift
    (void)in.varint();                         // max pts distance
    (void)in.varint();                         // decode delay
    (void)in.varint();                         // stream flags
    in.skip(in.varint());                      // codec data
    const std::uint64_t width = in.varint();
    const std::uint64_t height = in.varint();
    if (width == 0 || height == 0 || width > 65535 || height > 65535) throw Unreadable{};
    frames.width = static_cast<std::uint32_t>(width);
    frames.height = static_cast<std::uint32_t>(height);
    in.seek(end);
}

}  // namespace

std::expected<NutFrames, std::string> read_nut_frames(const std::filesystem::path& path) {
    Reader in(path);
    std::error_code error;
    const std::uint64_t file_size = std::filesystem::file_size(path, error);
    if (!in.open() || error) return std::unexpected(std::string(unreadable_frames_text));
    NutFrames frames;
    try {
        for (const char c : id_string)
            if (in.byte() != static_cast<std::uint8_t>(c)) throw Unreadable{};
        std::array<FrameCode, 256> codes{};
        std::uint64_t header_count = 0;
        bool stream = false;
        std::uint8_t next = 0;
        while (in.peek_byte(next)) {
            if (next == 'N') {
                const std::uint64_t code = in.be64();
                if (code == main_startcode) {
                    read_main_header(in, codes, header_count);
                } else if (code == stream_startcode) {
                    if (header_count == 0 || stream) throw Unreadable{};
                    read_stream_header(in, frames);
                    stream = true;
                } else {
                    // Syncpoints, the index and the information packets say nothing of the pixels.
                    in.seek(packet_end(in));
                }
                continue;
            }
            if (!stream) throw Unreadable{};
            const FrameCode& frame_code = codes[in.byte()];
            std::uint64_t flags = frame_code.flags;
            if (flags & flag_invalid) throw Unreadable{};
            // Toggles rather than replaces: the coded bits can also switch off a flag set in the
            // table. The fields after it are optional but come in this fixed order, so each
            // present one must be read to reach the next.
            if (flags & flag_coded) flags ^= in.varint();
            if ((flags & flag_stream_id) && in.varint() != 0) throw Unreadable{};
            if (flags & flag_coded_pts) (void)in.varint();
            // The table holds the low part and the frame may add the rest: size_lsb 2, size_mul 4
            // and a coded 2 give 2 + 4 × 2 = 10 bytes.
            std::uint64_t size = frame_code.size_lsb;
            if (flags & flag_size_msb) size += frame_code.size_mul * in.varint();
            if (flags & flag_match_time) (void)in.signed_varint();
            std::uint64_t header_idx = frame_code.header_idx;
            if (flags & flag_header_idx) header_idx = in.varint();
            std::uint64_t reserved = frame_code.reserved_count;
            if (flags & flag_reserved) reserved = in.varint();
            for (std::uint64_t i = 0; i < reserved; ++i) (void)in.varint();
            if (header_idx >= header_count) throw Unreadable{};
            // Side data or an elided header would change what the bytes hold: raw chunks have neither.
            if ((flags & flag_sm_data) || (size <= 4096 && header_idx != 0)) throw Unreadable{};
            if (flags & flag_checksum) in.skip(4);
            // A file cut short in a frame.
            if (in.tell() > file_size || size > file_size - in.tell()) throw Unreadable{};
            // By now the whole frame header has been read, so the position is that of the data.
            // The check above subtracts instead of adding, so a huge size cannot wrap round and
            // pass.
            frames.frames.push_back({in.tell(), size});
            in.skip(size);
        }
        // Headers without frames are accepted and give an empty list.
        if (!stream) throw Unreadable{};
    } catch (const Unreadable&) {
        return std::unexpected(std::string(unreadable_frames_text));
    }
    return frames;
}

}  // namespace zafro::image
