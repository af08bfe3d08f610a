#pragma once
// The files of one parallel export in our private temporary folder: the raw chunks, the frames mapped onto
// the palette, the encoded pieces and the palette; all removed when the export ends, however it ends.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::ffmpeg {

// The files of one parallel export, all removed when it ends, however it ends.
struct ChunkFiles {
    std::filesystem::path palette;
    std::filesystem::path reserved;  // an empty file whose name the chunk files extend
    std::vector<std::filesystem::path> pieces;
    std::size_t planned = 0;

    std::filesystem::path raw(std::size_t index) const { return named("-", index); }
    // The frames mapped onto the palette, for the APNG encoders.
    std::filesystem::path mapped(std::size_t index) const { return named("-pal-", index); }
    // "<reserved><kind>NNN.nut", as the segment pattern of chunk_pattern names them.
    std::filesystem::path named(std::string_view kind, std::size_t index) const;
    void remove_chunks(std::string_view kind) const;
    // The segment pattern FFmpeg writes the `kind` chunks by ("%03d" after the reserved name).
    std::string chunk_pattern(std::string_view kind) const;

    explicit ChunkFiles(std::size_t planned) : planned(planned) {}
    ChunkFiles(const ChunkFiles&) = delete;
    ChunkFiles& operator=(const ChunkFiles&) = delete;
    ~ChunkFiles();
};

}  // namespace zafro::ffmpeg
