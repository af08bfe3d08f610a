// The five commands through the command table, on real videos made by tools/make-fixtures.sh and with
// the real ffmpeg sidecar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/command_table.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/editor/animated_preview.hpp"
#include "ffmpeg/editor/estimate.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/editor/preview.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/output_file.hpp"
#include "ffmpeg/export/parallel_export.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/progress.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image/animation_check.hpp"
#include "image/gif_join.hpp"
#include "image_files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "test_support/environment.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using zafro::core::CommandResult;
using zafro::testing::utf8_path;
using zafro::testing::utf8_text;

// Inputs are read from this folder and everything the tests write goes under work. A test that
// changes a video or renames it first copies it into work, so the fixtures stay the same for the
// tests that follow.
const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
// Namespace-scope objects of one source file are initialised in the order they are written. This
// path must therefore stand above temp_folder_ready, whose initialiser deletes and rebuilds the
// folder it names.
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-video-tests";
#ifdef _WIN32
// A Windows file name cannot hold '"': the apostrophe, the guillemets and the letters remain.
const fs::path odd_dir = fixtures / utf8_path("dossier d'essai « été »");
#else
const fs::path odd_dir = fixtures / utf8_path("dossier d'essai \"été\"");
#endif

// Before main and before any thread: every temporary file of this binary lands in a folder of its own.
const bool temp_folder_ready = [] {
    // Whatever an earlier run left is cleared first. Several tests assert that a folder holds no
    // hidden export or exactly one named file, and old files would make those counts wrong.
    fs::remove_all(work);
    fs::create_directories(work / "tmp");
    // The folder exists before the variable names it, so the first temporary file finds a place to
    // go. Setting an environment variable while another thread reads the environment is a data
    // race, hence the step before main.
    zafro::testing::set_environment_variable(zafro::testing::temp_variable(), utf8_text(work / "tmp"));
    return true;
}();

// Keeps the progress events in arrival order. Exports emit from a thread other than the one
// running the test body, so the list is touched only under the mutex and waiters are woken through
// the condition variable. Tests that run several exports remember the list's size beforehand and
// look only at what came after it.
class RecordingEmitter : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view name, const ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        // The notification carries no data: each waiter checks its own condition again under the
        // lock, so an event that does not satisfy it just puts it back to sleep.
        changed_.notify_all();
        return true;
    }
    // Returns a copy taken under the lock. The caller can walk it at leisure while an export goes
    // on adding events, but it will not see those later ones without asking again.
    std::vector<std::pair<std::string, ordered_json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The count is the total since the emitter was made, not the number of new events. To wait for
    // one more when seven are recorded, pass 8. Returns false when the limit passes first.
    bool wait_for_events(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    // Those after the first `from` that report the encoding stage.
    std::size_t encoding_events(std::size_t from) {
        std::lock_guard lock(mutex_);
        // The start index is clamped to the list's size, so a `from` beyond the end gives an empty
        // range and a count of 0 instead of an iterator past the end. An event without a stage
        // counts as not encoding, because value() falls back to an empty text.
        return static_cast<std::size_t>(
            std::count_if(events_.begin() + std::min(from, events_.size()), events_.end(),
                          [](const auto& event) { return event.second.value("stage", "") == "encoding"; }));
    }
    bool wait_for_encoding(std::size_t from, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // Analysis events wake this wait without ending it. Only an encoding event at index `from`
        // or later does, so events left by an earlier export in the same test do not end the wait
        // at once.
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(
                events_.begin() + std::min(from, events_.size()), events_.end(),
                [](const auto& event) { return event.second.value("stage", "") == "encoding"; });
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, ordered_json>> events_;
};

// Binary mode keeps Windows from translating line ends, which would change both sizes and bytes. A
// file that cannot be opened gives an empty string rather than an exception, so a comparison with
// the expected content fails normally.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects six bits per character and gives out a byte as soon as eight are there. Over four
// characters the count of waiting bits goes 6, 12 then 4, 10 then 2, 8 then 0, which makes three
// bytes. Padding ends the loop, and leftover bits below eight are dropped.
std::string base64_decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto index = alphabet.find(c);
        // A line break or other foreign character ends the decoding with a marker text. It starts
        // with neither image signature, so the reader that gets it next has no image to accept.
        if (index == std::string::npos) return "<not base64>";
        // Bits already given out are not cleared: they move up and fall off the top, which is well
        // defined for an unsigned value. Only the waiting bits and the byte just completed are
        // read, through the shift and the 0xFF mask.
        value = value << 6 | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(value >> bits & 0xFF);
        }
    }
    return out;
}

// The export's temporary files in `folder`.
std::vector<std::string> hidden_exports(const fs::path& folder) {
    std::vector<std::string> names;
    // Looks at the folder itself and not below it, which suits temporary files written beside
    // their destination. The iterator throws when the folder does not exist, so callers pass one
    // that is still there.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = utf8_text(entry.path().filename());
        if (name.starts_with(".zafro-gif-")) names.push_back(name);
    }
    return names;
}

// GoogleTest builds a new object of this class for each test, so the events, the export slot and
// the command table start fresh. The tests go either through the table, as the page does, or
// straight to the zafro::ffmpeg functions with state_ and events_ when they need to set a memory
// budget or a number of cores.
class Videos : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temp_folder_ready); }
    void TearDown() override {
        // Work still running may hold or be about to delete temporary files. Listing the folder
        // before the runtime is idle would report files that were on their way out.
        runtime_.wait_idle();
        std::vector<std::string> left;
        // Our private folder stays while the process runs; what is in it must not.
        const auto own = zafro::platform::private_temp_dir();
        // An ASSERT, not an EXPECT, because the path is dereferenced just below. The private
        // folder itself is skipped in the first listing and its content is gathered by the second,
        // so leftovers on both levels end up in one list.
        ASSERT_TRUE(own) << own.error();
        for (const auto& entry : fs::directory_iterator(work / "tmp"))
            if (entry.path().filename() != own->filename())
                left.push_back(utf8_text(entry.path().filename()));
        for (const auto& entry : fs::directory_iterator(*own))
            left.push_back(utf8_text(entry.path().filename()));
        // Checked once after both listings, so a failure names all the leftovers together. A test
        // that keeps a preview or another temporary file on purpose has to remove it before it
        // ends.
        EXPECT_TRUE(left.empty()) << "temporary files left: " << testing::PrintToString(left);
    }

    std::future<CommandResult> start(std::string_view name, json args) {
        // A promise can be moved but not copied. Holding it by shared_ptr makes the callback
        // copyable and keeps the promise alive until the answer comes, which may be long after
        // this method has returned.
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto future = promise->get_future();
        table_.dispatch(name, args,
                        [promise](CommandResult result) { promise->set_value(std::move(result)); });
        return future;
    }
    // Blocks until the command answers, with no time limit. A test that must act while a command
    // runs, or wants to bound the wait, calls start and waits on the future itself.
    CommandResult call(std::string_view name, json args) { return start(name, std::move(args)).get(); }

    // Builds the options as the page would send them, without "output": a test that exports adds
    // it, and one that leaves it out checks the refusal. Times are in seconds. A loop count of 0
    // repeats without end and -1 plays once. Only the width is given, and the height follows the
    // picture: 320 by 240 at width 160 gives 120.
    static json options(const fs::path& input, const std::string& format, double start, double end,
                        std::uint32_t fps, std::uint32_t width, int loop) {
        return {{"input", utf8_text(input)},
                {"format", format},
                {"start", start},
                {"end", end},
                {"fps", fps},
                {"width", width},
                {"loopCount", loop},
                {"colors", 128},
                {"dither", "sierra2_4a"}};
    }

    // Returns the whole history of the test, not that of the last export, so callers skip the
    // entries recorded before theirs. The event name is checked on the way, and a payload without
    // a ratio throws.
    std::vector<double> ratios() {
        std::vector<double> values;
        for (const auto& [name, payload] : events_.events()) {
            EXPECT_EQ(name, "export-progress");
            values.push_back(payload.at("ratio").get<double>());
        }
        return values;
    }

    // Members are destroyed in reverse order, so the runtime goes last, after the table, state and
    // emitter that its tasks work with. Keep it first when adding members.
    zafro::platform::TaskRuntime runtime_;
    RecordingEmitter events_;
    zafro::core::ConversionState state_;
    zafro::core::CommandRegistry table_;
    // The comma expression runs the registration as part of building the object and then yields
    // true. It must stay the last member: initialisers run in declaration order, and the four
    // objects it passes have to exist by then.
    const bool registered_ = (zafro::app::register_commands(table_, runtime_, events_, state_), true);
};

// ---- probe

