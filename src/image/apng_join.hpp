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

namespace zafro::image {

inline constexpr std::string_view overlap_unjoinable_text =
    "morceau de l'APNG à encoder sans l'image qui le précède";

class ApngJoiner {
  public:
    // `out` must be seekable: the frame count is written once every file is in.
    explicit ApngJoiner(std::ostream& out) : out_(out) {}
    // Appends one file's frames. Errors: a file that is not a whole animated PNG, whose header, palette or
    // transparency differs from the first's, or whose first frame does not cover the whole canvas.
    // With `overlap`, the file's first frame repeats the last frame added: it is left out, and the frame
    // after it keeps the change FFmpeg encoded against it (a still picture costs nothing). Error, with
    // nothing of the file written: overlap_unjoinable_text when that change cannot stand on the canvas
    // the files before leave (FFmpeg cleared the repeated frame, the frame before it covers less).
    std::expected<void, std::string> add(std::string_view file, bool overlap = false);
    // Writes IEND and the summed frame count. Errors: nothing was added, or the stream failed.
    std::expected<void, std::string> finish();

  private:
    // What `add` has seen of one file so far.
    struct Walk {
        std::string palette;  // its PLTE and tRNS, each type and data
        bool animated = false;
        bool first_frame = true;
        bool own_frame = false;
        bool skipping = false;  // the repeated frame's data
        std::uint32_t announced = 0;
    };
    std::expected<void, std::string> add_control(std::string_view data, std::string_view header, bool overlap,
                                                 Walk& walk);
    void write_chunk(std::string_view type, std::string_view data);
    // Gives the last frame written the disposal `dispose` of the repeated frame left out after it; false
    // when the frame after that one would then be drawn on another canvas than FFmpeg's.
    bool hand_over(unsigned char dispose);

    std::ostream& out_;
    bool started_ = false;
    std::string header_;                // IHDR's data
    std::string palette_;               // PLTE and tRNS as the first file has them, each type and data
    std::streampos animation_at_ = -1;  // where acTL's data starts
    std::string animation_;             // acTL's data as the first file had it
    std::uint32_t frames_ = 0;
    std::uint32_t sequence_ = 0;
    std::streampos control_at_ = -1;  // where the last frame control written starts
    std::string control_;             // and its data
};

}  // namespace zafro::image
