// The palette counted from raw chunks against the one FFmpeg's palettegen writes from the same frames, and
// the chunks' frame index against FFmpeg's own reading of them.
#include "image/palette.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image/nut_frames.hpp"
#include "platform/process.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::image::Bgra;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
// Each test writes to its own subfolder of this one ("nut", "palette", "stop"), because
// write_chunks empties the folder it is given.
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-palette-tests";

// Binary mode keeps every byte as stored, which the frame offsets rely on. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the sidecar with `args`; its standard output.
std::string ffmpeg(std::vector<std::string> args) {
    auto command = zafro::ffmpeg::ffmpeg_command();
    EXPECT_TRUE(command);
    // The helper returns a value, so it cannot use ASSERT: a failure is recorded with EXPECT and
    // the caller goes on with whatever output there is.
    if (!command) return {};
    command->args = {"-hide_banner", "-v", "error", "-y"};
    command->args.insert(command->args.end(), args.begin(), args.end());
    const auto ran = zafro::platform::run_to_end(*command);
    EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stderr_bytes : ran.error());
    return ran ? ran->stdout_bytes : std::string();
}

std::vector<std::string> with_input(const fs::path& video, std::vector<std::string> then) {
    auto args = zafro::ffmpeg::input_arguments(utf8_text(video));
    // Put before the input's own arguments, -t limits how much of the video is read, not what is
    // written. Frame counts below follow from it: 3 s at fps=10 is 30 frames.
    args.insert(args.begin(), {"-t", "3"});
    args.insert(args.end(), then.begin(), then.end());
    return args;
}

// The chain's frames as NUT chunks of bgra frames, cut every `frames_per_chunk` frames, as the parallel
// export writes them.
std::vector<fs::path> write_chunks(const fs::path& video, const std::string& chain, unsigned frames_per_chunk,
                                   const fs::path& folder) {
    // Chunks left from an earlier run or case would otherwise be picked up by the search for files
    // below.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The two cut points give at most three chunks: with 12 frames per chunk the list is "12,24",
    // so 30 frames split into 12, 12 and 6. The last chunk takes all that remains. Passthrough
    // keeps the frames as the chain made them, with none repeated or dropped to fit a rate.
    ffmpeg(with_input(
        video, {"-an", "-vf", chain + ",format=bgra", "-c:v", "rawvideo", "-pix_fmt", "bgra", "-fps_mode",
                "passthrough", "-f", "segment", "-segment_format", "nut", "-segment_frames",
                std::to_string(frames_per_chunk) + "," + std::to_string(2 * frames_per_chunk),
                utf8_text(folder / "chunk-%03d.nut")}));
    std::vector<fs::path> chunks;
    // The search stops at the first missing number. The fixed "chunk-00" prefix matches %03d only
    // up to 9, enough for three chunks.
    for (int i = 0; fs::exists(folder / ("chunk-00" + std::to_string(i) + ".nut")); ++i)
        chunks.push_back(folder / ("chunk-00" + std::to_string(i) + ".nut"));
    return chunks;
}

TEST(NutFrames, ListsEveryFrameOfAChunkAsFFmpegReadsIt) {
    const auto chunks = write_chunks(fixtures / "long.mp4", "fps=10,scale=160:-2", 12, work / "nut");
    ASSERT_EQ(chunks.size(), 3u);
    std::string ours;
    std::size_t frames = 0;
    for (const auto& chunk : chunks) {
        const auto index = zafro::image::read_nut_frames(chunk);
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(index->width, 160u);
        EXPECT_EQ(index->height, 90u);
        const std::string bytes = read_file(chunk);
        for (const auto& frame : index->frames) {
            ASSERT_EQ(frame.size, 160u * 90 * 4);
            // Checked before substr, which would shorten a range running past the end without a
            // word, or throw if it began there.
            ASSERT_LE(frame.offset + frame.size, bytes.size());
            ours += bytes.substr(frame.offset, frame.size);
        }
        frames += index->frames.size();
    }
    EXPECT_EQ(frames, 30u);
    // FFmpeg's own reading of the same chunks, one after the other.
    std::string theirs;
    for (const auto& chunk : chunks)
        theirs += ffmpeg({"-i", "file:" + utf8_text(chunk), "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print both strings: 30 frames of
    // 57,600 bytes are over 1.7 MB each.
    EXPECT_TRUE(ours == theirs) << "the same pixels, frame by frame";

    // Cut short, or not a NUT file at all: refused, never read past its end.
    const std::string whole = read_file(chunks[0]);
    for (const auto& [label, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"cut in a frame", whole.substr(0, whole.size() - 100)},
             {"cut in the headers", whole.substr(0, 40)},
             {"text", "Ceci n'est pas un fichier NUT."}}) {
        SCOPED_TRACE(label);
        const fs::path broken = work / "nut" / "broken.nut";
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before they are read back.
        std::ofstream(broken, std::ios::binary) << bytes;
        const auto index = zafro::image::read_nut_frames(broken);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), "fichier des images illisible");
    }
}

