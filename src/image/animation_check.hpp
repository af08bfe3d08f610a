#pragma once
// Whether a finished GIF or APNG is whole, read from its bytes alone: FFmpeg ends with 0 even when a full
// disk cut its writes short, so a file is walked block by block before it may replace anything.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

namespace zafro::image {

enum class AnimationFormat { gif, apng };

// Hands the next bytes of the file into `into`: their count, 0 at the end, or -1 when reading failed.
using ByteSource = std::function<std::ptrdiff_t(std::span<char> into)>;

enum class AnimationFault {
    unreadable,   // the source failed
    truncated,    // the file ends inside a block, or before its last one
    malformed,    // a block that the format does not allow
    trailing,     // bytes after the last block
    frame_count,  // APNG: acTL announces another number of frames than the fcTL chunks hold
};

struct AnimationFacts {
    std::uint64_t frames = 0;  // GIF: image descriptors; APNG: fcTL chunks (a still PNG: 1)
    std::uint64_t bytes = 0;
};

// GIF: the header, a well-formed block walk, and the trailer 0x3B as the very last byte.
// APNG: the PNG signature, every chunk whole with its CRC, IEND last, acTL's frame count equal to fcTL's.
std::expected<AnimationFacts, AnimationFault> check_animation(AnimationFormat format,
                                                              const ByteSource& source);

// The same over bytes in memory.
std::expected<AnimationFacts, AnimationFault> check_animation(AnimationFormat format, std::string_view bytes);

// PNG's CRC of a chunk's type and data.
std::uint32_t png_crc(std::string_view type_and_data);

}  // namespace zafro::image
