/*
 * Answers nearest-colour queries over a palette in two ways that agree on the index. The
 * constructor makes a lightness-sorted copy in which each entry keeps its place in the caller's
 * palette; find() starts at the first entry not darker than the wanted one and moves one cursor up
 * and one down in turn, each stopping on its own. nearest_by_scan() needs no preparation and reads
 * every entry.
 */
#include "image/nearest.hpp"

#include <algorithm>

namespace zafro::image {

NearestColor::NearestColor(std::span<const Lab> palette) {
    sorted_.reserve(palette.size());
    for (std::uint32_t i = 0; i < palette.size(); ++i) sorted_.push_back({palette[i], i});
    std::sort(sorted_.begin(), sorted_.end(), [](const Entry& x, const Entry& y) {
        return x.lab.l != y.lab.l ? x.lab.l < y.lab.l : x.index < y.index;
    });
}

std::uint32_t NearestColor::find(const Lab& wanted) const {
    const auto start = std::lower_bound(sorted_.begin(), sorted_.end(), wanted.l,
                                        [](const Entry& e, std::int32_t l) { return e.lab.l < l; });
    std::int64_t best = INT64_MAX;
    std::uint32_t best_index = 0;
    const auto consider = [&](const Entry& e) {
        const std::int64_t d = distance(e.lab, wanted);
        if (d < best || (d == best && e.index < best_index)) {
            best = d;
            best_index = e.index;
        }
    };
    auto up = start;
    auto down = start;
    bool up_open = up != sorted_.end();
    bool down_open = down != sorted_.begin();
    while (up_open || down_open) {
        if (up_open) {
            const std::int64_t dl = up->lab.l - wanted.l;
            // The test is strict because an entry at exactly the best distance may still win on a
            // lower index: with best 100, an entry 10 lighter is still considered, one 11 lighter
            // ends this side.
            if (dl * dl > best) {
                up_open = false;
            } else {
                consider(*up);
                up_open = ++up != sorted_.end();
            }
        }
        if (down_open) {
            const auto& e = *(down - 1);
            const std::int64_t dl = wanted.l - e.lab.l;
            if (dl * dl > best) {
                down_open = false;
            } else {
                consider(e);
                down_open = --down != sorted_.begin();
            }
        }
    }
    return best_index;
}

std::uint32_t nearest_by_scan(std::span<const Lab> palette, const Lab& wanted) {
    std::uint32_t best_index = 0;
    std::int32_t best = INT32_MAX;
    for (std::uint32_t i = 0; i < palette.size(); ++i) {
        const std::int32_t d = distance(palette[i], wanted);
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

}  // namespace zafro::image
