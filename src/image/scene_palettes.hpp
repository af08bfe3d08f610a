#pragma once
// Palettes per scene: a frame whose colours the file's palette serves badly (a cut, a drift of hue) gets a
// palette of its own, carried as a local colour table, and the frames after it keep that palette while it
// still serves them clearly better than the file's. Decided in frame order from the frames alone, so the
// same frames always get the same palettes.

#include <cstdint>
#include <memory>
#include <span>

#include "image/frame_palette.hpp"

namespace zafro::image {

class ScenePalettes {
  public:
    // `colors`: the shown entries a palette may have (the transparent one aside).
    ScenePalettes(std::shared_ptr<const FramePalette> global, std::uint32_t colors);
    // The palette for this frame (width × height pixels): the file's or a local one.
    std::shared_ptr<const FramePalette> choose(std::span<const Pixel> frame, std::uint32_t width);
    std::uint64_t local_palettes() const { return made_; }

  private:
    std::shared_ptr<const FramePalette> global_;
    std::uint32_t colors_;
    std::shared_ptr<const FramePalette> local_;
    double local_error_at_start_ = 0;
    std::uint64_t made_ = 0;
};

}  // namespace zafro::image