TEST_F(Videos, ProbeReadsEachFixture) {
    struct Case {
        fs::path file;
        std::string expected;  // the VideoInfo as JSON, or the error text
    };
    const std::string unsupported = "Format vidéo non reconnu ou non pris en charge.";
    const std::vector<Case> cases = {
        {"h264.mp4", R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":false})"},
        {"rotated.mp4", R"({"duration":2.0,"width":240,"height":320,"fps":30.0,"hasAlpha":false})"},
        // The alpha plane the file declares, decoded by libvpx (FFmpeg's own VP9 decoder drops it).
        {"alpha-vp9.webm", R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":true})"},
        {"prores4444.mov", R"({"duration":1.0,"width":160,"height":120,"fps":10.0,"hasAlpha":true})"},
        // Every GIF decodes with an alpha channel: only a shown transparent pixel makes it transparent.
        {"anim.gif", R"({"duration":2.0,"width":320,"height":240,"fps":10.0,"hasAlpha":false})"},
        {"alpha.gif", R"({"duration":2.0,"width":320,"height":240,"fps":10.0,"hasAlpha":true})"},
        {"audio-first.mkv", R"({"duration":2.02,"width":256,"height":144,"fps":25.0,"hasAlpha":false})"},
        {"two-video.mkv", R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":false})"},
        // Tags "Stream #0:0: Video: h264, yuv420p, 9999x10" and "Duration: 99:00:00.00" are not the report.
        {"tagged.mp4", R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":false})"},
        {odd_dir / utf8_path("vidéo ñ œ.mp4"),
         R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":false})"},
        {odd_dir / utf8_path("transparence « été ».webm"),
         R"({"duration":2.0,"width":320,"height":240,"fps":30.0,"hasAlpha":true})"},
        // An APNG's report says "Duration: N/A".
        {"anim.png", unsupported},
        {"audio-only.mp4", unsupported},
        {"not-video.mp4", unsupported},
        {"missing.mp4", unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Joining a path with an absolute one gives the absolute one alone. That is why the cases
        // under odd_dir can hold a full path while the others hold a bare file name.
        auto result = call("probe_video", {{"path", utf8_text(fixtures / c.file)}});
        // The text expected chooses the branch: one that opens with a brace is an answer, the rest
        // are error messages. No error text of these cases begins with a brace.
        if (c.expected.starts_with("{")) {
            ASSERT_TRUE(result.has_value()) << result.error();
            // Compares the serialised text rather than the values, so the order of the keys and
            // the form of the numbers are fixed too: 30.0 must not become 30.
            EXPECT_EQ(result->dump(), c.expected);
        } else {
            ASSERT_FALSE(result.has_value()) << result->dump();
            EXPECT_EQ(result.error(), c.expected);
        }
    }
}

// The smallest and largest alpha of the first frame of an image, decoded by the sidecar.
std::pair<int, int> alpha_range(const fs::path& image) {
    auto command = zafro::ffmpeg::ffmpeg_command();
    if (!command) return {-1, -1};
    // One frame is asked for as raw RGBA, four bytes a pixel with no header. The "file:" prefix
    // makes FFmpeg take what follows as a file name, even where it holds a colon.
    command->args = {"-hide_banner", "-loglevel", "error", "-i",       "file:" + utf8_text(image),
                     "-frames:v",    "1",         "-f",    "rawvideo", "-pix_fmt",
                     "rgba",         "-"};
    auto output = zafro::platform::run_to_end(*command);
    if (!output || output->exit_code != 0 || output->stdout_bytes.size() < 4) return {-1, -1};
    // The two limits start at the wrong ends on purpose: the first pixel lowers one and raises the
    // other, so a picture of a single alpha value gives that value twice.
    int low = 255, high = 0;
    // The alpha is the fourth byte of a pixel, so the indices read are 3, 7, 11 and so on. The
    // cast to unsigned char matters where char is signed: byte 0xFF would otherwise count as -1
    // instead of 255.
    for (std::size_t i = 3; i < output->stdout_bytes.size(); i += 4) {
        const int alpha = static_cast<unsigned char>(output->stdout_bytes[i]);
        low = std::min(low, alpha);
        high = std::max(high, alpha);
    }
    return {low, high};
}

TEST_F(Videos, ATransparentVp9WebmKeepsItsTransparencyInBothFormats) {
    const auto input = fixtures / "alpha-vp9.webm";
    auto probed = call("probe_video", {{"path", utf8_text(input)}});
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_EQ((*probed)["hasAlpha"], true);
    const fs::path out = work / "vp9-alpha";
    fs::create_directories(out);
    // The ramp runs from transparent on the left to opaque on the right.
    auto gif = options(input, "gif", 0, 1, 10, 160, 0);
    gif["output"] = utf8_text(out / "transparent.gif");
    ASSERT_TRUE(call("export_animation", {{"options", gif}}).has_value());
    // A GIF pixel is either transparent or opaque, so the ramp has to come back as exactly the two
    // extremes. The APNG below keeps the steps between them and is judged by looser limits.
    EXPECT_EQ(alpha_range(out / "transparent.gif"), std::make_pair(0, 255));
    auto apng = options(input, "apng", 0, 1, 10, 160, 0);
    apng["keepAlpha"] = true;
    apng["output"] = utf8_text(out / "transparent.png");
    ASSERT_TRUE(call("export_animation", {{"options", apng}}).has_value());
    auto facts = zafro::test::read_png(read_file(out / "transparent.png"));
    ASSERT_TRUE(facts.has_value());
    // Colour type 6 is PNG's truecolour with an alpha channel. A file written without alpha would
    // decode as fully opaque, and this check tells that apart from a ramp that was merely decoded
    // badly.
    EXPECT_EQ(facts->png_colour_type, 6);
    const auto [low, high] = alpha_range(out / "transparent.png");
    // VP9's alpha is lossy: the opaque side comes back just under 255.
    EXPECT_LT(low, 128);
    EXPECT_GT(high, 240);
    // The editor's rendered frame reads the file the same way.
    auto frame = call("render_preview_frame", {{"options", apng}, {"time", 0.5}});
    ASSERT_TRUE(frame.has_value()) << frame.error();
    fs::remove_all(out);
}

TEST_F(Videos, ConcurrentProbesAgree) {
    std::vector<std::future<CommandResult>> probes;
    // The six probes are dispatched before the first answer is read, so they can overlap. Calling
    // `call` in this loop would run them one after another and test nothing about concurrency.
    for (int i = 0; i < 6; ++i)
        probes.push_back(start("probe_video", {{"path", utf8_text(fixtures / "rotated.mp4")}}));
    for (auto& probe : probes) {
        auto result = probe.get();
        ASSERT_TRUE(result.has_value()) << result.error();
        // The file is stored 320 wide and turned, so its shown width is 240. A probe that mixed up
        // its output with another's, or lost the rotation, would not give this value.
        EXPECT_EQ((*result)["width"], 240);
    }
}

// ---- inputs that are not plain files, and names FFmpeg could misread

TEST_F(Videos, InputsThatAreNotFilesAreRefusedBeforeFfmpegStarts) {
    const std::string missing = "La vidéo est introuvable : choisissez un fichier.";
    const std::string not_file = "Ce n'est pas un fichier vidéo : choisissez un fichier.";
    const std::string unsupported = "Format vidéo non reconnu ou non pris en charge.";
    struct Case {
        std::string path;
        std::string probe_error;  // the probe keeps its own text for a path with nothing there
        std::string error;
    };
    std::vector<Case> cases = {
        {"-", not_file, not_file},
        {"pipe:0", not_file, not_file},
        {"http://127.0.0.1:9/clip.mp4", not_file, not_file},
        {"h264.mp4", not_file, not_file},  // relative
        {"", not_file, not_file},
        {utf8_text(fixtures), not_file, not_file},  // a folder
        {utf8_text(fixtures / "absent.mp4"), unsupported, missing},
        {"concat:" + utf8_text(fixtures / "h264.mp4"), not_file, not_file},
#ifndef _WIN32
        {"/dev/stdin", not_file, not_file},
        {"/proc/self/fd/0", not_file, not_file},
        {"/dev/zero", not_file, not_file},
#endif
    };
#ifndef _WIN32
    // A named pipe has a path and a video's extension but is no regular file. Opening one for
    // reading waits until a writer appears, and there is none here, so the refusal has to come
    // without opening it.
    const fs::path fifo = work / "tube.mp4";
    // mkfifo fails when the name is already taken, so a leftover is removed first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({utf8_text(fifo), not_file, not_file});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        json o = options(zafro::testing::utf8_path(c.path), "gif", 0, 1, 10, 64, 0);
        // Puts back the exact text of the case. options() passed it through a path object and out
        // again, and the commands must be tested on the spelling the page would send, such as an
        // empty text or a web address.
        o["input"] = c.path;
        o["output"] = utf8_text(work / "refusé.gif");
        const auto probe = call("probe_video", {{"path", c.path}});
        ASSERT_FALSE(probe.has_value()) << probe->dump();
        EXPECT_EQ(probe.error(), c.probe_error);
        // The three commands share one message for a path with nothing there, while the probe has
        // its own. The same options serve them all, so an input refused by one and accepted by
        // another shows up here.
        for (auto [name, args] :
             {std::pair<const char*, json>{"render_preview_frame", {{"options", o}, {"time", 0}}},
              {"estimate_output_size", {{"options", o}}},
              {"export_animation", {{"options", o}}}}) {
            SCOPED_TRACE(name);
            const auto result = call(name, args);
            ASSERT_FALSE(result.has_value()) << result->dump();
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_FALSE(fs::exists(work / "refusé.gif"));
    }
#ifndef _WIN32
    fs::remove(fifo);
#endif
}

// Copies of real files under names holding protocol prefixes, image patterns and (where the system allows
// them) line feeds with a fake report: each is read as the file it is, and answers as under a plain name;
// only a still PNG named as a pattern goes to FFmpeg's image reader, which gives it a duration, where a plain
// name's PNG reader gives none.
TEST_F(Videos, OddNamesAreReadAsTheFileTheyName) {
    const fs::path dir = work / "noms";
    fs::create_directories(dir);
    const fs::path still = dir / "image.png";
    // The still picture is made from the first frame of a fixture with the same ffmpeg that sits
    // in the program's folder. It serves as the original for the pattern names below.
    const auto made = zafro::platform::run_to_end(
        {fs::path(ZAFRO_BIN_DIR) / ("ffmpeg" + zafro::platform::executable_suffix()),
         {"-hide_banner", "-loglevel", "error", "-i", utf8_text(fixtures / "h264.mp4"), "-frames:v", "1",
          "-y", utf8_text(still)}});
    ASSERT_TRUE(made && made->exit_code == 0);
    // Folds an answer and an error into one string. Two commands can then be compared whole: both
    // must succeed with the same content or fail with the same message.
    const auto text = [](const CommandResult& result) {
        return result ? result->dump() : "erreur : " + result.error();
    };
    const std::string read_as_image =
        R"({"duration":0.04,"width":320,"height":240,"fps":25.0,"hasAlpha":false})";
    struct Case {
        std::string name;
        fs::path original;
        std::string probe;  // empty: the original's answer
    };
    // Names with %d, %03d, *, ? or braces are patterns to FFmpeg's image reader. In "100%.png" no
    // number format follows the percent sign, so that case expects the plain answer. The two names
    // with line feeds imitate report lines giving a duration of 9:59 and a size of 9999 by 9999,
    // neither of which may reach the answer.
    std::vector<Case> cases = {
        {"concat:vidéo.mp4", fixtures / "h264.mp4", ""},
        {"pipe:0.mp4", fixtures / "h264.mp4", ""},
        {"file:clip.mp4", fixtures / "h264.mp4", ""},
        {"séquence%d.mp4", fixtures / "h264.mp4", ""},
        {"anim%d.gif", fixtures / "anim.gif", ""},
        {"ap%d.png", still, read_as_image},
        {"image%03d.png", still, read_as_image},
        {"100%.png", still, ""},
#ifndef _WIN32
        {"img*.png", still, read_as_image},
        {"img?.png", still, read_as_image},
        {"img{1,2}.png", still, read_as_image},
        {"x\nDuration: 00:09:59.00, start: 0.000000, bitrate: 1 kb\n"
         "  Stream #0:0: Video: h264, yuv420p, 9999x9999, 99 fps, 99 tbr\n.mp4",
         fixtures / "h264.mp4", ""},
        // FFmpeg's log prints these control characters as '?': the echo is still recognised.
        {"y\x01\nDuration: 00:09:59.00\n  Stream #0:0: Video: h264, yuva420p, 9999x9999, 99 fps\x02.mp4",
         fixtures / "h264.mp4", ""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path odd = dir / zafro::testing::utf8_path(c.name);
        // Overwriting is allowed so the copy also succeeds where a file of that name is already
        // there. The copy has the original's bytes, so any difference in the answers comes from
        // the name.
        fs::copy_file(c.original, odd, fs::copy_options::overwrite_existing);
        const auto probe = call("probe_video", {{"path", utf8_text(odd)}});
        // With no expected text the original is probed on the spot and its answer used. This keeps
        // the case right even if the fixture changes, since the point is that the name makes no
        // difference.
        EXPECT_EQ(text(probe),
                  c.probe.empty() ? text(call("probe_video", {{"path", utf8_text(c.original)}})) : c.probe);
        const auto preview = [&](const fs::path& file) {
            return text(call("render_preview_frame",
                             {{"options", options(file, "gif", 0, 1, 10, 64, 0)}, {"time", 0}}));
        };
        // The frame comes back as a data URL, so comparing the two texts compares the images byte
        // for byte. Errors are compared as well, through the same text form.
        EXPECT_EQ(preview(odd), preview(c.original));
    }
}

#ifndef _WIN32
// A name that is not UTF-8 (Latin-1 "é", a folder too) travels as its text form through JSON text and
// comes back as the same bytes: probe, frame, estimate and export read and write the files it names.
TEST_F(Videos, NamesThatAreNotUtf8AreReadAndWrittenByTheirOwnBytes) {
    // Byte E9 announces a three-byte UTF-8 sequence, but the "m" after it cannot continue one, so
    // the name is not valid UTF-8. The file names below end their words with the same byte.
    const fs::path dir = work / "d\xE9mo";
    fs::create_directories(dir);
    const fs::path input = dir / "caf\xE9.mp4";
    fs::copy_file(fixtures / "h264.mp4", input, fs::copy_options::overwrite_existing);
    const auto as_text = [](const fs::path& path) { return zafro::platform::path_text(path); };
    // As the page sends it: JSON text, which holds nothing but UTF-8.
    const auto sent = [&](std::string_view name, const json& args) {
        // Turning the arguments into text and parsing them again is the real check here:
        // nlohmann's dump throws on a string that is not UTF-8. A raw byte slipping through
        // as_text would stop the test at this line.
        return call(name, json::parse(args.dump()));
    };
    const auto text = [](const CommandResult& result) {
        return result ? result->dump() : "erreur : " + result.error();
    };
    const auto named = [&](const fs::path& file, const char* format) {
        json o = options(file, format, 0.5, 1.5, 10, 160, 0);
        // options() has filled this in with utf8_text. The input must travel in path_text's form
        // instead, which the commands can turn back into the original bytes.
        o["input"] = as_text(file);
        return o;
    };

    EXPECT_EQ(text(sent("probe_video", {{"path", as_text(input)}})),
              text(call("probe_video", {{"path", utf8_text(fixtures / "h264.mp4")}})));
    const auto frame = sent("render_preview_frame", {{"options", named(input, "gif")}, {"time", 0.5}});
    EXPECT_TRUE(frame.has_value()) << frame.error();
    const auto estimate = sent("estimate_output_size", {{"options", named(input, "gif")}});
    EXPECT_TRUE(estimate.has_value()) << estimate.error();

    struct Case {
        const char* format;
        fs::path output;
        bool gif;
    };
    // The APNG name also holds byte FF, which occurs nowhere in valid UTF-8. The two outputs
    // therefore cover a byte that is merely misplaced and one that is never allowed.
    const Case cases[] = {{"gif", dir / "caf\xE9.gif", true}, {"apng", dir / "caf\xE9 \xFF.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        json o = named(input, c.format);
        o["output"] = as_text(c.output);
        const auto result = sent("export_animation", {{"options", o}});
        ASSERT_TRUE(result.has_value()) << result.error();
        const std::string bytes = read_file(c.output);
        EXPECT_EQ(result->get<std::uint64_t>(), bytes.size());
        const auto facts = c.gif ? zafro::test::read_gif(bytes) : zafro::test::read_png(bytes);
        ASSERT_TRUE(facts.has_value());
        // The selection from 0.5 to 1.5 s at 10 frames a second gives ten frames. The count shows
        // that the input was read through, not just that some file was written.
        EXPECT_EQ(facts->frames, 10u);
        EXPECT_TRUE(hidden_exports(dir).empty());
    }
    // The lossy form names no file: the bytes, not a look-alike, were used.
    EXPECT_FALSE(fs::exists(work / "d\xEF\xBF\xBDmo"));

    // The checks on the destination work on the same bytes.
    const fs::path gif_input = dir / "anim\xE9.gif";
    fs::copy_file(fixtures / "anim.gif", gif_input, fs::copy_options::overwrite_existing);
    json over = named(gif_input, "gif");
    // The second spelling goes through "." and so differs as text while naming the same file.
    // Comparing strings would let it through and overwrite the video being read.
    for (const auto& spelling : {as_text(gif_input), as_text(dir / "." / "anim\xE9.gif")}) {
        over["output"] = spelling;
        EXPECT_EQ(text(sent("export_animation", {{"options", over}})),
                  "erreur : " + std::string(zafro::ffmpeg::same_file_text));
    }
    over["output"] = as_text(dir / "sortie\xE9.mp4");
    EXPECT_EQ(text(sent("export_animation", {{"options", over}})),
              "erreur : " + std::string(zafro::ffmpeg::gif_extension_text));
    // A link at the destination is judged by the file it names: one of the user's GIFs is written through,
    // the video is not.
    fs::create_symlink("caf\xE9.gif", dir / "lien\xE9.gif");
    // Both links hold a bare file name, which the system resolves from the link's own folder. One
    // leads to the GIF exported above, the other to the input video behind a name that ends in
    // .gif.
    fs::create_symlink("caf\xE9.mp4", dir / "vers la vid\xE9o.gif");
    json through = named(input, "gif");
    through["output"] = as_text(dir / "lien\xE9.gif");
    const auto written = sent("export_animation", {{"options", through}});
    ASSERT_TRUE(written.has_value()) << written.error();
    // The link must still be a link afterwards: the export replaces the file it leads to and not
    // the link. The size returned is compared with that of the target for the same reason.
    EXPECT_TRUE(fs::is_symlink(dir / "lien\xE9.gif"));
    EXPECT_EQ(written->get<std::uint64_t>(), fs::file_size(dir / "caf\xE9.gif"));
    through["output"] = as_text(dir / "vers la vid\xE9o.gif");
    EXPECT_EQ(text(sent("export_animation", {{"options", through}})),
              "erreur : " + std::string(zafro::ffmpeg::foreign_link_text));
    // Every refusal above came with the input at risk, so its bytes are compared with the
    // fixture's once at the end.
    EXPECT_EQ(read_file(input), read_file(fixtures / "h264.mp4"));

    // A name that fakes a probe line with bytes that are not UTF-8 is still taken for the name.
    const fs::path faked =
        dir / "x\xE9\nDuration: 00:09:59.00\n  Stream #0:0: Video: h264, yuv420p, 9999x9999\xE9.mp4";
    fs::copy_file(fixtures / "h264.mp4", faked, fs::copy_options::overwrite_existing);
    EXPECT_EQ(text(sent("probe_video", {{"path", as_text(faked)}})),
              text(call("probe_video", {{"path", utf8_text(fixtures / "h264.mp4")}})));
}
#endif

// ---- export

TEST_F(Videos, ExportsValidAnimations) {
    struct Case {
        const char* label;
        json options;
        fs::path output;
        bool gif;
        std::uint32_t width, height, frames;
        // What the file itself stores. A GIF repeats for ever with 0 and plays once when the block
        // is absent, hence no value. An APNG states its number of plays, so once is 1 and for ever
        // is 0.
        std::optional<std::uint32_t> loops;
    };
    const fs::path out = work / utf8_path("sorties d'été");
    fs::create_directories(out);
    // Takes the options by value and returns the changed copy, so calls can be nested to set two
    // keys within the table of cases.
    auto with = [](json o, const char* key, json value) {
        o[key] = value;
        return o;
    };
    // Frames are the selection's length times the rate: 0 to 2 s at 5 a second makes 10. At width
    // 100 a 320 by 240 picture would be 75 high, and the file is expected to have 76.
    const std::vector<Case> cases = {
        {"GIF looping", options(fixtures / "h264.mp4", "gif", 0.5, 1.5, 10, 160, 0), out / "boucle.gif", true,
         160, 120, 10, 0},
        // GIF's "-loop -1" writes no NETSCAPE2.0 block: the animation plays once.
        {"GIF once, from a path with quotes and accents",
         options(odd_dir / utf8_path("vidéo ñ œ.mp4"), "gif", 0, 2, 5, 100, -1),
         out / utf8_path("une fois « é ».gif"), true, 100, 76, 10, std::nullopt},
        {"GIF of a rotated video", options(fixtures / "rotated.mp4", "gif", 0, 1, 6, 120, 0),
         out / utf8_path("tourné.gif"), true, 120, 160, 6, 0},
        {"APNG once", options(fixtures / "h264.mp4", "apng", 0, 1, 12, 200, -1), out / "une fois.png", false,
         200, 150, 12, 1},
        {"APNG palette looping",
         with(options(fixtures / "h264.mp4", "apng", 1, 2, 8, 64, 0), "apngPalette", true),
         out / "palette.png", false, 64, 48, 8, 0},
        {"APNG keeping alpha, compact",
         with(with(options(fixtures / "prores4444.mov", "apng", 0, 1, 10, 80, 0), "keepAlpha", true),
              "apngCompact", true),
         out / "alpha.png", false, 80, 60, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        json o = c.options;
        o["output"] = utf8_text(c.output);
        // The emitter keeps the events of the earlier cases, so this marks where the present
        // export's begin.
        const std::size_t before = events_.events().size();
        auto result = call("export_animation", {{"options", o}});
        ASSERT_TRUE(result.has_value()) << result.error();
        const std::string bytes = read_file(c.output);
        EXPECT_EQ(result->get<std::uint64_t>(), bytes.size());
        auto facts = c.gif ? zafro::test::read_gif(bytes) : zafro::test::read_png(bytes);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->width, c.width);
        EXPECT_EQ(facts->height, c.height);
        EXPECT_EQ(facts->frames, c.frames);
        EXPECT_EQ(facts->loops, c.loops);
        if (!c.gif) {
            // The frame controls are counted apart from the frames. A still PNG has none, so this
            // confirms that the file is an animation with one control for each frame.
            EXPECT_EQ(facts->png_frame_controls, c.frames);
        }
        if (c.label == std::string("APNG keeping alpha, compact")) {
            // The compact setting must not drop the alpha channel that keepAlpha asked for, so the
            // truecolour-with-alpha type is required here.
            EXPECT_EQ(facts->png_colour_type, 6);
        }
        const auto all = ratios();
        ASSERT_GT(all.size(), before) << "no progress event";
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_GE(all[i], 0.0);
            EXPECT_LE(all[i], 1.0);
            // The first ratio of an export is not compared with its predecessor, which belongs to
            // the case before and may be near 1.
            if (i > before) {
                EXPECT_GE(all[i], all[i - 1]);
            }
        }
        // The last report gives the last frame's start: (frames - 1) / frames of the selection.
        EXPECT_GE(all.back(), (c.frames - 1.0) / c.frames - 1e-9);
    }
    // The slot is claimed for the length of an export. If it stayed claimed, the next one would be
    // refused with the message that a conversion is already running.
    EXPECT_FALSE(state_.claimed());
}

// The first quarter of a 20 s file still probes as 20 s; FFmpeg ends with 0 after the frames it found.
TEST_F(Videos, ExportOfACutShortFileFailsAndKeepsTheOldFile) {
    const fs::path output = work / "coupé.gif";
    // The unnamed stream is closed at the end of the statement, so the old content is on disk
    // before the export starts.
    std::ofstream(output) << "ancien";
    const auto probe = call("probe_video", {{"path", utf8_text(fixtures / "cut-quarter.mp4")}});
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ((*probe)["duration"], 20.0);
    // Six seconds at 10 frames a second make the 60 expected in the message. The file holds about
    // 5 s of its 20, so FFmpeg delivers some frames and then runs dry.
    json o = options(fixtures / "cut-quarter.mp4", "gif", 2, 8, 10, 160, 0);
    o["output"] = utf8_text(output);
    auto result = call("export_animation", {{"options", o}});
    ASSERT_FALSE(result.has_value()) << result->dump();
    // Only the text around the number found is compared. How many frames come out of the damaged
    // end is left open, while the 60 expected must be exact.
    EXPECT_TRUE(result.error().starts_with("La vidéo se termine plus tôt que prévu : ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(
        " images sur 60 attendues. Le fichier est peut-être incomplet ou endommagé."))
        << result.error();
    EXPECT_EQ(read_file(output), "ancien");
    EXPECT_TRUE(hidden_exports(work).empty());
    // Its whole part still exports.
    o["start"] = 0;
    o["end"] = 2;
    result = call("export_animation", {{"options", o}});
    EXPECT_TRUE(result.has_value()) << result.error();
    fs::remove(output);
}

TEST_F(Videos, FailingExportAnswersFfmpegsLastLines) {
    const fs::path output = work / "audio.gif";
    json o = options(fixtures / "audio-only.mp4", "gif", 0, 1, 10, 160, 0);
    o["output"] = utf8_text(output);
    auto result = call("export_animation", {{"options", o}});
    ASSERT_FALSE(result.has_value());
    const std::string& text = result.error();
    // The head shows that FFmpeg was given the input with its "file:" prefix, and the tail that
    // its last line is kept. What lies between may vary.
    EXPECT_TRUE(text.starts_with("La conversion a échoué.\nInput #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:" +
                                 utf8_text(fixtures / "audio-only.mp4") + "':\n"))
        << text;
    EXPECT_TRUE(
        text.ends_with("\nCannot find a matching stream for unlabeled input pad 0 on filter Parsed_fps_0"))
        << text;
    // The heading and at most twenty lines after it hold no more than 20 line feeds, so a long
    // FFmpeg log cannot flood the message.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 20);
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(Videos, EmptyOutputPathIsRefusedBeforeFfmpegRuns) {
    // options() sets no "output", so the destination counts as empty and the request must be
    // turned down for that reason, although the input is a good one.
    auto result =
        call("export_animation", {{"options", options(fixtures / "h264.mp4", "gif", 0, 1, 10, 160, 0)}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Le fichier de destination doit être un chemin complet.");
}

TEST_F(Videos, CancelMidExportLeavesNoFileAndASecondExportIsRefused) {
    const fs::path output = work / utf8_path("annulé.png");
    const fs::path second = work / "second.gif";
    // Eight seconds at 30 frames a second and 640 wide make 240 compact APNG frames. That is
    // enough work for the export to be still running when the second request and the cancel
    // arrive.
    json o = options(fixtures / "long.mp4", "apng", 0, 8, 30, 640, 0);
    o["apngCompact"] = true;
    o["output"] = utf8_text(output);
    auto running = start("export_animation", {{"options", o}});
    // This is the test's first export, so a total of one event means that FFmpeg has begun to
    // report. From here the temporary file can be expected to exist.
    ASSERT_TRUE(events_.wait_for_events(1, std::chrono::seconds(60))) << "no progress from the export";
    EXPECT_FALSE(fs::exists(output)) << "FFmpeg writes a temporary file, not the destination";
    EXPECT_EQ(hidden_exports(work).size(), 1u);

    json other = options(fixtures / "h264.mp4", "gif", 0, 1, 10, 160, 0);
    other["output"] = utf8_text(second);
    // Only one export can hold the slot. The same request is sent again after the cancel and must
    // then succeed, which shows that nothing but the running export stood in its way.
    auto refused = call("export_animation", {{"options", other}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Une conversion est déjà en cours.");
    EXPECT_FALSE(fs::exists(second));

    auto cancel = call("cancel_conversion", json::object());
    ASSERT_TRUE(cancel.has_value()) << cancel.error();
    EXPECT_TRUE(cancel->is_null());
    // The limit turns a cancel that does not reach FFmpeg into a failure here rather than a wait
    // for the full export.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(hidden_exports(work).empty());
    // A ratio of 1 would show a finished bar for an export that was cancelled.
    for (double ratio : ratios()) EXPECT_LT(ratio, 1.0);

    // The slot is free again.
    auto after = call("export_animation", {{"options", other}});
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(after->get<std::uint64_t>(), fs::file_size(second));
}

#ifdef __linux__
// A small file system mounted for one test: tmpfs of `bytes`, or ext4 in a loop image of `bytes`.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, const std::string& kind, std::uint64_t bytes) : at_(at) {
        fs::create_directories(at);
        std::string command;
        if (kind == "tmpfs") {
            command = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + at.string() + "'";
        } else {
            image_ = at.string() + ".img";
            // The steps are chained with "&&", so a failed one stops the rest and the status is
            // not 0. The option "-m 0" reserves no blocks for root.
            command = "truncate -s " + std::to_string(bytes) + " '" + image_ + "' && mkfs.ext4 -q -F -m 0 '" +
                      image_ + "' && mount -o loop '" + image_ + "' '" + at.string() + "'";
        }
        mounted_ = std::system((command + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        // Unmounting comes first: a folder cannot be removed while something is mounted on it, and
        // the image is in use until then. Nothing is unmounted when the mount did not succeed.
        if (mounted_) (void)std::system(("umount '" + at_.string() + "'").c_str());
        if (!image_.empty()) fs::remove(image_);
        fs::remove(at_);
    }
    bool mounted() const { return mounted_; }
    // Asks the file system at each call, so the filling loop sees the room shrink as it writes.
    std::uint64_t available() const { return fs::space(at_).available; }

  private:
    fs::path at_;
    std::string image_;
    bool mounted_ = false;
};

// FFmpeg ends with 0 when the disk fills: the cut-short file must not replace the old one.
TEST_F(Videos, TooLittleRoomKeepsTheOldFileAndSaysTheDiskIsFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    struct Case {
        const char* kind;
        const char* format;
        const char* name;
    };
    for (const auto& c : {Case{"tmpfs", "gif", "o.gif"}, Case{"ext4", "gif", "o.gif"},
                          Case{"tmpfs", "apng", "o.png"}, Case{"ext4", "apng", "o.png"}}) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.format);
        json o = options(fixtures / "h264.mp4", c.format, 0, 2, 10, 160, 0);
        o["output"] = utf8_text(work / (std::string("pleine taille.") + c.format));
        // The same export onto the normal disk tells how large the whole file is. The room left on
        // the small disk is worked out from that size.
        auto full = call("export_animation", {{"options", o}});
        ASSERT_TRUE(full.has_value()) << full.error();
        const std::uint64_t size = full->get<std::uint64_t>();
        const fs::path at = work / (std::string("disque-") + c.kind + "-" + c.format);
        // tmpfs gets 1 MiB and ext4 gets 4 MiB. The object lives for one turn of the loop, so each
        // case starts on an empty disk and the unmount happens after its checks.
        SmallDisk disk(at, c.kind, std::string(c.kind) == "tmpfs" ? 1 << 20 : 4 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "mount refused here: the small-disk cases are not checked";
        // Room for all but the last few KiB of the file.
        const std::uint64_t room = size - 6 * 1024;
        // Makes sure that the disk starts with more room than the test wants to leave. Otherwise
        // the filler would have nothing to do and the export might fail for a different shortage.
        ASSERT_GT(disk.available(), room + 8192);
        {
            std::ofstream(at / "filler", std::ios::binary);
            fs::resize_file(at / "filler", 0);
            const std::string chunk(4096, 'x');
            // Blocks of 4 KiB are written until no more than room + 4096 bytes are free. For a
            // file of 100 KiB, room is 94 KiB and the loop stops with about 94 to 98 KiB free, too
            // little by a few KiB. Each block is flushed so that available() counts it.
            std::ofstream filler(at / "filler", std::ios::binary);
            while (disk.available() > room + 4096 && filler.write(chunk.data(), chunk.size())) filler.flush();
        }
        std::ofstream(at / c.name, std::ios::binary) << "OLD";
        o["output"] = utf8_text(at / c.name);
        auto result = call("export_animation", {{"options", o}});
        ASSERT_FALSE(result.has_value()) << "a cut-short file was taken for whole";
        EXPECT_EQ(result.error(), zafro::ffmpeg::disk_full_text);
        // The old content must still be there, which means the destination was not opened for
        // writing or replaced before the new file was known to be whole.
        EXPECT_EQ(read_file(at / c.name), "OLD");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at))
            names.push_back(utf8_text(entry.path().filename()));
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"filler", c.name};
        // A new ext4 file system comes with a lost+found folder. Inserted at index 1 it keeps the
        // expected list sorted, between "filler" and the destination's name.
        if (std::string(c.kind) == "ext4") expected.insert(expected.begin() + 1, "lost+found");
        EXPECT_EQ(names, expected) << "left behind";
    }
}
#endif

#ifndef _WIN32
// A destination folder renamed or removed while FFmpeg writes: a French answer, and nothing left. (On
// Windows a folder holding a file that FFmpeg has open can be neither.)
TEST_F(Videos, DestinationFolderGoneDuringTheExportLeavesNothing) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "renamed");
        const fs::path folder = work / "dossier qui part";
        const fs::path renamed = work / "dossier parti";
        fs::remove_all(folder);
        fs::remove_all(renamed);
        fs::create_directories(folder);
        json o = options(fixtures / "long.mp4", "apng", 0, 6, 30, 480, 0);
        o["output"] = utf8_text(folder / "o.png");
        auto running = start("export_animation", {{"options", o}});
        // One more than the events already recorded, because the second turn of the loop starts
        // with those of the first. After it the export is known to be writing inside the folder.
        ASSERT_TRUE(events_.wait_for_events(events_.events().size() + 1, std::chrono::seconds(60)));
        if (removed) {
            // The system lets a folder be removed under a running program here: FFmpeg goes on
            // writing to a file that no longer has a name. The loss is therefore found when the
            // export ends, not by FFmpeg.
            fs::remove_all(folder);
        } else {
            fs::rename(folder, renamed);
        }
        ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        const auto result = running.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), zafro::ffmpeg::folder_gone_text);
        EXPECT_FALSE(fs::exists(folder));
        if (!removed) {
            // After the rename, the path the export was given leads nowhere, yet its temporary
            // file still exists inside the folder under the new name. It has to be cleaned up
            // there too.
            EXPECT_TRUE(fs::is_empty(renamed)) << "the finished file was left behind";
        }
        fs::remove_all(renamed);
    }
}
#endif

