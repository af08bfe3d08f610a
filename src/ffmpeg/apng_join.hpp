#pragma once
// Joins APNG files that FFmpeg wrote for consecutive stretches of one animation into one file: the first
// file's signature, header and the chunks before its frames (palette, transparency, loop count), then every
// file's frames in order with their sequence numbers counted across the files, one IEND. A later file's
// first frame is its default image (IDAT): it becomes frame data (fdAT) and, being the whole canvas,
// replaces the canvas outright, so what the frame before left behind never shows through.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace zafro::ffmpeg {

class ApngJoiner {
  public:
    // `out` must be seekable: the frame count is written once every file is in.
    explicit ApngJoiner(std::ostream& out) : out_(out) {}
    // Appends one file's frames. Errors: a file that is not a whole animated PNG, whose header, palette or
    // transparency differs from the first's, or whose first frame does not cover the whole canvas.
    std::expected<void, std::string> add(std::string_view file);
    // Writes IEND and the summed frame count. Errors: nothing was added, or the stream failed.
    std::expected<void, std::string> finish();

  private:
    void write_chunk(std::string_view type, std::string_view data);

    std::ostream& out_;
    bool started_ = false;
    std::string header_;                // IHDR's data
    std::string palette_;               // PLTE and tRNS as the first file has them, each type and data
    std::streampos animation_at_ = -1;  // where acTL's data starts
    std::string animation_;             // acTL's data as the first file had it
    std::uint32_t frames_ = 0;
    std::uint32_t sequence_ = 0;
};

}  // namespace zafro::ffmpeg
