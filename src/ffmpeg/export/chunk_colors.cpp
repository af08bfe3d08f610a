/*
 * Counts chunks on threads that may end in any order, yet folds their counts into one total in
 * chunk order, from which the palette is made after the threads are joined.
 */
#include "ffmpeg/export/chunk_colors.hpp"

#include <utility>

namespace zafro::ffmpeg {

void ChunkColors::start(std::size_t index) {
    if (index >= counted_.size()) return;
    threads_.emplace_back([this, index] {
        const auto before = index > 0 ? std::optional(files_.raw(index - 1)) : std::nullopt;
        auto counted = image::count_chunk_colors(files_.raw(index), before, stop_);
        std::lock_guard lock(mutex_);
        // With chunks 0 and 2 counted, merged_ stays at 1; when chunk 1 is stored, its thread
        // merges both 1 and 2.
        counted_[index] = std::move(counted);
        // Whichever thread ends a run of counted chunks merges it, so little is left for the end.
        for (; merged_ < counted_.size() && counted_[merged_]; ++merged_) {
            auto& next = *counted_[merged_];
            // After a failed chunk merged_ still advances but nothing more is added, so the error
            // kept is the lowest-numbered chunk's.
            if (!next && !error_) error_ = next.error();
            if (next && !error_) {
                if (merged_ == 0)
                    all_ = std::move(*next);
                else
                    all_.append(*next);
            }
            next = image::ColorCount();  // merged: its memory goes
        }
    });
}

std::expected<std::array<image::Bgra, 256>, std::string> ChunkColors::palette(std::size_t written,
                                                                              PaletteSettings settings) {
    // Joins the counting threads before locking: they need mutex_ to store their counts and could
    // not end while it is held here.
    threads_.clear();
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    if (merged_ < written) return std::unexpected(std::string(image::unreadable_frames_text));
    return image::median_cut_palette(all_, settings.max_colors, settings.reserve_transparent);
}

}  // namespace zafro::ffmpeg
