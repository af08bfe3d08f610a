#include "image/gif_join.hpp"

namespace zafro::image {
namespace {

constexpr std::string_view not_whole = "GIF incomplet ou illisible";

std::size_t colour_table_size(unsigned char flags) {
    return (flags & 0x80) ? 3u * (2u << (flags & 0x07)) : 0u;
}

// Skips a chain of data sub-blocks from `at`; npos when it runs past the end.
std::size_t skip_sub_blocks(std::string_view bytes, std::size_t at) {
    while (at < bytes.size()) {
        const auto length = static_cast<unsigned char>(bytes[at]);
        ++at;
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

}  // namespace

std::expected<GifLayout, std::string> read_gif_layout(std::string_view bytes) {
    const auto refuse = [] { return std::unexpected(std::string(not_whole)); };
    if (bytes.size() < 14 || (bytes.substr(0, 6) != "GIF89a" && bytes.substr(0, 6) != "GIF87a"))
        return refuse();
    GifLayout layout;
    layout.screen_size = 13 + colour_table_size(static_cast<unsigned char>(bytes[10]));
    std::size_t at = layout.screen_size;
    while (at < bytes.size()) {
        const auto introducer = static_cast<unsigned char>(bytes[at]);
        if (introducer == 0x3B) {
            // The trailer ends the file: anything after it is not ours to copy.
            if (at + 1 != bytes.size()) return refuse();
            return layout;
        }
        std::size_t end = std::string_view::npos;
        GifBlock block{GifBlock::Kind::extension, 0, at, 0};
        if (introducer == 0x21 && at + 1 < bytes.size()) {
            block.label = static_cast<unsigned char>(bytes[at + 1]);
            end = skip_sub_blocks(bytes, at + 2);
        } else if (introducer == 0x2C && at + 10 < bytes.size()) {
            block.kind = GifBlock::Kind::image;
            const std::size_t data = at + 10 + colour_table_size(static_cast<unsigned char>(bytes[at + 9]));
            // One byte of minimum code size, then the compressed sub-blocks.
            if (data < bytes.size()) end = skip_sub_blocks(bytes, data + 1);
        }
        if (end == std::string_view::npos) return refuse();
        block.size = end - at;
        layout.blocks.push_back(block);
        at = end;
    }
    return refuse();
}

std::expected<void, std::string> GifJoiner::add(std::string_view file) {
    auto layout = read_gif_layout(file);
    if (!layout) return std::unexpected(layout.error());
    const auto screen = file.substr(0, layout->screen_size);
    if (!started_) {
        screen_ = screen;
        out_.write(screen.data(), static_cast<std::streamsize>(screen.size()));
    } else if (screen != screen_) {
        return std::unexpected(std::string("les morceaux du GIF n'ont pas la même palette"));
    }
    // A later file's blocks up to its first image are the frame before it and the loop block.
    bool repeated = started_;
    bool own_frame = false;
    for (const auto& block : layout->blocks) {
        const bool image = block.kind == GifBlock::Kind::image;
        if (repeated) {
            if (image) repeated = false;
            continue;
        }
        // Only the first file's loop block counts; a later one would restart the count mid-animation.
        if (started_ && !image && block.label == 0xFF) continue;
        own_frame = own_frame || image;
        out_.write(file.data() + block.offset, static_cast<std::streamsize>(block.size));
    }
    if (started_ && !own_frame) return std::unexpected(std::string("morceau du GIF sans image"));
    started_ = true;
    if (!out_) return std::unexpected(std::string("écriture du GIF impossible"));
    return {};
}

std::expected<void, std::string> GifJoiner::finish() {
    if (!started_) return std::unexpected(std::string(not_whole));
    out_.put(static_cast<char>(0x3B));
    out_.flush();
    if (!out_) return std::unexpected(std::string("écriture du GIF impossible"));
    return {};
}

}  // namespace zafro::image
