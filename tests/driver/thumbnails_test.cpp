// The thumbnail strip with the real ffmpeg sidecar on the fixture videos: the file made, its geometry,
// one strip kept at a time, none left at exit; and the command's strict arguments.
#include "ffmpeg/editor/thumbnails.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/command_table.hpp"
#include "ffmpeg/input.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "test_support/environment.hpp"
#include "test_support/programs.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-thumbnail-tests";

// Runs during static initialization, after `work` because the globals of one file are initialized
// in order of definition. The temp variable is thus set before a test body here asks for the
// private folder, and leftovers of an earlier run are wiped first.
const bool temp_folder_ready = [] {
    fs::remove_all(work);
    fs::create_directories(work / "tmp");
    zafro::testing::set_environment_variable(zafro::testing::temp_variable(), utf8_text(work / "tmp"));
    return true;
}();

// Binary mode matters on Windows: text mode would turn the CR LF of the PNG signature into LF and
// stop at its 0x1A byte. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixture(const char* name) {
    return utf8_text(fixtures / name);
}

// Stands in for the emitter that `register_commands` needs: events are dropped and reported as
// delivered.
class NoEvents : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// Widths follow the shown aspect, rounded down to an even number: at 4:3 a height of 17 gives
// 22.67, so 22, while 60 gives exactly 80.
TEST(Thumbnails, OneRowOfPicturesAtTheDisplayedAspectInOurPrivateFolder) {
    ASSERT_TRUE(temp_folder_ready);
    struct Case {
        const char* video;
        double duration;
        std::uint32_t count, height, tile_width;
    };
    // rotated.mp4 is 320 × 240 stored, shown 240 × 320; a duration past the video's end (20 s of an 8 s
    // video) still fills every picture.
    for (const auto& c :
         {Case{"long.mp4", 8, 10, 36, 64}, Case{"rotated.mp4", 2, 7, 40, 30},
          Case{"long.mp4", 20, 25, 36, 64}, Case{"anim.gif", 2, 3, 60, 80}, Case{"h264.mp4", 2, 1, 17, 22}}) {
        SCOPED_TRACE(c.video);
        const auto strip = zafro::ffmpeg::render_thumbnails(fixture(c.video), c.duration, c.count, c.height);
        ASSERT_TRUE(strip) << strip.error();
        EXPECT_EQ(strip->count, c.count);
        EXPECT_EQ(strip->tile_height, c.height);
        EXPECT_EQ(strip->tile_width, c.tile_width);
        // The interval comes from the duration asked for, not the video's own: 8 s in 10 pictures
        // and 20 s in 25 both give 0.8 s.
        EXPECT_DOUBLE_EQ(strip->interval, c.duration / c.count);
        const auto own = zafro::platform::private_temp_dir();
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(strip->path.parent_path(), *own);
        // Measured inside the loop, since the next row's render removes this strip when the video
        // differs. The first row must be 10 × 64 = 640 pixels wide.
        const auto size = zafro::ffmpeg::png_size(read_file(strip->path));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->first, c.count * c.tile_width);
        EXPECT_EQ(size->second, c.height);
    }
}

// The calls share the one kept strip, so their order is the test: each step checks what the call
// before it left on disk.
TEST(Thumbnails, TheSameVideoAnswersTheSameFileAnotherRemovesIt) {
    const auto first = zafro::ffmpeg::render_thumbnails(fixture("h264.mp4"), 2, 4, 30);
    ASSERT_TRUE(first) << first.error();
    const auto again = zafro::ffmpeg::render_thumbnails(fixture("h264.mp4"), 2, 4, 30);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, first->path);
    EXPECT_TRUE(fs::exists(first->path));
    const auto other = zafro::ffmpeg::render_thumbnails(fixture("long.mp4"), 8, 4, 30);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->path, first->path);
    EXPECT_FALSE(fs::exists(first->path)) << "the strip of the video before is removed";
    EXPECT_TRUE(fs::exists(other->path));
    // A failed one removes the kept strip too: it belonged to the video the user left.
    const auto failed = zafro::ffmpeg::render_thumbnails(fixture("not-video.mp4"), 2, 4, 30);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), zafro::ffmpeg::thumbnails_failed_text);
    EXPECT_FALSE(fs::exists(other->path));
    const auto own = zafro::platform::private_temp_dir();
    ASSERT_TRUE(own);
    // The folder itself stays while the process runs; it must be empty here, so anything else
    // written to it earlier in this process would fail this check.
    EXPECT_TRUE(fs::is_empty(*own)) << "a failed run leaves no file";
    // An absent file and an unreadable one are told apart: this one answers the missing-input
    // text, the one before it the general failure text.
    const auto missing = zafro::ffmpeg::render_thumbnails(utf8_text(work / "absent.mp4"), 2, 4, 30);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), zafro::ffmpeg::input_missing_text);
}

