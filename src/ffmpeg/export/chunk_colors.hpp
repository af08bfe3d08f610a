#pragma once
// The parallel export's counting: the colours of each raw chunk, counted as soon as it is written, merged in
// chunk order, and the palette palettegen would make of them all (image/palette.hpp).

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/export/chunk_files.hpp"
#include "image/nut_frames.hpp"
#include "image/palette.hpp"

namespace zafro::ffmpeg {

// The colours of each raw chunk, counted on a thread of its own as soon as the chunk is written and merged
// in chunk order as soon as the chunks before it are; the palette is theirs once the last is in.
class ChunkColors {
  public:
    explicit ChunkColors(const ChunkFiles& files) : files_(files), counted_(files.planned) {}
    // Before the files go: no thread reads them any more.
    ~ChunkColors() {
        stop_ = true;
        threads_.clear();
    }

    // Counts chunk `index` (of those planned) on a thread of its own.
    void start(std::size_t index);

    // Once the `written` chunks are all written: their palette. Error: the text of the first chunk that
    // could not be read.
    std::expected<std::array<image::Bgra, 256>, std::string> palette(std::size_t written,
                                                                     PaletteSettings settings);

  private:
    const ChunkFiles& files_;
    std::atomic<bool> stop_ = false;
    std::vector<std::jthread> threads_;
    std::mutex mutex_;
    // Guarded by mutex_: each chunk's count until it is merged, the merged ones, the first error.
    std::vector<std::optional<std::expected<image::ColorCount, std::string>>> counted_;
    std::size_t merged_ = 0;
    image::ColorCount all_;
    std::optional<std::string> error_;
};

}  // namespace zafro::ffmpeg
