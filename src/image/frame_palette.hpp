#pragma once
// One frame's palette as the mapping uses it: the shown colours, their Oklab values and the search over
// them; the entry after the last shown colour is the reserved transparent one.

#include <cstdint>
#include <vector>

#include "image/nearest.hpp"
#include "image/oklab.hpp"
#include "image/pixels.hpp"

namespace zafro::image {

class FramePalette {
  public:
    // At most 255 colours, so that the transparent entry fits.
    explicit FramePalette(std::vector<Pixel> colors);

    const std::vector<Pixel>& colors() const { return colors_; }
    const std::vector<Lab>& labs() const { return labs_; }
    std::uint8_t transparent() const { return static_cast<std::uint8_t>(colors_.size()); }
    std::uint32_t nearest(const Lab& wanted) const { return nearest_.find(wanted); }
    // The typical Oklab distance between an entry and the one nearest to it: how far an ordered dither
    // needs to push a colour.
    std::int32_t spread() const { return spread_; }

  private:
    std::vector<Pixel> colors_;
    std::vector<Lab> labs_;
    NearestColor nearest_;
    std::int32_t spread_ = 0;
};

}  // namespace zafro::image