// Names like the ones earlier versions used beside the destination do not stop an export.
TEST_F(Videos, PlantedTemporaryNamesDoNotStopTheExport) {
    const fs::path folder = work / "noms plantés";
    fs::create_directories(folder);
    // The planted names carry this process's own number and the counters 0 to 999, so they match
    // the names a scheme of process number plus counter would try first.
    const std::string pid = std::to_string(zafro::platform::process_id());
    for (int n = 0; n < 1000; ++n)
        std::ofstream(folder / (".zafro-gif-" + pid + "-" + std::to_string(n) + ".gif"));
    json o = options(fixtures / "h264.mp4", "gif", 0, 1, 5, 80, 0);
    o["output"] = utf8_text(folder / "o.gif");
    auto result = call("export_animation", {{"options", o}});
    ASSERT_TRUE(result.has_value()) << result.error();
    // Success is judged by the destination's size. hidden_exports would be no use here, since the
    // thousand planted files carry the prefix it looks for.
    EXPECT_EQ(result->get<std::uint64_t>(), fs::file_size(folder / "o.gif"));
    fs::remove_all(folder);
}

// The running export's FFmpeg arguments as one line (Linux); empty when unknown.
std::string running_command_line(zafro::core::ConversionState& state) {
    // No running process gives -1, which the test below turns into an empty line. Callers look for
    // words in the line, so an unknown process counts as a pass that is not recognised.
    const std::int64_t pid = state.running_pid().value_or(-1);
#ifdef _WIN32
    (void)pid;
    return {};
#else
    if (pid <= 0) return {};
    // The kernel separates the arguments with NUL bytes; as spaces they are easier to search and
    // to print. If the process ends between the two reads, the file is gone and the line is empty.
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
#endif
}

