// Our GIFs decoded by giflib and by FFmpeg's decoder, frame by frame, against each other and the source.

#include "image/gif_encoder.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ffmpeg/run/runner.hpp"
#include "image/quantize.hpp"
#include "image/scene_palettes.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zafro::image;

// Every frame in these tests must have this size: decode_with_ffmpeg cuts the raw output by it,
// with no header to tell it otherwise.
constexpr std::uint32_t w = 48, h = 32;
using Frames = std::vector<std::vector<Pixel>>;

// Frames here are whole screens as a viewer sees them after each image is drawn, not the
// rectangles stored in the file.
struct Decoded {
    Frames frames;  // each pixel 0 where nothing is shown
    std::vector<int> delays;
    // Stays -1 when no loop block is found, which keeps a missing block apart from a stored count
    // of 0.
    int loop = -1;
};

// Pixels with zero alpha all become 0, whatever colour lies beneath, and the rest become fully
// opaque, so a plain == compares only what is visible.
Pixel shown_or_nothing(Pixel p) {
    return alpha(p) == 0 ? 0 : p | 0xFF000000u;
}

// Plays the file by hand: giflib unpacks the images, and this draws each over a canvas that lives
// across frames, applying transparency and disposal itself.
Decoded decode_with_giflib(const std::string& bytes) {
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
    } reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(
        &reader,
        [](GifFileType* g, GifByteType* out, int size) {
            auto* r = static_cast<Reader*>(g->UserData);
            // Clamped to the bytes left, so reading past the end gives a short count, and finally
            // 0, instead of running off the string.
            const int n = static_cast<int>(std::min<std::size_t>(size, r->bytes->size() - r->at));
            std::copy_n(r->bytes->data() + r->at, n, out);
            r->at += n;
            return n;
        },
        &error);
    Decoded out;
    EXPECT_NE(gif, nullptr);
    if (!gif) return out;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    std::vector<Pixel> canvas(static_cast<std::size_t>(gif->SWidth) * static_cast<std::size_t>(gif->SHeight),
                              0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // An image's own colour table wins over the file's; frames with a local palette decode to
        // wrong colours without this choice.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const auto& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                // A transparent index draws nothing, so the pixel keeps what earlier frames left
                // there. It cannot erase a colour already shown.
                if (index == gcb.TransparentColor) continue;
                const GifColorType c = map->Colors[index];
                canvas[(d.Top + y) * gif->SWidth + d.Left + x] = opaque(c.Red, c.Green, c.Blue);
            }
        // The copy is taken before disposal, since disposal takes effect only after the frame has
        // had its time on screen.
        out.frames.push_back(canvas);
        out.delays.push_back(gcb.DelayTime);
        // Only this image's rectangle is emptied; the canvas outside it carries over to the next
        // frame.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND)
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) canvas[(d.Top + y) * gif->SWidth + d.Left + x] = 0;
        // The loop count sits in the block after the NETSCAPE2.0 identifier: byte 0 is a sub-block
        // id, bytes 1 and 2 the count, low byte first. Bytes 3 and 0 give 3 | 0 << 8 = 3.
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const auto& block = image.ExtensionBlocks[e];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::string(reinterpret_cast<char*>(block.Bytes), 11) == "NETSCAPE2.0" &&
                e + 1 < image.ExtensionBlockCount)
                out.loop = image.ExtensionBlocks[e + 1].Bytes[1] | image.ExtensionBlocks[e + 1].Bytes[2] << 8;
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

