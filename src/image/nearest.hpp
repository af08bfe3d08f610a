#pragma once
// The nearest palette colour to a wanted one in Oklab. The entries are sorted by lightness, and the search
// walks outwards from the wanted lightness until the lightness difference alone exceeds the best distance:
// exact, and a few dozen comparisons for a typical palette. Equal distances go to the lower index, so the
// answer never depends on the order of the search.

#include <cstdint>
#include <span>
#include <vector>

#include "image/oklab.hpp"

namespace zafro::image {

class NearestColor {
  public:
    explicit NearestColor(std::span<const Lab> palette);
    // The index into the palette given; the palette must not be empty.
    std::uint32_t find(const Lab& wanted) const;

  private:
    struct Entry {
        Lab lab;
        std::uint32_t index;
    };
    std::vector<Entry> sorted_;
};

// The plain search over every entry, the reference for the one above.
std::uint32_t nearest_by_scan(std::span<const Lab> palette, const Lab& wanted);

}  // namespace zafro::image