// Notes which pass was running when each progress report came.
class PassWitness : public zafro::core::EventEmitter {
  public:
    explicit PassWitness(zafro::core::ConversionState& state) : state_(state) {}
    bool emit(std::string_view, const ordered_json& payload) override {
        // The command line is taken at the moment of the report, which ties the report to the
        // process parked in the slot just then. Looked up later it could be that of the next pass.
        const auto line = running_command_line(state_);
        const double ratio = payload.at("ratio").get<double>();
        // Checked across both stages: the analysis fills the first part of the bar, and the
        // encoding has to carry on from there rather than start again at 0.
        EXPECT_GE(ratio, last_ratio) << "the bar went back";
        last_ratio = ratio;
        if (payload.at("stage") == "analysis") {
            // The analysis must be over before the first encoding report. Any analysis report
            // after that would mix the two stages on the bar.
            EXPECT_EQ(reports, 0) << "an analysis after the encoding began";
            ++analyses;
            last_analysis = ratio;
            // Both words are required: "palettegen" shows that the process makes a palette, and
            // "-debug_ts" that it prints the time stamps from which progress is read.
            if (line.find("palettegen") != std::string::npos && line.find("-debug_ts") != std::string::npos)
                ++analyses_from_stamps;
            return true;
        }
        ++reports;
        // The second input of the mapping pass is the palette made before, hence the label [1:v].
        // A single run makes its palette in the same graph and does not contain this text.
        if (line.find("[1:v]paletteuse") != std::string::npos) ++from_mapping_pass;
        return true;
    }
    int reports = 0;  // of the encoding
    int from_mapping_pass = 0;
    int analyses = 0;
    int analyses_from_stamps = 0;
    double last_ratio = 0;
    double last_analysis = 0;

  private:
    zafro::core::ConversionState& state_;
};

// Options for which a palette is made, in either format: apng_palette has the APNG go the same way
// as the GIF. With an end of 1.0 the selection is 0.75 s, which is nine frames at 12 a second.
zafro::core::ExportOptions palette_options(const fs::path& input, zafro::core::ExportFormat format,
                                           double end, std::uint32_t width, const fs::path& output) {
    zafro::core::ExportOptions o;
    o.input = utf8_text(input);
    o.output = utf8_text(output);
    o.format = format;
    o.start = 0.25;
    o.end = end;
    o.fps = 12;
    o.width = width;
    o.colors = 64;
    o.dither = "bayer";
    o.apng_palette = true;
    return o;
}

// Above the memory budget the palette is made by a pass of its own: the file is the same to the byte.
// A crop is checked against the picture as shown (after the file's rotation) and the finished frame against
// what one run can hold, by every command that makes frames, before FFmpeg encodes anything.
TEST_F(Videos, EveryCommandRefusesACropOutsideThePictureOrAFrameTooLarge) {
    const fs::path out = work / "frame checks";
    fs::create_directories(out);
    const std::string outside(zafro::ffmpeg::crop_outside_text), large(zafro::ffmpeg::frame_too_large_text);
    struct Case {
        const char* label;
        fs::path input;
        json crop;
        std::uint32_t width;
        // Shared by the four commands, so they must refuse a case with the same words.
        std::string answer;  // empty: accepted
    };
    // The corner near 2^32 ends at 4294967279 + 16 = 4294967295, the largest 32-bit number. The
    // third case ends at 326 in a picture 320 wide. The narrow strip fits the picture, but at 3840
    // wide its 16 by 240 would grow to 57600 lines. The last two show that a turned file is
    // measured as 240 by 320.
    const Case cases[] = {
        {"far outside",
         fixtures / "h264.mp4",
         {{"x", 5000}, {"y", 5000}, {"width", 16}, {"height", 16}},
         64,
         outside},
        {"a corner near 2^32",
         fixtures / "h264.mp4",
         {{"x", 4294967279u}, {"y", 0}, {"width", 16}, {"height", 16}},
         64,
         outside},
        {"one side past the edge",
         fixtures / "h264.mp4",
         {{"x", 310}, {"y", 0}, {"width", 16}, {"height", 16}},
         64,
         outside},
        {"the stored size of a turned file",
         fixtures / "rotated.mp4",
         {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}},
         64,
         outside},
        {"a narrow strip made 3840 wide",
         fixtures / "h264.mp4",
         {{"x", 0}, {"y", 0}, {"width", 16}, {"height", 240}},
         3840,
         large},
        {"the shown size of a turned file",
         fixtures / "rotated.mp4",
         {{"x", 0}, {"y", 0}, {"width", 240}, {"height", 320}},
         64,
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto o = options(c.input, "gif", 0.2, 1.2, 10, c.width, 0);
        o["crop"] = c.crop;
        // Each case has its own output name, so the existence check at the end cannot be answered
        // by a file from an earlier case.
        const fs::path output = out / ("sortie " + std::to_string(++n) + ".gif");
        o["output"] = utf8_text(output);
        const std::pair<const char*, json> commands[] = {
            {"export_animation", {{"options", o}}},
            {"estimate_output_size", {{"options", o}}},
            {"render_preview_frame", {{"options", o}, {"time", 0.5}}},
            {"render_animated_preview", {{"options", o}, {"time", 0.5}}},
        };
        for (const auto& [name, args] : commands) {
            SCOPED_TRACE(name);
            const auto result = call(name, args);
            // The accepted case goes through the same four commands. Without it, a check that
            // refused every crop would pass this test.
            if (c.answer.empty()) {
                ASSERT_TRUE(result.has_value()) << result.error();
                // The newest animated preview is kept for the page until the next one.
                if (result->is_object() && result->contains("path"))
                    fs::remove(zafro::platform::path_from_text(result->at("path").get<std::string>()));
            } else {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), c.answer);
            }
        }
        // The file exists exactly when the case is accepted: a refused export must not leave even
        // an empty one.
        EXPECT_EQ(fs::exists(output), c.answer.empty());
    }
}