// Needs a process of its own, because the removal happens at exit and could not be seen from
// inside this one.
TEST(Thumbnails, TheStripLeavesWithTheProcess) {
    zafro::platform::Command invoke{
        zafro::testing::built_program("zafro-gif-invoke"),
        {"render_thumbnails",
         json{{"path", fixture("h264.mp4")}, {"duration", 2}, {"count", 3}, {"height", 20}}.dump()}};
    // Returns once the child has ended, so the checks below see the disk after its exit clean-up.
    const auto run = zafro::platform::run_to_end(invoke);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
    const auto answer = json::parse(run->stdout_bytes);
    ASSERT_TRUE(answer.contains("ok")) << run->stdout_bytes;
    const std::string text = answer["ok"]["path"];
    const fs::path strip = zafro::testing::utf8_path(text);
    // 20 × 4/3 is 26.67, rounded down to the even 26.
    EXPECT_EQ(answer["ok"]["tileWidth"], 26);
    EXPECT_FALSE(fs::exists(strip));
    EXPECT_FALSE(fs::exists(strip.parent_path())) << "the private folder goes once empty";
}

TEST(Thumbnails, TheListReadsKeyframesOnlyAndWritesNumbersWhateverTheLocale) {
    // Copied into a string because the next `setlocale` call may overwrite the buffer this one
    // returns.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
    const bool french = std::setlocale(LC_ALL, "fr-FR") || std::setlocale(LC_ALL, "French_France.1252");
    ASSERT_TRUE(french) << "no French locale in this C runtime";
#else
    ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr) << "fr_FR.UTF-8 must be generated by the setup";
#endif
    // 62.5 has a fraction on purpose: under a French locale printf-style formatting writes 62,500,
    // and a comma separates filters in an ffmpeg filter chain.
    const auto args = zafro::ffmpeg::build_thumbnail_args("/v/a b.mp4", 62.5, 24, 40, "/t/s.png");
    // The locale belongs to the whole process, so it is put back before anything else runs.
    std::setlocale(LC_ALL, previous.c_str());
    // Order counts: ffmpeg applies the options before `-i` to the input. In the filter, `tpad`
    // repeats the last picture before `fps` samples, so a short video still yields enough; 24
    // pictures over 62.5 s is one every 2.6 s or so, and `tile=24x1` joins them into the single
    // frame written.
    const std::vector<std::string> expected{
        "-hide_banner",
        "-nostats",
        "-discard",
        "nokey",
        "-skip_frame",
        "nokey",
        "-skip_loop_filter",
        "all",
        "-i",
        "file:/v/a b.mp4",
        "-an",
        "-sn",
        "-dn",
        "-vf",
        "scale=trunc(dar*40/2)*2:40,setsar=1,tpad=stop_duration=62.500:stop_mode=clone,fps=24/"
        "62.500,tile=24x1",
        "-frames:v",
        "1",
        "-y",
        "/t/s.png"};
    EXPECT_EQ(args, expected);
}

