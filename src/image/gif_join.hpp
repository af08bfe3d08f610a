#pragma once
// Joins GIF files that FFmpeg wrote for consecutive stretches of one animation, all mapped onto the same
// palette, into one file: the first file's header, screen, palette and loop block, then every file's
// frames in order, one trailer. Each later file starts with the last frame of the one before it, so that
// its own first frame is encoded against that frame as in one run; that repeated frame is dropped. The
// frames are copied byte for byte.

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::image {

struct GifBlock {
    enum class Kind { extension, image };
    Kind kind;
    unsigned char label;  // the extension's label (0xF9 frame control, 0xFF application); 0 for an image
    std::size_t offset;
    std::size_t size;
};

// The parts of one whole GIF file: `screen_size` bytes of header, logical screen and global palette, the
// blocks after them, and the trailer last. Errors: a French sentence naming what is wrong.
struct GifLayout {
    std::size_t screen_size = 0;
    std::vector<GifBlock> blocks;
};
std::expected<GifLayout, std::string> read_gif_layout(std::string_view bytes);

class GifJoiner {
  public:
    explicit GifJoiner(std::ostream& out) : out_(out) {}
    // Appends one file's frames; the first file also gives the header, screen, palette and loop block.
    // Errors: a file that is not a whole GIF, whose screen or palette differs from the first's, or a later
    // file with no frame of its own.
    std::expected<void, std::string> add(std::string_view file);
    // Writes the trailer. Errors: nothing was added, or the stream failed.
    std::expected<void, std::string> finish();

  private:
    std::ostream& out_;
    std::string screen_;
    bool started_ = false;
};

}  // namespace zafro::image