// Changes the input while the palette pass reads it (its analysis reports), as another program would;
// `changed` tells whether that happened and the system let it (Windows may refuse to rename over a file
// FFmpeg holds open).
class InputSwapper : public zafro::core::EventEmitter {
  public:
    explicit InputSwapper(std::function<bool()> swap) : swap_(std::move(swap)) {}
    bool emit(std::string_view, const ordered_json& payload) override {
        // The exchange empties swap_ before the function runs, so the change happens at the first
        // analysis report and at no later one. `changed` stays false when no such report comes or
        // the change fails.
        if (swap_ && payload.value("stage", "") == "analysis") changed = std::exchange(swap_, nullptr)();
        return true;
    }
    bool changed = false;

  private:
    std::function<bool()> swap_;
};

// Two passes read the input by name: a file changed between them would mix two videos in one animation.
TEST_F(Videos, TwoPassesRefuseAnInputChangedBetweenThem) {
    const fs::path dir = work / "changed input";
    fs::create_directories(dir);
    const fs::path input = dir / "vidéo.mp4", output = dir / "sortie.gif";
    // The two ways differ in what they leave behind: a rename puts another file under the name,
    // while an append keeps the same file and makes it longer. The lambdas refer to dir and input,
    // which outlive them.
    const struct {
        const char* label;
        std::function<bool()> change;
    } cases[] = {
        {"another file renamed over it",
         [&] {
             std::error_code error;
             // The overloads with an error code are used because this runs inside emit, in the
             // middle of an export. A refused copy or rename is then a result to report and not an
             // exception thrown through the exporter.
             fs::copy_file(fixtures / "long.mp4", dir / "autre.mp4", fs::copy_options::overwrite_existing,
                           error);
             if (!error) fs::rename(dir / "autre.mp4", input, error);
             // Its own code: a clean-up that works must not turn a refused rename into a change.
             std::error_code ignored;
             if (error) fs::remove(dir / "autre.mp4", ignored);
             return !error;
         }},
        {"written to in place",
         [&] {
             std::ofstream out(input, std::ios::binary | std::ios::app);
             out << "fin";
             // The flush pushes the added bytes out before the result is read, so true means the
             // system took them and the file really is longer.
             return static_cast<bool>(out.flush());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removed first: MinGW's copy_file takes any two files of one drive for the same one.
        fs::remove(input);
        fs::copy_file(fixtures / "h264.mp4", input);
        InputSwapper swapper(c.change);
        const auto o = palette_options(input, zafro::core::ExportFormat::gif, 1.0, 150, output);
        // A memory budget of 0 puts any palette export over the limit and forces the two passes,
        // whatever the machine has. The change falls in the first pass, and the second must notice
        // it.
        const auto result = zafro::ffmpeg::export_animation(o, state_, swapper, 0);
        std::vector<std::string> left;
        // Listed before anything is cleaned up, so the check below sees the folder as the export
        // left it.
        for (const auto& entry : fs::directory_iterator(dir))
            left.push_back(utf8_text(entry.path().filename()));
        // On a system that refuses the change the export has no reason to fail, so the case is
        // reported and left. The output is removed to keep the next case's listing right.
        if (!swapper.changed) {
            std::cout << c.label << ": the input could not be changed during the palette pass here\n";
            fs::remove(output);
            continue;
        }
        ASSERT_FALSE(result.has_value()) << "answered " << *result << " bytes";
        EXPECT_EQ(result.error(), zafro::ffmpeg::input_changed_text);
        // The folder may hold the input and nothing else, which rules out the destination, a
        // hidden export and the second file in a single comparison.
        EXPECT_EQ(left, std::vector<std::string>{utf8_text(input.filename())}) << "a temporary file was left";
    }
}

TEST_F(Videos, TwoPassesWriteTheSameBytesAsOne) {
    using zafro::core::ExportFormat;
    struct Case {
        const char* label;
        fs::path input;
        ExportFormat format;
        bool alpha;
        const char* extension;
    };
    const fs::path out = work / "passes";
    fs::create_directories(out);
    for (const auto& c :
         {Case{"GIF", fixtures / "h264.mp4", ExportFormat::gif, false, ".gif"},
          Case{"GIF of a rotated video", fixtures / "rotated.mp4", ExportFormat::gif, false, ".gif"},
          Case{"APNG palette", fixtures / "h264.mp4", ExportFormat::apng, false, ".png"},
          Case{"APNG palette with alpha", fixtures / "prores4444.mov", ExportFormat::apng, true, ".apng"}}) {
        SCOPED_TRACE(c.label);
        // The two records differ in their output path alone. `one` is exported within the default
        // budget and `two` with a budget of 0, so a difference in the files can come only from the
        // number of passes.
        auto one = palette_options(c.input, c.format, 1.0, 150, out / (std::string("un") + c.extension));
        one.keep_alpha = c.alpha;
        auto two = one;
        two.output = utf8_text(out / (std::string("deux") + c.extension));
        auto one_size = zafro::ffmpeg::export_animation(one, state_, events_);
        ASSERT_TRUE(one_size) << one_size.error();
        const std::size_t before = events_.events().size();
        auto two_size = zafro::ffmpeg::export_animation(two, state_, events_, 0);
        ASSERT_TRUE(two_size) << two_size.error();
#ifndef _WIN32
        // The same export again, watched: its progress comes from a mapping pass.
        PassWitness witness(state_);
        // The witness replaces events_ for this run, so its reports do not appear in the history
        // that ratios() reads further down.
        auto watched = zafro::ffmpeg::export_animation(two, state_, witness, 0);
        ASSERT_TRUE(watched) << watched.error();
        EXPECT_GT(witness.reports, 0);
        // Equal counts mean that not one encoding report came while another process was in the
        // slot.
        EXPECT_EQ(witness.from_mapping_pass, witness.reports);
        // The palette pass, read from its stamps, fills the analysis's share before the mapping pass.
        EXPECT_GE(witness.analyses, 3);
        EXPECT_EQ(witness.analyses_from_stamps, witness.analyses);
        // Of a 0.75-s selection the last packets read stand a few frames before its end.
        EXPECT_GT(witness.last_analysis, 0.75 * zafro::ffmpeg::analysis_share(two));
        // The counterpart within the budget: the same witness must not meet a mapping pass, which
        // also shows that its test can tell the two forms apart.
        PassWitness one_pass(state_);
        ASSERT_TRUE(zafro::ffmpeg::export_animation(one, state_, one_pass));
        EXPECT_EQ(one_pass.from_mapping_pass, 0) << "below the budget the one pass stays";
        EXPECT_GE(one_pass.analyses, 3);
        EXPECT_EQ(one_pass.analyses_from_stamps, one_pass.analyses);
#endif
        EXPECT_EQ(*one_size, *two_size);
        const std::string bytes = read_file(utf8_path(two.output));
        EXPECT_EQ(bytes.size(), *two_size);
        // Compared inside EXPECT_TRUE, so a failure prints the message and not two whole files of
        // binary data.
        EXPECT_TRUE(bytes == read_file(utf8_path(one.output))) << "the two-pass file differs";
        // Progress comes from the mapping pass, in order, up to its last frame.
        const auto all = ratios();
        ASSERT_GT(all.size(), before);
        // Starts one after the first report of the second export, because the entry before that
        // one ends the first export's bar.
        for (std::size_t i = before + 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1]);
        EXPECT_GT(all.back(), 0.8);
    }
}

TEST_F(Videos, CancelStopsEitherPassAndRemovesThePalette) {
    for (bool in_first_pass : {true, false}) {
        SCOPED_TRACE(in_first_pass ? "palette pass" : "mapping pass");
        const fs::path output = work / "deux passes.gif";
        auto o = palette_options(fixtures / "long.mp4", zafro::core::ExportFormat::gif, 8, 640, output);
        o.fps = 30;
        const std::size_t before = events_.events().size();
        // The lambda uses o and the fixture by reference. The future of std::async waits in its
        // destructor until the export has ended, so a failed ASSERT that leaves the test early
        // does not leave the export with dead references.
        auto running = std::async(std::launch::async, [&] {
            return zafro::ffmpeg::export_animation(o, state_, events_, 0, std::nullopt, 1);
        });
        if (in_first_pass) {
            // The first process parked in the slot is the palette pass's.
            for (;;) {
                // Polls until a process stands in the slot. The 1 ms wait on the future sets the
                // pace and at the same time fails the test if the export ends before any process
                // was seen.
                if (state_.running_pid()) break;
                ASSERT_NE(running.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
            }
#ifndef _WIN32
            const auto line = running_command_line(state_);
            // Having palettegen without paletteuse identifies the palette pass on its own. A
            // single run would show both words.
            EXPECT_NE(line.find("palettegen"), std::string::npos) << line;
            EXPECT_EQ(line.find("paletteuse"), std::string::npos) << line;
#endif
        } else {
            // `before` skips the reports of the first turn, which belong to a cancelled export. An
            // encoding report after it means that the mapping pass has started.
            ASSERT_TRUE(events_.wait_for_encoding(before, std::chrono::seconds(120))) << "no progress";
#ifndef _WIN32
            const auto line = running_command_line(state_);
            EXPECT_NE(line.find("[1:v]paletteuse"), std::string::npos) << line;
#endif
        }
        ASSERT_TRUE(zafro::ffmpeg::cancel_conversion(state_));
        ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto result = running.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "cancelled");
        if (in_first_pass) {
            // A cancel in the palette pass has to end the export as a whole. If it only ended the
            // running process, the mapping pass would start and report.
            EXPECT_EQ(events_.encoding_events(before), 0u) << "the mapping pass ran";
        }
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(hidden_exports(work).empty());
        EXPECT_FALSE(state_.claimed());
    }
    // TearDown checks that no palette file is left in the temporary folder.
}

// What FFmpeg decodes of an animation: every frame's pixels (rgb24), one frame after another.
struct Decoded {
    std::string pixels;
    std::size_t frame_bytes = 0;
    // Without a frame size the answer is 0 instead of a division by zero. A partial frame at the
    // end is not counted, since the division rounds down.
    std::size_t frames() const { return frame_bytes ? pixels.size() / frame_bytes : 0; }
    std::string_view frame(std::size_t index) const {
        // The view points into `pixels`, so it is good for as long as this object lives unchanged.
        return std::string_view(pixels).substr(index * frame_bytes, frame_bytes);
    }
};

// Every frame's delay, in hundredths of a second, as its control block states it.
std::vector<unsigned> gif_delays(const std::string& bytes) {
    std::vector<unsigned> delays;
    const auto layout = zafro::image::read_gif_layout(bytes);
    EXPECT_TRUE(layout);
    if (!layout) return delays;
    // The blocks come in file order, so the delays are in frame order. Label F9 is the graphic
    // control extension: after the two bytes that open it, the size byte and the flags, the delay
    // is at offset 4 with its low byte first.
    for (const auto& block : layout->blocks)
        if (block.kind == zafro::image::GifBlock::Kind::extension && block.label == 0xF9)
            delays.push_back(zafro::test::le16(bytes, block.offset + 4));
    return delays;
}

Decoded decode(const fs::path& file) {
    Decoded decoded;
    // Raw video carries no dimensions, so the picture size is read from the file itself before the
    // decoding.
    const auto facts = zafro::test::read_gif(read_file(file));
    EXPECT_TRUE(facts);
    auto command = zafro::ffmpeg::ffmpeg_command();
    EXPECT_TRUE(command);
    // The EXPECTs above record a failure but go on, so this returns an empty result before a
    // missing value is dereferenced. The caller then sees 0 frames.
    if (!command || !facts) return decoded;
    const auto input = zafro::ffmpeg::input_arguments(utf8_text(file));
    command->args = {"-v", "error"};
    command->args.insert(command->args.end(), input.begin(), input.end());
    // Each frame once, whatever its delay (a raw output would repeat it to fill the time).
    command->args.insert(command->args.end(),
                         {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const auto raw = zafro::platform::run_to_end(*command);
    EXPECT_TRUE(raw && raw->exit_code == 0);
    if (raw) decoded.pixels = raw->stdout_bytes;
    // Three bytes a pixel in rgb24. The first factor is widened to size_t so that the whole
    // product is computed in that type.
    decoded.frame_bytes = std::size_t{facts->width} * facts->height * 3;
    return decoded;
}

// The parallel form gives every frame its one-run delay and, for the ordered dithers and none, its pixels;
// the error-diffusion dithers differ only where a chunk's first frame is dithered whole.
TEST_F(Videos, ParallelGifHasTheOneRunsFramesAndDelays) {
    struct Case {
        const char* label;
        const char* input;
        const char* dither;
        bool same_pixels;
    };
    const fs::path out = work / "parallel";
    fs::create_directories(out);
    for (const auto& c :
         {Case{"moving, bayer", "long.mp4", "bayer", true}, Case{"moving, none", "long.mp4", "none", true},
          Case{"still, bayer", "still.mp4", "bayer", true},
          Case{"moving, sierra2_4a", "long.mp4", "sierra2_4a", false},
          Case{"shaped, bayer", "long.mp4", "bayer", true}}) {
        SCOPED_TRACE(c.label);
        const bool shaped = std::string_view(c.label).starts_with("shaped");
        zafro::core::ExportOptions o;
        o.input = utf8_text(fixtures / c.input);
        o.format = zafro::core::ExportFormat::gif;
        o.start = 0.5;
        o.end = 5.9;
        o.fps = 12;
        o.width = 480;
        o.colors = 128;
        o.dither = c.dither;
        // The shape is taken from the label, so this case differs from the first bayer case only
        // in what is set here. Half speed turns 2.7 s into 5.4 s, and at 12 frames a second both
        // give 64.8, rounded up to 65 frames.
        if (shaped) {
            // Cropped, turned, mirrored, slowed down: 2.7 s of video last 5.4 s; three more plays, a pause.
            o.crop = zafro::core::Crop{40, 20, 400, 300};
            o.rotate = 90;
            o.flip = zafro::core::Flip::horizontal;
            o.speed = 0.5;
            o.end = 3.2;
            o.loop_count = 3;
            o.end_pause = 1.5;
        }
        // Asks the planner alone, without exporting. The test first proves that one core does not
        // give the parallel form and eight cores do, since otherwise it could compare two exports
        // made the same way.
        const auto planned = [&](unsigned cores) {
            return zafro::ffmpeg::plan_export(
                o, o.end - o.start,
                zafro::ffmpeg::this_machine(cores, zafro::ffmpeg::default_memory_budget()),
                zafro::ffmpeg::frame_look(o));
        };
        ASSERT_TRUE(planned(1));
        ASSERT_NE(planned(1)->form, zafro::ffmpeg::ExportForm::parallel);
        const auto plan = planned(8);
        ASSERT_TRUE(plan && plan->form == zafro::ffmpeg::ExportForm::parallel)
            << "eight cores take the parallel form";
        ASSERT_EQ(plan->chunks.starts.size(), 6u);

        auto one = o;
        one.output = utf8_text(out / "un.gif");
        auto parallel = o;
        parallel.output = utf8_text(out / "parallele.gif");
        const auto budget = zafro::ffmpeg::default_memory_budget();
        // The last argument is the number of cores, so both forms can be run on any machine.
        // Budget and options are the same for the two exports.
        auto one_size = zafro::ffmpeg::export_animation(one, state_, events_, budget, std::nullopt, 1);
        ASSERT_TRUE(one_size) << one_size.error();
        const std::size_t before = events_.events().size();
        auto parallel_size =
            zafro::ffmpeg::export_animation(parallel, state_, events_, budget, std::nullopt, 8);
        ASSERT_TRUE(parallel_size) << parallel_size.error();
        EXPECT_EQ(*parallel_size, fs::file_size(utf8_path(parallel.output)));
        EXPECT_NEAR(static_cast<double>(*parallel_size), static_cast<double>(*one_size), *one_size * 0.01);

        const auto facts = zafro::test::read_gif(read_file(utf8_path(parallel.output)));
        ASSERT_TRUE(facts) << "a whole GIF";
        EXPECT_EQ(facts->loops, shaped ? 3u : 0u);
        const auto delays = gif_delays(read_file(utf8_path(one.output)));
        // The one run's own count is checked first, so the comparison that follows cannot succeed
        // on two empty lists.
        EXPECT_EQ(delays.size(), 65u);
        EXPECT_EQ(delays, gif_delays(read_file(utf8_path(parallel.output))));
        const Decoded a = decode(utf8_path(one.output));
        const Decoded b = decode(utf8_path(parallel.output));
        ASSERT_EQ(a.frames(), 65u);
        ASSERT_EQ(b.frames(), 65u);
        if (c.same_pixels) {
            EXPECT_TRUE(a.pixels == b.pixels) << "every frame the one run's";
            // Each chunk's first frame is encoded against the frame before it, as in the one run.
            EXPECT_TRUE(read_file(utf8_path(one.output)) == read_file(utf8_path(parallel.output)))
                << "the ordered dithers give the one run's bytes";
        } else {
            // The counts must agree before the loop, which reads both texts at the same positions
            // in steps of one pixel.
            ASSERT_EQ(a.pixels.size(), b.pixels.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < a.pixels.size(); i += 3)
                differing += a.pixels.compare(i, 3, b.pixels, i, 3) != 0;
            // The comparison gives 1 for a pixel that differs in any of its three bytes, so
            // `differing` counts pixels and is divided by the number of pixels, not of bytes.
            const double share = static_cast<double>(differing) / (a.pixels.size() / 3);
            std::cout << "[ parallel ] " << c.label << ": " << differing << " of " << a.pixels.size() / 3
                      << " pixels differ (" << share * 100 << " %)\n";
            EXPECT_LT(share, 0.05);
            // Nothing comes before the first chunk, so its opening frame is dithered as in the one
            // run. Differences can begin only at a later chunk's first frame.
            EXPECT_TRUE(a.frame(0) == b.frame(0)) << "the first chunk starts as the one run";
        }
        // One bar over both stages, in order, nearly full at the end.
        const auto all = ratios();
        ASSERT_GT(all.size(), before + 2);
        for (std::size_t i = before + 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1]);
        EXPECT_GT(all.back(), 0.9);
    }
}

// Every frame's delay as its frame control states it, numerator and denominator.
std::vector<std::pair<unsigned, unsigned>> apng_delays(const std::string& bytes) {
    std::vector<std::pair<unsigned, unsigned>> delays;
    // A PNG starts with 8 bytes of signature. Each chunk then takes 4 bytes of length, 4 of type,
    // the data and 4 of checksum, so the smallest is 12 bytes and the next begins 12 plus the
    // length further on.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = zafro::test::be32(bytes, at);
        // In a frame control the delay's numerator is at byte 20 of the data and the denominator
        // at byte 22, two bytes each. Reading four bytes and shifting right by 16 keeps the first
        // two of them, so for the denominator the two bytes after it are dropped.
        if (bytes.compare(at + 4, 4, "fcTL") == 0 && length == 26)
            delays.emplace_back(zafro::test::be32(bytes, at + 8 + 20) >> 16,
                                zafro::test::be32(bytes, at + 8 + 22) >> 16);
        // The length is widened before the addition, so a very large one moves past the end and
        // stops the loop instead of wrapping round to an earlier position.
        at += 12 + std::size_t{length};
    }
    return delays;
}

// Each frame once, as a viewer composes it, in RGBA.
std::string decoded_rgba(const fs::path& file) {
    auto command = zafro::ffmpeg::ffmpeg_command();
    EXPECT_TRUE(command);
    if (!command) return {};
    const auto input = zafro::ffmpeg::input_arguments(utf8_text(file));
    command->args = {"-v", "error"};
    command->args.insert(command->args.end(), input.begin(), input.end());
    command->args.insert(command->args.end(),
                         {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    const auto raw = zafro::platform::run_to_end(*command);
    EXPECT_TRUE(raw && raw->exit_code == 0);
    return raw ? raw->stdout_bytes : std::string();
}

// The parallel APNG decodes to the one run's frames, with its delays and play count, in both modes.
TEST_F(Videos, ParallelApngHasTheOneRunsFramesAndDelays) {
    const fs::path out = work / "parallel-apng";
    fs::create_directories(out);
    // Moving content with a transparent ramp, long enough to be cut into chunks.
    const fs::path alpha = fixtures / "alpha-long.mov";
    struct Case {
        const char* label;
        fs::path input;
        bool palette, keep_alpha;
    };
    for (const auto& c :
         {Case{"moving, full colour", fixtures / "long.mp4", false, false},
          Case{"moving, palette", fixtures / "long.mp4", true, false},
          Case{"still, full colour", fixtures / "still.mp4", false, false},
          Case{"still, palette", fixtures / "still.mp4", true, false},
          // Where a chunk starts black after a partial change, its first frame cannot be the change FFmpeg
          // drew on a cleared canvas: that chunk is encoded again on its own.
          Case{"flashes, full colour", fixtures / "flashes.mkv", false, false},
          Case{"flashes, palette", fixtures / "flashes.mkv", true, false},
          Case{"alpha, full colour", alpha, false, true}, Case{"alpha, palette", alpha, true, true},
          Case{"shaped, full colour", fixtures / "long.mp4", false, false},
          Case{"shaped, palette", fixtures / "long.mp4", true, false}}) {
        SCOPED_TRACE(c.label);
        const bool shaped = std::string_view(c.label).starts_with("shaped");
        zafro::core::ExportOptions o;
        o.input = utf8_text(c.input);
        o.format = zafro::core::ExportFormat::apng;
        o.apng_palette = c.palette;
        o.keep_alpha = c.keep_alpha;
        o.start = 0.5;
        o.end = 5.9;
        o.fps = 12;
        o.width = 480;
        o.loop_count = 0;
        if (shaped) {
            // Cropped, turned, slowed down: 2.7 s of video last 5.4 s; played four times, with a pause.
            o.crop = zafro::core::Crop{40, 20, 400, 300};
            o.rotate = 90;
            o.speed = 0.5;
            o.end = 3.2;
            o.loop_count = 3;
            o.end_pause = 1.5;
            o.apng_compact = true;
        }
        // As for the GIF, the plan is checked before the exports, so the comparison is known to be
        // between one run and six chunks.
        const auto planned = [&](unsigned cores) {
            return zafro::ffmpeg::plan_export(
                o, o.end - o.start,
                zafro::ffmpeg::this_machine(cores, zafro::ffmpeg::default_memory_budget()),
                zafro::ffmpeg::frame_look(o));
        };
        ASSERT_TRUE(planned(1));
        ASSERT_NE(planned(1)->form, zafro::ffmpeg::ExportForm::parallel);
        const auto plan = planned(8);
        ASSERT_TRUE(plan && plan->form == zafro::ffmpeg::ExportForm::parallel)
            << "eight cores take the parallel form";
        ASSERT_EQ(plan->chunks.starts.size(), 6u);

        auto one = o;
        one.output = utf8_text(out / "un.png");
        auto parallel = o;
        parallel.output = utf8_text(out / "parallele.png");
        const auto budget = zafro::ffmpeg::default_memory_budget();
        auto one_size = zafro::ffmpeg::export_animation(one, state_, events_, budget, std::nullopt, 1);
        ASSERT_TRUE(one_size) << one_size.error();
        const std::size_t before = events_.events().size();
        auto parallel_size =
            zafro::ffmpeg::export_animation(parallel, state_, events_, budget, std::nullopt, 8);
        ASSERT_TRUE(parallel_size) << parallel_size.error();
        const std::string a = read_file(utf8_path(one.output));
        const std::string b = read_file(utf8_path(parallel.output));
        EXPECT_EQ(*parallel_size, b.size());
        std::cout << "[ parallel ] " << c.label << ": " << b.size() << " bytes against " << a.size() << "\n";
        // Each later chunk's first frame is drawn as a change to the frame before it, as in the one run: a
        // still picture does not restart with a whole frame at every edge.
        EXPECT_NEAR(static_cast<double>(b.size()), static_cast<double>(a.size()), a.size() * 0.01);

        // Structure is checked on its own before the pixels, since a decoder may put up with a
        // damaged checksum or a wrong frame count that another viewer refuses.
        const auto whole = zafro::image::check_animation(zafro::image::AnimationFormat::apng, b);
        ASSERT_TRUE(whole) << "IEND last, every CRC, acTL's count";
        EXPECT_EQ(whole->frames, 65u);
        const auto facts_one = zafro::test::read_png(a);
        const auto facts = zafro::test::read_png(b);
        ASSERT_TRUE(facts_one && facts);
        EXPECT_EQ(facts->loops, facts_one->loops);
        // An APNG states the total number of plays, so three repeats are stored as 4. The GIF of
        // the same setting stores 3.
        EXPECT_EQ(facts->loops, shaped ? 4u : 0u);
        EXPECT_EQ(facts->png_colour_type, facts_one->png_colour_type);
        const auto delays = apng_delays(a);
        ASSERT_EQ(delays.size(), 65u);
        EXPECT_EQ(apng_delays(b), delays);
        const std::string pixels = decoded_rgba(utf8_path(one.output));
        // The size shows that the reference itself decoded into 65 whole frames. Two failed
        // decodings would otherwise give two empty strings and compare equal.
        EXPECT_EQ(pixels.size(), std::size_t{65} * facts->width * facts->height * 4);
        EXPECT_TRUE(pixels == decoded_rgba(utf8_path(parallel.output))) << "every frame the one run's";

        const auto all = ratios();
        ASSERT_GT(all.size(), before + 2);
        for (std::size_t i = before + 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1]);
        EXPECT_GT(all.back(), 0.9);
    }
    EXPECT_TRUE(hidden_exports(out).empty());
}

// A cancel in either stage stops every run, leaves no chunk and no destination.
TEST_F(Videos, CancelStopsEveryParallelRun) {
    struct Case {
        const char* label;
        zafro::core::ExportFormat format;
        bool palette;
        double encoding;  // a ratio of the bar past which the encoding runs are under way
    };
    for (const auto& c : {Case{"GIF", zafro::core::ExportFormat::gif, true, 0.86},
                          Case{"APNG", zafro::core::ExportFormat::apng, false, 0.2},
                          Case{"APNG with a palette", zafro::core::ExportFormat::apng, true, 0.65}}) {
        // 0 cancels as soon as a process is seen. The other value waits until the bar has passed
        // the case's own limit, where the encoding has begun; the limits differ because the first
        // stage takes a different share of the bar in each form.
        for (const int after_events : {0, 3}) {
            SCOPED_TRACE(testing::Message()
                         << c.label << (after_events == 0 ? ", first stage" : ", encoding"));
            zafro::core::ExportOptions o;
            o.input = utf8_text(fixtures / "long.mp4");
            o.output =
                utf8_text(work / (c.format == zafro::core::ExportFormat::gif ? "annule-parallele.gif"
                                                                             : "annule-parallele.png"));
            o.format = c.format;
            o.apng_palette = c.palette;
            o.end = 8;
            o.fps = 25;
            o.width = 640;
            o.colors = 256;
            o.dither = "sierra2_4a";
            // A new emitter for each turn, so the last event looked at below cannot be the nearly
            // full bar of an earlier export.
            RecordingEmitter seen;
            std::future<std::expected<std::uint64_t, std::string>> running =
                std::async(std::launch::async, [&] {
                    return zafro::ffmpeg::export_animation(o, state_, seen,
                                                           zafro::ffmpeg::default_memory_budget(), 8);
                });
            if (after_events == 0) {
                // Gives a process up to 4 s to appear, in steps of 10 ms. The ASSERT after the two
                // branches tells whether one did.
                for (int i = 0; i < 400 && !state_.running_pid(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                bool encoding = false;
                // Looks at the newest ratio every 10 ms, for at most about 60 s.
                for (int i = 0; i < 6000 && !encoding; ++i) {
                    const auto events = seen.events();
                    encoding = !events.empty() && events.back().second.at("ratio").get<double>() > c.encoding;
                    if (!encoding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ASSERT_TRUE(encoding) << "no progress from the encoding runs";
            }
            ASSERT_TRUE(state_.running_pid());
            // Taken before the cancel, which empties the slot. The attribute avoids a warning on
            // Windows, where the check that uses the number is left out.
            [[maybe_unused]] const auto pid = *state_.running_pid();
            ASSERT_TRUE(state_.cancel());
            ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const auto result = running.get();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "cancelled");
            EXPECT_FALSE(fs::exists(utf8_path(o.output)));
            EXPECT_TRUE(hidden_exports(work).empty());
            // No chunk, palette or piece left in the temporary folder.
            for (const auto& entry : fs::recursive_directory_iterator(work / "tmp"))
                EXPECT_FALSE(entry.is_regular_file()) << entry.path();
#ifndef _WIN32
            // An ended process keeps its entry in /proc until its parent has collected it, so a
            // missing entry means that the run was both stopped and waited for.
            EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the run the cancel found has ended";
#endif
            EXPECT_FALSE(state_.claimed());
        }
    }
}

TEST_F(Videos, CancelWithNoExportAnswersNull) {
    // Cancelling with nothing to cancel is no error, so the page may send it at a moment when the
    // export has just ended.
    auto result = call("cancel_conversion", json::object());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
    EXPECT_FALSE(state_.claimed());
}

// ---- preview

TEST_F(Videos, PreviewIsAOneFrameImageOfTheChosenWidth) {
    struct Case {
        const char* label;
        json options;
        double time;
        const char* prefix;
        std::uint32_t width, height;
    };
    json alpha = options(fixtures / "prores4444.mov", "apng", 0, 1, 10, 96, 0);
    alpha["keepAlpha"] = true;
    // One case asks for a time of -3, before the selection starts, and still has to get a picture.
    // The heights follow from the shown size: 240 by 320 at width 120 gives 160.
    const std::vector<Case> cases = {
        {"GIF", options(fixtures / "h264.mp4", "gif", 0, 2, 15, 200, 0), 1.0, "data:image/gif;base64,", 200,
         150},
        {"GIF before the start", options(fixtures / "h264.mp4", "gif", 0, 2, 15, 64, 0), -3,
         "data:image/gif;base64,", 64, 48},
        {"APNG", options(fixtures / "rotated.mp4", "apng", 0, 2, 15, 120, 0), 0.5, "data:image/png;base64,",
         120, 160},
        {"APNG with alpha", alpha, 0.2, "data:image/png;base64,", 96, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = call("render_preview_frame", {{"options", c.options}, {"time", c.time}});
        ASSERT_TRUE(result.has_value()) << result.error();
        const std::string url = result->get<std::string>();
        ASSERT_TRUE(url.starts_with(c.prefix)) << url.substr(0, 40);
        // Some base64 writers break their lines. The data URL must be one unbroken text, and
        // base64_decode would turn a line feed into its marker.
        EXPECT_EQ(url.find('\n'), std::string::npos);
        const std::string bytes =
            base64_decode(std::string_view(url).substr(std::string_view(c.prefix).size()));
        auto facts =
            url.starts_with("data:image/gif") ? zafro::test::read_gif(bytes) : zafro::test::read_png(bytes);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->frames, 1u);
        EXPECT_EQ(facts->width, c.width);
        EXPECT_EQ(facts->height, c.height);
    }
}

TEST_F(Videos, PreviewOfAnAudioFileIsAnExcerptFailure) {
    auto result =
        call("render_preview_frame",
             {{"options", options(fixtures / "audio-only.mp4", "gif", 0, 2, 15, 200, 0)}, {"time", 1}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Encodage de l'extrait impossible.");
}

// ---- estimate

TEST_F(Videos, ShortEstimateIsTheExportsExactSize) {
    for (const char* format : {"gif", "apng"}) {
        SCOPED_TRACE(format);
        json o = options(fixtures / "h264.mp4", format, 0.5, 2.0, 12, 160, 0);
        // Estimated before an output is set, as the editor does while the user has not yet chosen
        // a file.
        auto estimate = call("estimate_output_size", {{"options", o}});
        ASSERT_TRUE(estimate.has_value()) << estimate.error();
        // The label is a char pointer, so the format is compared as a std::string: comparing two
        // pointers would not compare the texts.
        o["output"] =
            utf8_text(work / (std::string("exact.") + (format == std::string("gif") ? "gif" : "png")));
        auto exported = call("export_animation", {{"options", o}});
        ASSERT_TRUE(exported.has_value()) << exported.error();
        EXPECT_EQ(estimate->get<std::uint64_t>(), exported->get<std::uint64_t>());
    }
}

TEST_F(Videos, SampledEstimateIsNearTheExportsSize) {
    for (const char* format : {"gif", "apng"}) {
        SCOPED_TRACE(format);
        json o = options(fixtures / "long.mp4", format, 0.5, 7.5, 10, 240, 0);
        auto estimate = call("estimate_output_size", {{"options", o}});
        ASSERT_TRUE(estimate.has_value()) << estimate.error();
        o["output"] =
            utf8_text(work / (std::string("sampled.") + (format == std::string("gif") ? "gif" : "png")));
        auto exported = call("export_animation", {{"options", o}});
        ASSERT_TRUE(exported.has_value()) << exported.error();
        // Seven seconds are too long for the exact answer of the test above, so the estimate is
        // allowed to be off by up to 30 per cent on either side.
        const double ratio = estimate->get<double>() / exported->get<double>();
        EXPECT_GT(ratio, 0.7) << *estimate << " vs " << *exported;
        EXPECT_LT(ratio, 1.3) << *estimate << " vs " << *exported;
    }
}

// The estimate's one run per position must write what the two separate runs write, byte for byte: the
// palette of the palette graphs comes from the excerpt's frames in both.
TEST_F(Videos, OneRunWritesTheBytesOfTheSeparateExcerptAndFrameRuns) {
    // Start and end keep their defaults, because the position and the length are passed to the
    // encoding calls directly.
    auto record = [](const fs::path& input, zafro::core::ExportFormat format, std::uint32_t colors,
                     const char* dither, bool palette, bool alpha, bool compact) {
        zafro::core::ExportOptions o;
        o.input = utf8_text(input);
        o.format = format;
        o.fps = 12;
        o.width = 160;
        o.colors = colors;
        o.dither = dither;
        o.apng_palette = palette;
        o.keep_alpha = alpha;
        o.apng_compact = compact;
        return o;
    };
    using zafro::core::ExportFormat;
    struct Case {
        const char* label;
        zafro::core::ExportOptions options;
        std::vector<double> positions;
    };
    const fs::path long_clip = fixtures / "long.mp4", alpha_clip = fixtures / "prores4444.mov";
    // Up to the end of the 8-s clip; past it every run writes nothing.
    const std::vector<double> positions = {0, 2.75, 5.5, 7.2};
    const std::vector<Case> cases = {
        {"GIF", record(long_clip, ExportFormat::gif, 128, "sierra2_4a", false, false, false), positions},
        {"GIF bayer, 16 colours", record(long_clip, ExportFormat::gif, 16, "bayer", false, false, false),
         positions},
        {"APNG full colour", record(long_clip, ExportFormat::apng, 256, "", false, false, false), positions},
        {"APNG full colour, compact",
         record(long_clip, ExportFormat::apng, 256, "", false, false, true),
         {3.1}},
        {"APNG palette", record(long_clip, ExportFormat::apng, 256, "", true, false, false), positions},
        {"APNG full colour with alpha",
         record(alpha_clip, ExportFormat::apng, 256, "", false, true, false),
         {0, 0.4}},
        {"APNG palette with alpha",
         record(alpha_clip, ExportFormat::apng, 256, "", true, true, false),
         {0, 0.4}},
        {"GIF of an alpha clip",
         record(alpha_clip, ExportFormat::gif, 64, "none", false, true, false),
         {0.4}},
    };
    for (const auto& c : cases) {
        for (double position : c.positions) {
            SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(position));
            // The two runs made one by one are the reference. They differ only in the last
            // argument, which asks for the single frame instead of the whole second.
            const auto excerpt = zafro::ffmpeg::encode_excerpt(c.options, position, 1.0, false);
            const auto frame = zafro::ffmpeg::encode_excerpt(c.options, position, 1.0, true);
            ASSERT_TRUE(excerpt.has_value()) << excerpt.error();
            ASSERT_TRUE(frame.has_value()) << frame.error();
            EXPECT_GT(frame->size(), 0u);
            // One frame must take less room than the excerpt it is taken from. Equal sizes would
            // mean that the flag had no effect and the comparison below proved little.
            EXPECT_LT(frame->size(), excerpt->size());
            // In one pass, and as a palette pass then a mapping pass with the two outputs.
            for (bool two_passes : {false, true}) {
                SCOPED_TRACE(two_passes ? "two passes" : "one pass");
                const auto both =
                    zafro::ffmpeg::encode_excerpt_and_frame(c.options, position, 1.0, nullptr, two_passes);
                ASSERT_TRUE(both.excerpt.has_value()) << both.excerpt.error();
                ASSERT_TRUE(both.frame.has_value()) << both.frame.error();
                EXPECT_TRUE(*both.excerpt == *excerpt)
                    << both.excerpt->size() << " bytes against " << excerpt->size();
                EXPECT_TRUE(*both.frame == *frame)
                    << both.frame->size() << " bytes against " << frame->size();
            }
            // The lone frame has a two-pass form of its own. Its palette must still come from the
            // excerpt's frames, or the bytes would not match.
            const auto lone = zafro::ffmpeg::encode_excerpt(c.options, position, 1.0, true, nullptr, true);
            ASSERT_TRUE(lone.has_value()) << lone.error();
            EXPECT_TRUE(*lone == *frame)
                << "the lone frame in two passes: " << lone->size() << " bytes against " << frame->size();
        }
    }
}

// Above the memory budget a palette graph runs as two passes, whose bytes are the one pass's.
TEST_F(Videos, EstimateAndFrameOverTheMemoryBudgetAnswerAsWithinIt) {
    for (const char* format : {"gif", "apng"}) {
        SCOPED_TRACE(format);
        auto o =
            zafro::core::decode_export_options(options(fixtures / "long.mp4", format, 0.5, 7.5, 10, 240, 0));
        ASSERT_TRUE(o.has_value());
        o->apng_palette = true;
        // The same sizes are asked for a 2-s and a 7-s selection, so a short and a long estimate
        // both go over the budget.
        for (double end : {2.5, 7.5}) {
            SCOPED_TRACE(end);
            o->end = end;
            const auto within = zafro::ffmpeg::estimate_output_size(*o, runtime_);
            // A budget of 1 is below what any palette graph needs, so the two passes are forced.
            // The default budget of the line before keeps the single one.
            const auto over = zafro::ffmpeg::estimate_output_size(*o, runtime_, 1);
            ASSERT_TRUE(within.has_value()) << within.error();
            ASSERT_TRUE(over.has_value()) << over.error();
            EXPECT_EQ(*over, *within);
        }
        // The loop has left the end at 7.5, so 3.3 s lies inside the selection.
        const auto within = zafro::ffmpeg::render_preview_frame(*o, 3.3);
        const auto over = zafro::ffmpeg::render_preview_frame(*o, 3.3, 1);
        ASSERT_TRUE(within.has_value()) << within.error();
        ASSERT_TRUE(over.has_value()) << over.error();
        EXPECT_EQ(*over, *within);
    }
}

TEST_F(Videos, OneRunOfAnAudioFileFailsBothAnswers) {
    zafro::core::ExportOptions o;
    o.input = utf8_text(fixtures / "audio-only.mp4");
    // One process makes both results here, so when it fails neither may be left as a success with
    // empty bytes.
    const auto both = zafro::ffmpeg::encode_excerpt_and_frame(o, 0, 1.0);
    ASSERT_FALSE(both.excerpt.has_value());
    ASSERT_FALSE(both.frame.has_value());
    EXPECT_EQ(both.excerpt.error(), "Encodage de l'extrait impossible.");
    EXPECT_EQ(both.frame.error(), "Encodage de l'extrait impossible.");
}

TEST_F(Videos, EstimateOfAnAudioFileIsAnExcerptFailure) {
    for (double end : {2.0, 10.0}) {
        SCOPED_TRACE(end);
        auto result = call("estimate_output_size",
                           {{"options", options(fixtures / "audio-only.mp4", "gif", 0, end, 15, 200, 0)}});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Encodage de l'extrait impossible.");
    }
}

}  // namespace

namespace {

// Setting a quality is what sends a GIF to our own encoder; the tests below reset it to get
// FFmpeg's output for comparison. The window and rate are those of the parallel tests, 5.4 s at 12
// frames a second.
zafro::core::ExportOptions engine_options(const fs::path& input, std::uint32_t quality) {
    zafro::core::ExportOptions o;
    o.input = utf8_text(input);
    o.format = zafro::core::ExportFormat::gif;
    o.start = 0.5;
    o.end = 5.9;
    o.fps = 12;
    o.width = 480;
    o.colors = 128;
    o.dither = "auto";
    o.quality = quality;
    return o;
}

}  // namespace

// Our encoder: the same bytes on one core and on eight (other chunks, other threads), the one run's
// timing (a still frame merged into the one before keeps the total), its loop count, a whole GIF that
// FFmpeg decodes; a lower quality is smaller.
TEST_F(Videos, EngineGifIsTheSameOnAnyNumberOfCoresAndKeepsTheTiming) {
    const fs::path out = work / "moteur";
    fs::create_directories(out);
    const auto budget = zafro::ffmpeg::default_memory_budget();
    auto today = engine_options(fixtures / "long.mp4", 100);
    // Without a quality the export goes through FFmpeg. Only its delays are used, as the timing
    // that our encoder has to reproduce.
    today.quality.reset();
    today.dither = "sierra2_4a";
    today.loop_count = 2;
    today.output = utf8_text(out / "aujourdhui.gif");
    ASSERT_TRUE(zafro::ffmpeg::export_animation(today, state_, events_, budget, std::nullopt, 1));
    const auto today_delays = gif_delays(read_file(utf8_path(today.output)));
    const auto total = [](const std::vector<unsigned>& d) { return std::accumulate(d.begin(), d.end(), 0u); };
    std::uint64_t previous_size = 0;
    // The order matters: the size of each turn is compared with the one before, so the higher
    // quality has to come first.
    for (const std::uint32_t quality : {100u, 60u}) {
        SCOPED_TRACE(quality);
        auto o = engine_options(fixtures / "long.mp4", quality);
        o.loop_count = 2;
        auto one = o, eight = o;
        one.output = utf8_text(out / "un.gif");
        eight.output = utf8_text(out / "huit.gif");
        const std::size_t before = events_.events().size();
        const auto one_size = zafro::ffmpeg::export_animation(one, state_, events_, budget, std::nullopt, 1);
        ASSERT_TRUE(one_size) << one_size.error();
        const auto eight_size =
            zafro::ffmpeg::export_animation(eight, state_, events_, budget, std::nullopt, 8);
        ASSERT_TRUE(eight_size) << eight_size.error();
        const std::string bytes = read_file(utf8_path(one.output));
        EXPECT_TRUE(bytes == read_file(utf8_path(eight.output)));
        EXPECT_EQ(*one_size, bytes.size());
        const auto facts = zafro::test::read_gif(bytes);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->loops, 2u);
        const auto delays = gif_delays(bytes);
        // The sums are compared and not the lists. Two frames of 8 hundredths that become one of
        // 16 give a shorter list with the same total.
        EXPECT_EQ(total(delays), total(today_delays));
        // One frame for each control block, so a merged frame must be gone from the picture data
        // as well as from the timing.
        EXPECT_EQ(decode(utf8_path(one.output)).frames(), delays.size());
        if (previous_size) {
            EXPECT_LT(*one_size, previous_size);
        }
        previous_size = *one_size;
        const auto events = events_.events();
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events.back().second.at("ratio").get<double>(), 1.0);
    }
}

// The editor's jobs of a GIF with a quality go through our encoder: the animated preview is the very file an
// export of its window writes, the rendered frame one frame of ours, the estimate near the export's size.
TEST_F(Videos, EditorJobsWithAQualityUseOurEncoder) {
    const auto budget = zafro::ffmpeg::default_memory_budget();
    const auto o = engine_options(fixtures / "long.mp4", 80);
    auto today = o;
    today.quality.reset();

    const auto preview = zafro::ffmpeg::render_animated_preview(o, 2.0);
    ASSERT_TRUE(preview) << preview.error();
    // Read at once, because the next call to render_animated_preview replaces the newest preview
    // and this file may not outlive it.
    const std::string previewed = read_file(preview->path);
    auto window = o;
    // The window comes from the preview's own answer rather than from the time asked for, so the
    // export covers exactly what was encoded.
    window.start = preview->start;
    window.end = preview->start + preview->duration;
    window.output = utf8_text(work / "fenetre.gif");
    ASSERT_TRUE(zafro::ffmpeg::export_animation(window, state_, events_, budget, std::nullopt, 3));
    EXPECT_TRUE(previewed == read_file(utf8_path(window.output)));
    const auto theirs = zafro::ffmpeg::render_animated_preview(today, 2.0);
    ASSERT_TRUE(theirs) << theirs.error();
    // Makes sure that the quality has an effect: if both went through the same encoder, the
    // equality above would say nothing about which one it was.
    EXPECT_FALSE(read_file(theirs->path) == previewed);
    // The newest preview is kept until exit; this fixture wants its folder empty.
    zafro::ffmpeg::remove_temp_file(theirs->path);

    const auto frame = zafro::ffmpeg::render_preview_frame(o, 2.0, budget);
    ASSERT_TRUE(frame) << frame.error();
    const std::string prefix = "data:image/gif;base64,";
    ASSERT_TRUE(frame->starts_with(prefix));
    const auto ours = zafro::test::read_gif(base64_decode(frame->substr(prefix.size())));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->frames, 1u);
    EXPECT_EQ(ours->width, 480u);
    const auto their_frame = zafro::ffmpeg::render_preview_frame(today, 2.0, budget);
    ASSERT_TRUE(their_frame);
    // The same cross-check for the rendered frame, whose data URLs can be compared directly.
    EXPECT_NE(*their_frame, *frame);

    auto whole = o;
    whole.output = utf8_text(work / "entier.gif");
    const auto size = zafro::ffmpeg::export_animation(whole, state_, events_, budget, std::nullopt, 3);
    ASSERT_TRUE(size) << size.error();
    const auto estimate = zafro::ffmpeg::estimate_output_size(o, runtime_);
    ASSERT_TRUE(estimate) << estimate.error();
    // The estimate may miss the size of the full export by up to 30 per cent in either direction.
    EXPECT_NEAR(static_cast<double>(*estimate) / static_cast<double>(*size), 1.0, 0.3);
}

// A cancel while our threads encode (no FFmpeg left running) ends the export: no file, no chunk left.
TEST_F(Videos, CancelDuringOurEncodingLeavesNothing) {
    auto o = engine_options(fixtures / "long.mp4", 90);
    o.end = 8;
    o.fps = 25;
    o.width = 640;
    o.output = utf8_text(work / "annule-moteur.gif");
    RecordingEmitter seen;
    auto running = std::async(std::launch::async, [&] {
        return zafro::ffmpeg::export_animation(o, state_, seen, zafro::ffmpeg::default_memory_budget(), 2);
    });
    bool encoding = false;
    // Waits at most about 30 s for the newest event to be of the encoding stage. From there on the
    // work is done by threads of this process, so the cancel has no FFmpeg process to end and must
    // reach those threads by itself.
    for (int i = 0; i < 6000 && !encoding; ++i) {
        const auto events = seen.events();
        encoding = !events.empty() && events.back().second.at("stage") == "encoding";
        if (!encoding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(encoding);
    ASSERT_TRUE(state_.cancel());
    // The limit makes threads that do not notice the cancel fail the test here instead of
    // finishing the whole encoding unseen.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_FALSE(fs::exists(utf8_path(o.output)));
    EXPECT_TRUE(hidden_exports(work).empty());
    for (const auto& entry : fs::recursive_directory_iterator(work / "tmp"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    EXPECT_FALSE(state_.claimed());
}