// Goes through a temporary file and reads raw pixels back from standard output. The name is part
// of the file's name, so calls with different names do not share a file.
Frames decode_with_ffmpeg(const std::string& bytes, const std::string& name) {
    const fs::path file = fs::path(ZAFRO_BIN_DIR) / ("image-decode-" + name + ".gif");
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the process starts.
    std::ofstream(file, std::ios::binary) << bytes;
    auto command = zafro::ffmpeg::ffmpeg_command();
    EXPECT_TRUE(command);
    if (!command) return {};
    // With passthrough, each decoded frame comes out once; a constant output rate could repeat or
    // drop frames to match the delays and spoil the frame count. The bgra order lets the bytes be
    // copied straight into Pixel values.
    command->args = {"-hide_banner",
                     "-v",
                     "error",
                     "-i",
                     zafro::platform::path_text(file),
                     "-fps_mode",
                     "passthrough",
                     "-f",
                     "rawvideo",
                     "-pix_fmt",
                     "bgra",
                     "-"};
    const auto ran = zafro::platform::run_to_end(*command);
    // Removed before the result is checked, so a failed run leaves no file behind either.
    fs::remove(file);
    EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stderr_bytes : ran.error());
    Frames frames;
    if (!ran) return frames;
    // One frame is 48 * 32 * 4 = 6144 bytes. The loop below takes whole frames only, so a cut-off
    // tail shows up as a missing frame in decode_twice.
    const std::size_t size = std::size_t{w} * h * 4;
    for (std::size_t at = 0; at + size <= ran->stdout_bytes.size(); at += size) {
        std::vector<Pixel> frame(w * h);
        std::memcpy(frame.data(), ran->stdout_bytes.data() + at, size);
        for (auto& p : frame) p = shown_or_nothing(p);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Both decoders agree on every pixel of every frame; the frames giflib saw.
Decoded decode_twice(const std::string& bytes, const std::string& name) {
    const Decoded giflib = decode_with_giflib(bytes);
    const Frames ffmpeg = decode_with_ffmpeg(bytes, name);
    EXPECT_EQ(ffmpeg.size(), giflib.frames.size()) << name;
    // Runs to the shorter list, because a differing count is already reported above and must not
    // lead to reads past the end.
    for (std::size_t f = 0; f < std::min(ffmpeg.size(), giflib.frames.size()); ++f)
        for (std::size_t i = 0; i < ffmpeg[f].size(); ++i)
            if (ffmpeg[f][i] != giflib.frames[f][i]) {
                // Stops at the first differing pixel, as one bad frame could otherwise print 1536
                // failures. The caller still gets giflib's frames for its own checks.
                ADD_FAILURE() << name << ": frame " << f << " pixel " << i << " ffmpeg " << std::hex
                              << ffmpeg[f][i] << " giflib " << giflib.frames[f][i];
                return giflib;
            }
    return giflib;
}

// A moving square on a two-colour background with a strip of text-like pixels.
Frames moving_square(std::size_t count) {
    Frames frames;
    for (std::size_t f = 0; f < count; ++f) {
        std::vector<Pixel> frame(w * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Later lines paint over earlier ones: background, strip, then square. The square
                // covers rows 10 to 19 and so crosses the background's edge at row 16, uncovering
                // both colours as it moves 3 pixels right per frame.
                Pixel p = y < h / 2 ? opaque(20, 40, 200) : opaque(230, 230, 230);
                if (y >= 2 && y < 6 && (x * 7 + y * 3) % 5 < 2) p = opaque(0, 0, 0);
                if (x >= 4 + 3 * f && x < 14 + 3 * f && y >= 10 && y < 20) p = opaque(250, 200, 0);
                frame[y * w + x] = p;
            }
        frames.push_back(frame);
    }
    return frames;
}

// One palette for all frames together. The limit is 255, not 256, because one index is needed for
// the transparent entry.
std::vector<Pixel> exact_palette(const Frames& frames) {
    std::vector<Pixel> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return make_palette(count_colors(all), 255);
}

TEST(GifEncoder, LosslessFramesDecodeToTheSourceInBothDecoders) {
    auto frames = moving_square(5);
    frames.insert(frames.begin() + 3, frames[2]);  // a repeated frame: shown longer, not stored
    const std::vector<std::uint16_t> delays{7, 7, 7, 7, 7, 9};
    for (const Dither dither : {Dither::none, Dither::automatic, Dither::floyd_steinberg, Dither::ordered}) {
        const std::string bytes =
            encode_gif(frames, w, h, delays, exact_palette(frames), {dither, 100, 0, 1});
        const auto decoded = decode_twice(bytes, "lossless");
        ASSERT_EQ(decoded.frames.size(), 5u);
        // The repeated frame adds its time to the one before: source frames 2 and 3 become one of
        // 7 + 7 = 14, leaving five delays from six.
        EXPECT_EQ(decoded.delays, (std::vector<int>{7, 7, 14, 7, 9}));
        EXPECT_EQ(decoded.loop, 0);
        // Decoded frames from 3 on lie one further along in the source, past the repeat: decoded 3
        // is source 4.
        for (std::size_t f = 0; f < decoded.frames.size(); ++f)
            EXPECT_EQ(decoded.frames[f], frames[f < 3 ? f : f + 1])
                << "frame " << f << " dither " << int(dither);
    }
}

// -1 must write no loop block at all, while 0 must write one holding 0. Only giflib is asked,
// since raw video output carries no loop count.
TEST(GifEncoder, LoopBlockFollowsTheLoopCount) {
    const auto frames = moving_square(2);
    for (const int loop : {-1, 0, 3}) {
        const auto decoded = decode_with_giflib(
            encode_gif(frames, w, h, {}, exact_palette(frames), {Dither::none, 100, loop, 1}));
        EXPECT_EQ(decoded.loop, loop) << loop;
    }
}

// A pixel that becomes transparent where a colour was shown: the screen is cleared before its frame.
TEST(GifEncoder, TransparentPixelsAfterShownOnesClearTheScreen) {
    auto frames = moving_square(4);
    // Frame 2 loses the light half; frame 3 gets it back and loses the blue one. So pixels vanish
    // and reappear between the same two frames.
    for (auto& p : frames[2])
        if (p == opaque(230, 230, 230)) p = 0;
    for (auto& p : frames[3])
        if (p == opaque(20, 40, 200)) p = 0x00000000;
    const auto decoded =
        decode_twice(encode_gif(frames, w, h, {}, exact_palette(frames), {Dither::none, 100, 0, 1}), "alpha");
    ASSERT_EQ(decoded.frames.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(decoded.frames[f], frames[f]) << f;
}

// A file written in pieces, each encoder starting from a cleared screen (as threads encode them), shows
// every frame as the source, with transparent pixels too.
TEST(GifEncoder, PiecesJoinedDecodeToTheSource) {
    for (const bool alpha : {false, true}) {
        auto frames = moving_square(6);
        if (alpha)
            for (auto& f : frames)
                for (auto& p : f)
                    if (p == opaque(230, 230, 230)) p = 0;
        // Both pieces share one palette, so an index means the same colour on either side of the
        // join.
        const auto palette = std::make_shared<FramePalette>(exact_palette(frames));
        std::string joined;
        for (std::size_t piece = 0; piece < 2; ++piece) {
            EncoderSettings settings{Dither::none, 100, 0, 1};
            // Only the first piece writes the header and only the last the trailer, so the joined
            // strings form a single GIF.
            settings.header = piece == 0;
            settings.trailer = piece == 1;
            // The second encoder assumes an empty screen. With transparent pixels, the first piece
            // must therefore clear its last frame, or its colours would show through them.
            settings.clear_at_end = alpha && piece == 0;
            std::ostringstream out;
            GifEncoder encoder(out, w, h, palette, settings);
            for (std::size_t f = 3 * piece; f < 3 * piece + 3; ++f) encoder.add(frames[f], 5);
            ASSERT_TRUE(encoder.finish());
            joined += out.str();
        }
        const auto decoded = decode_twice(joined, alpha ? "pieces-alpha" : "pieces");
        ASSERT_EQ(decoded.frames.size(), frames.size()) << alpha;
        for (std::size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(decoded.frames[f], frames[f]) << alpha << f;
    }
}

// Noisy video-like frames at lower quality: smaller, the same in both decoders, the same whatever the
// number of threads, and every pixel within a bounded distance of the source.
TEST(GifEncoder, LowerQualityIsSmallerBoundedAndDeterministic) {
    // A fixed seed, with % instead of a library distribution, gives the same noise on every
    // platform.
    std::mt19937 random(9);
    Frames frames;
    for (int f = 0; f < 8; ++f) {
        std::vector<Pixel> frame(w * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t n = random() % 6;
                frame[y * w + x] = opaque((x * 5 + f * 3 + n) % 256, (y * 7 + n) % 256, (x + y + 40) % 256);
            }
        frames.push_back(frame);
    }
    std::vector<Pixel> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    // 63 entries are far fewer than the colours present, so even quality 100 has to approximate
    // here.
    const auto palette = make_palette(count_colors(all), 63);
    // Starts at the maximum so the first size passes; after that each lower quality must be
    // strictly smaller.
    std::size_t previous_size = SIZE_MAX;
    for (const std::uint32_t quality : {100u, 80u, 40u}) {
        const std::string one = encode_gif(frames, w, h, {}, palette, {Dither::automatic, quality, 0, 1});
        const std::string many = encode_gif(frames, w, h, {}, palette, {Dither::automatic, quality, 0, 3});
        EXPECT_EQ(one, many) << quality;
        EXPECT_LT(one.size(), previous_size) << quality;
        previous_size = one.size();
        const auto decoded = decode_twice(one, "quality");
        ASSERT_EQ(decoded.frames.size(), frames.size());
        double worst = 0;
        // Takes the worst pixel, not a mean, so one stray pixel fails the test. distance() is
        // squared, hence the root before comparing with a fraction of lab_one.
        for (std::size_t f = 0; f < frames.size(); ++f)
            for (std::size_t i = 0; i < frames[f].size(); ++i)
                worst = std::max(
                    worst, std::sqrt(double(distance(to_lab(decoded.frames[f][i]), to_lab(frames[f][i])))));
        EXPECT_LT(worst, 0.2 * lab_one) << quality;
    }
}

}  // namespace

namespace {

// A cut to colours the file's palette lacks: those frames get one palette of their own, carried as a local
// table that both decoders read; the frames before keep the file's.
TEST(GifEncoder, SceneCutGetsALocalPaletteBothDecodersRead) {
    Frames frames;
    for (int f = 0; f < 6; ++f) {
        std::vector<Pixel> frame(w * h);
        for (std::uint32_t i = 0; i < w * h; ++i) {
            const std::uint32_t x = i % w, y = i / w;
            // The first scene has blue fixed at 10 and red from 100 to 243; the second has red
            // fixed at 10 and blue from 60 to 253. Within a scene one channel moves by 1 per
            // frame, too little to count as a cut.
            frame[i] = f < 3 ? opaque(100 + x * 3 + f, 20 + y, 10) : opaque(10, 20 + y * 2, 60 + x * 4 + f);
        }
        frames.push_back(frame);
    }
    std::vector<Pixel> first_scene;
    for (int f = 0; f < 3; ++f) first_scene.insert(first_scene.end(), frames[f].begin(), frames[f].end());
    const auto global = std::make_shared<FramePalette>(make_palette(count_colors(first_scene), 255));
    ScenePalettes scenes(global, 255);
    std::vector<std::shared_ptr<const FramePalette>> chosen;
    // Frames are offered in playing order, as the choice for one frame can depend on those before
    // it.
    for (const auto& frame : frames) chosen.push_back(scenes.choose(frame, w));
    for (int f = 0; f < 3; ++f) EXPECT_EQ(chosen[f], global) << f;
    EXPECT_NE(chosen[3], global);
    // Compares pointers, not colours: the later frames must reuse the very same palette object,
    // not an equal copy.
    EXPECT_EQ(chosen[4], chosen[3]);
    EXPECT_EQ(chosen[5], chosen[3]);
    EXPECT_EQ(scenes.local_palettes(), 1u);

    std::ostringstream out;
    GifEncoder encoder(out, w, h, global, {Dither::none, 100, 0, 2});
    for (std::size_t f = 0; f < frames.size(); ++f) encoder.add(frames[f], 10, chosen[f]);
    ASSERT_TRUE(encoder.finish());
    const auto decoded = decode_twice(out.str(), "scenes");
    ASSERT_EQ(decoded.frames.size(), frames.size());
    // Each frame within a small distance of its source: the local palette serves the second scene.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        double total = 0;
        for (std::size_t i = 0; i < frames[f].size(); ++i)
            total += distance(to_lab(decoded.frames[f][i]), to_lab(frames[f][i]));
        // The mean squared distance must stay below the square of a hundredth of lab_one. An exact
        // match is impossible: each frame holds 1536 distinct colours against 255 entries.
        EXPECT_LT(total / frames[f].size(), (lab_one / 100.0) * (lab_one / 100.0)) << f;
    }
}

}  // namespace