// palettegen's own palette of the chain's frames, as 256 bgra entries.
std::array<Bgra, 256> palettegen(const fs::path& video, const std::string& chain, unsigned max_colors,
                                 bool reserve) {
    // With stats_mode=diff, palettegen counts only the pixels that differ from the frame before,
    // so a chunk's first frame depends on the last one of the chunk before it.
    const std::string raw =
        ffmpeg(with_input(video, {"-an", "-vf",
                                  chain + ",format=bgra,palettegen=max_colors=" + std::to_string(max_colors) +
                                      ":reserve_transparent=" + (reserve ? "1" : "0") + ":stats_mode=diff",
                                  "-f", "rawvideo", "-pix_fmt", "bgra", "-"}));
    std::array<Bgra, 256> palette{};
    EXPECT_EQ(raw.size(), sizeof(palette));
    // On any other size the palette stays all zero, and the copy never reads past the output.
    if (raw.size() == sizeof(palette)) std::memcpy(palette.data(), raw.data(), sizeof(palette));
    return palette;
}

TEST(Palette, ChunksCountedApartGivePalettegensPalette) {
    struct Case {
        const char* label;
        const char* video;
        std::string chain;
        unsigned max_colors;
        bool reserve;
    };
    // Each chain needs more than 18 frames in the 3 s read, or the cuts at 9 and 18 would not
    // leave three chunks. The slowest, fps=8, gives 24: 9, 9 and 6.
    const std::vector<Case> cases{
        {"moving, 256, reserved", "long.mp4", "fps=15,scale=320:-2:flags=lanczos", 256, true},
        {"moving, 256, none reserved", "long.mp4", "fps=15,scale=320:-2:flags=lanczos", 256, false},
        {"moving, 16", "long.mp4", "fps=15,scale=320:-2:flags=lanczos", 16, true},
        {"moving, 4", "long.mp4", "fps=8,scale=200:-2", 4, true},
        {"still", "still.mp4", "fps=12,scale=320:-2:flags=lanczos", 128, true},
        {"few colours", "still.mp4", "fps=8,scale=64:-2:flags=neighbor,format=rgb8", 256, true},
        {"alpha", "alpha-long.mov", "fps=10,scale=192:-2", 256, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto chunks = write_chunks(fixtures / c.video, c.chain, 9, work / "palette");
        ASSERT_EQ(chunks.size(), 3u);
        std::atomic<bool> stop = false;
        zafro::image::ColorCount all;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // The first chunk has no predecessor; each later one is given the chunk before it, to
            // compare its first frame with.
            const auto counted = zafro::image::count_chunk_colors(
                chunks[i], i > 0 ? std::optional(chunks[i - 1]) : std::nullopt, stop);
            ASSERT_TRUE(counted) << counted.error();
            all.append(*counted);
        }
        const auto ours = zafro::image::median_cut_palette(all, c.max_colors, c.reserve);
        ASSERT_TRUE(ours) << ours.error();
        const auto theirs = palettegen(fixtures / c.video, c.chain, c.max_colors, c.reserve);
        // Entries are compared by position, so the order must match as well as the colours. The
        // first difference ends the whole test, later cases included.
        for (std::size_t i = 0; i < 256; ++i)
            ASSERT_EQ((*ours)[i], theirs[i]) << "entry " << i << " of " << all.colors().size() << " colours";
    }
}

TEST(Palette, ACountStopsWhenAskedAndAnUnreadableChunkIsAnError) {
    const auto chunks = write_chunks(fixtures / "long.mp4", "fps=10,scale=160:-2", 12, work / "stop");
    ASSERT_EQ(chunks.size(), 3u);
    std::atomic<bool> stop = true;
    const auto stopped = zafro::image::count_chunk_colors(chunks[1], chunks[0], stop);
    ASSERT_FALSE(stopped);
    // An empty text tells a requested stop from a real failure, which carries a message.
    EXPECT_EQ(stopped.error(), "");
    stop = false;
    // The counted chunk itself exists; only its predecessor is absent. That must be an error, not
    // a count made as if the chunk were the first.
    const auto missing = zafro::image::count_chunk_colors(chunks[1], work / "stop" / "absent.nut", stop);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "fichier des images illisible");
    EXPECT_FALSE(zafro::image::median_cut_palette(zafro::image::ColorCount(), 256, true));
}

}  // namespace
