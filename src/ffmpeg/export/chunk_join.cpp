/*
 * Feeds the encoded pieces in order to the joiner of the chosen format, which writes into the
 * output, and answers nullopt on success or else the failure's text.
 */
#include "ffmpeg/export/chunk_join.hpp"

#include <fstream>

#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image/apng_join.hpp"
#include "image/gif_join.hpp"

namespace zafro::ffmpeg {

std::optional<std::string> join_pieces(const core::ExportOptions& options, ChunkFiles& files,
                                       const std::filesystem::path& output, const Reencode& reencode) {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    const bool gif = options.format == core::ExportFormat::gif;
    image::GifJoiner gif_joiner(out);
    image::ApngJoiner apng_joiner(out);
    for (std::size_t index = 0; index < files.pieces.size(); ++index) {
        const auto& piece = files.pieces[index];
        const auto bytes = read_whole_file(piece);
        auto added = !bytes ? std::unexpected(std::string(gif ? "morceau du GIF illisible"
                                                              : "morceau de l'APNG illisible"))
                     : gif  ? gif_joiner.add(*bytes)
                            : apng_joiner.add(*bytes, index > 0);
        // This one refusal is not final: the piece is encoded anew and offered once more, and a
        // second refusal ends the join below.
        if (!added && added.error() == image::overlap_unjoinable_text) {
            const auto again = reencode(index);
            // The text of reencode goes out as it is, without conversion_failed_text in front.
            if (!again) return again.error();
            added = apng_joiner.add(*again);
        }
        if (!added) return std::string(conversion_failed_text) + added.error();
        // Gives the disk space back piece by piece; after an early return, the pieces not reached
        // are still listed in files, whose destructor removes them.
        remove_temp_file(piece);
    }
    // Each piece is already deleted here, so the destructor has none left to remove.
    files.pieces.clear();
    if (auto finished = gif ? gif_joiner.finish() : apng_joiner.finish(); !finished)
        return std::string(conversion_failed_text) + finished.error();
    return std::nullopt;
}

}  // namespace zafro::ffmpeg