TEST(Thumbnails, PngSizeReadsOnlyAPngHeader) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the zero bytes, where a plain literal would end at the first.
    // These 16 bytes are the chunk length, its type, then width and height in big-endian: 0x0280
    // is 640 and 0x24 is 36.
    png += std::string("\0\0\0\x0dIHDR\0\0\x02\x80\0\0\0\x24", 16);
    const auto size = zafro::ffmpeg::png_size(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 640u);
    EXPECT_EQ(size->second, 36u);
    // Signature and these fields take 8 + 16 = 24 bytes; 23 cuts off the last byte of the height.
    EXPECT_FALSE(zafro::ffmpeg::png_size(png.substr(0, 23)));
    EXPECT_FALSE(zafro::ffmpeg::png_size("GIF89a" + png));
    auto other_chunk = png;
    // Offset 12 is the chunk type, after the 8-byte signature and the 4-byte length.
    other_chunk.replace(12, 4, "IDAT");
    EXPECT_FALSE(zafro::ffmpeg::png_size(other_chunk));
}

TEST(Thumbnails, TheCommandDecodesEachArgumentStrictlyBeforeAnyWork) {
    zafro::platform::TaskRuntime runtime;
    NoEvents events;
    zafro::core::ConversionState state;
    zafro::core::CommandRegistry table;
    // Locals are destroyed in reverse order, so the table goes before the runtime, emitter and
    // state it was registered with.
    zafro::app::register_commands(table, runtime, events, state);
    const json good = {{"path", "/nope.mp4"}, {"duration", 2}, {"count", 3}, {"height", 20}};
    // Changes one key on a copy of `good`, so a row has a single wrong argument and its message
    // can only come from that one.
    const auto with = [&](const char* key, json value) {
        auto args = good;
        // A discarded value means "leave the key out"; null cannot mean that, as it is itself a
        // value under test for `height`.
        if (value.is_discarded())
            args.erase(key);
        else
            args[key] = std::move(value);
        return args;
    };
    const std::string prefix = "invalide pour la commande `render_thumbnails` : ";
    // The numbers sit where a loose conversion would slip: 0 and 201 just outside the range, 2.5
    // that would truncate to a valid 2, and 2^64 − 1 that would turn into −1 as a signed 64-bit
    // integer.
    const std::vector<std::pair<json, std::string>> cases = {
        {with("path", json(json::value_t::discarded)), "argument `path` " + prefix + "argument manquant"},
        {with("path", 3), "argument `path` " + prefix + "texte attendu, reçu 3"},
        {with("duration", 0), "argument `duration` " + prefix + "une durée positive est attendue"},
        {with("duration", -1.5), "argument `duration` " + prefix + "une durée positive est attendue"},
        {with("duration", "2"), "argument `duration` " + prefix + "nombre attendu, reçu \"2\""},
        {with("count", 0), "argument `count` " + prefix + "un entier de 1 à 200 est attendu"},
        {with("count", 201), "argument `count` " + prefix + "un entier de 1 à 200 est attendu"},
        {with("count", 2.5), "argument `count` " + prefix + "un entier de 1 à 200 est attendu"},
        {with("count", -3), "argument `count` " + prefix + "un entier de 1 à 200 est attendu"},
        {with("count", 18446744073709551615ull),
         "argument `count` " + prefix + "un entier de 1 à 200 est attendu"},
        {with("height", 15), "argument `height` " + prefix + "un entier de 16 à 512 est attendu"},
        {with("height", nullptr), "argument `height` " + prefix + "un entier de 16 à 512 est attendu"},
        // Decoded in order: with every argument right, the missing file is what is told.
        {good, std::string(zafro::ffmpeg::input_missing_text)},
    };
    for (const auto& [args, error] : cases) {
        std::promise<zafro::core::CommandResult> reply;
        table.dispatch("render_thumbnails", args,
                       [&](zafro::core::CommandResult result) { reply.set_value(std::move(result)); });
        // Blocks until the command replies, which keeps `reply` alive for the callback that holds
        // it by reference. A command that never replied would hang the test here.
        const auto result = reply.get_future().get();
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error(), error) << args.dump();
    }
}

}  // namespace
