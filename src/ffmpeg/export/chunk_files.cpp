/*
 * Names the chunk files by extending the reserved file's name the way FFmpeg's segment pattern
 * does, and deletes them by building the same names again.
 */
#include "ffmpeg/export/chunk_files.hpp"

#include <system_error>

#include "ffmpeg/run/runner.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {
namespace {

// A segment pattern's own "%" would be read as a pattern: FFmpeg writes "%%" as one "%".
std::string pattern_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

// Matches "%03d": 7 gives "007", and 1000 stays "1000".
std::string three_digits(std::size_t index) {
    std::string digits = std::to_string(index);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return digits;
}

}  // namespace

std::filesystem::path ChunkFiles::named(std::string_view kind, std::size_t index) const {
    // Joined as plain strings, since operator/ would treat the reserved file as a folder.
    return std::filesystem::path(
        reserved.native() + std::filesystem::path(std::string(kind) + three_digits(index) + ".nut").native());
}

void ChunkFiles::remove_chunks(std::string_view kind) const {
    std::error_code ignored;
    // Goes one past the plan: with 4 planned, 000 to 004 are tried, and a missing file is no
    // error.
    for (std::size_t index = 0; index <= planned; ++index)
        std::filesystem::remove(named(kind, index), ignored);
}

std::string ChunkFiles::chunk_pattern(std::string_view kind) const {
    return pattern_escaped(platform::path_text(reserved)) + std::string(kind) + "%03d.nut";
}

ChunkFiles::~ChunkFiles() {
    if (!reserved.empty()) {
        remove_chunks("-");
        remove_chunks("-pal-");
    }
    for (const auto& path : pieces) remove_temp_file(path);
    if (!palette.empty()) remove_temp_file(palette);
    // Last, so that the name stays taken while the chunk files built on it are removed.
    if (!reserved.empty()) remove_temp_file(reserved);
}

}  // namespace zafro::ffmpeg
