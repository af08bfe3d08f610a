#include "image/apng_join.hpp"

#include <optional>
#include <vector>

#include "image/animation_check.hpp"

namespace zafro::image {
namespace {

constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view not_whole = "APNG incomplet ou illisible";

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

std::string big_endian_bytes(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

struct Chunk {
    std::string_view type;
    std::string_view data;
};

// Every chunk up to and with IEND; nullopt when the file is not a whole animated PNG.
std::optional<std::vector<Chunk>> read_chunks(std::string_view file) {
    if (!check_animation(AnimationFormat::apng, file) || !file.starts_with(signature)) return std::nullopt;
    std::vector<Chunk> chunks;
    for (std::size_t at = signature.size(); at + 12 <= file.size();) {
        const std::uint32_t length = big_endian(file, at);
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + std::size_t{length};
        if (chunks.back().type == "IEND") return chunks;
    }
    return std::nullopt;
}

}  // namespace

bool ApngJoiner::hand_over(unsigned char dispose) {
    constexpr unsigned char none = 0, background = 1;
    const auto covered = [&] {
        return control_.substr(4, 8) == header_.substr(0, 8) && big_endian(control_, 12) == 0 &&
               big_endian(control_, 16) == 0;
    };
    // Kept as it is, the canvas is the repeated frame, as FFmpeg left it; cleared, the frame before
    // clears the same canvas only if it covers all of it.
    if (control_.size() != 26 || (dispose != none && (dispose != background || !covered()))) return false;
    if (static_cast<unsigned char>(control_[24]) == dispose) return true;
    control_[24] = static_cast<char>(dispose);
    out_.flush();
    const std::streampos end = out_.tellp();
    out_.seekp(control_at_);
    write_chunk("fcTL", control_);
    out_.seekp(end);
    return true;
}

void ApngJoiner::write_chunk(std::string_view type, std::string_view data) {
    std::string body(type);
    body += data;
    out_ << big_endian_bytes(static_cast<std::uint32_t>(data.size())) << body
         << big_endian_bytes(png_crc(body));
}

// One frame control of the file `add` walks: renumbered and written, or left out with the repeated frame.
std::expected<void, std::string> ApngJoiner::add_control(std::string_view data, std::string_view header,
                                                         bool overlap, Walk& walk) {
    if (!walk.animated || data.size() != 26) return std::unexpected(std::string(not_whole));
    std::string control(data);
    if (walk.first_frame) {
        // The whole canvas, as FFmpeg writes every file's first frame: it must replace what the frame
        // before left, whatever that frame's disposal.
        if (data.substr(4, 8) != header.substr(0, 8) || big_endian(data, 12) != 0 ||
            big_endian(data, 16) != 0)
            return std::unexpected(std::string("morceau de l'APNG dont la première image est partielle"));
        walk.first_frame = false;
        if (overlap) {
            // The repeated frame goes; how FFmpeg disposed of it is what the next frame was drawn on.
            if (!hand_over(static_cast<unsigned char>(control[24])))
                return std::unexpected(std::string(overlap_unjoinable_text));
            walk.skipping = true;
            return {};
        }
        if (started_) control[25] = 0;  // APNG_BLEND_OP_SOURCE
    }
    walk.skipping = false;
    control.replace(0, 4, big_endian_bytes(sequence_++));
    out_.flush();
    control_at_ = out_.tellp();
    control_ = control;
    write_chunk("fcTL", control);
    ++frames_;
    walk.own_frame = true;
    return {};
}

std::expected<void, std::string> ApngJoiner::add(std::string_view file, bool overlap) {
    const auto chunks = read_chunks(file);
    if (!chunks || chunks->front().type != "IHDR" || chunks->front().data.size() != 13)
        return std::unexpected(std::string(not_whole));
    if (overlap && !started_) return std::unexpected(std::string(not_whole));
    const std::string_view header = chunks->front().data;
    if (!started_) {
        header_ = header;
        out_ << signature;
    } else if (header != header_) {
        return std::unexpected(
            std::string("les morceaux de l'APNG n'ont pas la même taille ni le même type"));
    }
    Walk walk;
    for (const auto& chunk : *chunks) {
        if (chunk.type == "IEND") break;
        if (chunk.type == "acTL") {
            walk.animated = true;
            walk.announced = big_endian(chunk.data, 0);
            if (!started_) {
                animation_ = chunk.data;
                out_.flush();
                animation_at_ = out_.tellp() + std::streamoff{8};
                write_chunk(chunk.type, chunk.data);
            }
            continue;
        }
        if (chunk.type == "fcTL") {
            if (auto added = add_control(chunk.data, header, overlap, walk); !added) return added;
            continue;
        }
        if (chunk.type == "IDAT" || chunk.type == "fdAT") {
            // The default image belongs to the animation only when a frame control comes before it.
            if (walk.first_frame) return std::unexpected(std::string(not_whole));
            if (walk.skipping) continue;
            if (!started_ && chunk.type == "IDAT") {
                write_chunk(chunk.type, chunk.data);
                continue;
            }
            const std::string_view data = chunk.type == "IDAT" ? chunk.data : chunk.data.substr(4);
            write_chunk("fdAT", big_endian_bytes(sequence_++) + std::string(data));
            continue;
        }
        if (chunk.type == "PLTE" || chunk.type == "tRNS") {
            walk.palette += chunk.type;
            walk.palette += chunk.data;
        }
        // Chunks before the frames come from the first file alone.
        if (!started_ && !walk.own_frame) write_chunk(chunk.type, chunk.data);
    }
    if (!walk.animated || !walk.own_frame)
        return std::unexpected(std::string("morceau de l'APNG sans animation"));
    if (walk.announced == 0) return std::unexpected(std::string(not_whole));
    if (!started_) {
        palette_ = walk.palette;
    } else if (walk.palette != palette_) {
        return std::unexpected(std::string("les morceaux de l'APNG n'ont pas la même palette"));
    }
    started_ = true;
    if (!out_) return std::unexpected(std::string("écriture de l'APNG impossible"));
    return {};
}

std::expected<void, std::string> ApngJoiner::finish() {
    if (!started_) return std::unexpected(std::string(not_whole));
    write_chunk("IEND", "");
    // acTL counts every file's frames; its play count stays the first file's.
    std::string animation = animation_;
    animation.replace(0, 4, big_endian_bytes(frames_));
    const std::streampos end = out_.tellp();
    out_.seekp(animation_at_);
    out_ << animation << big_endian_bytes(png_crc("acTL" + animation));
    out_.seekp(end);
    out_.flush();
    if (!out_) return std::unexpected(std::string("écriture de l'APNG impossible"));
    return {};
}

}  // namespace zafro::image
