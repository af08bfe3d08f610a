// zafro-sidecar-outputs OUTPUT_FOLDER FIXTURES_FOLDER [INPUT...]
// Runs the driver's own FFmpeg work on the test videos with the sidecar beside this program and writes
// every result into OUTPUT_FOLDER, one file per case: exports with each dither, APNG in both modes with and
// without alpha, one and two passes, the estimate's excerpt-and-frame run, a preview frame and the probe's
// answers. Built for Linux and for Windows, so the two sidecars can be compared byte for byte on the same
// argument lists. Each further INPUT gets a probe and a short GIF (decoder coverage).

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/editor/preview.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/command_line.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::core::ExportFormat;
using zafro::core::ExportOptions;

// Each case becomes an ExportOptions through options_of and is handed to the driver's export,
// excerpt or preview call, and what comes back ends up as a file in the folder held by one shared
// Results. Exports write their own file at a path Results gives them, while the other calls return
// bytes or text that Results writes. A failed case is counted and the run goes on, so one bad case
// does not hide the rest, and the count decides the exit code at the end. Refused probes and
// refused extra inputs are written as results instead of counted.
constexpr std::uint64_t one_pass = std::numeric_limits<std::uint64_t>::max();
// The two extremes of the budget, so that a case settles the number of passes itself and not by
// how large its video is.
constexpr std::uint64_t two_passes = 0;

class NoEvents : public zafro::core::EventEmitter {
  public:
    // Events are dropped: the results are the files alone.
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// Filled by position in the tables of main, so the field order matters: three bools stand side by
// side, and swapping two of them would still compile while changing what the cases test. The name
// goes into the result's file name and must be unique within its table, or a later case overwrites
// an earlier one.
struct Case {
    std::string name;
    std::string input;
    ExportFormat format;
    std::string dither;
    std::uint32_t colors;
    bool keep_alpha;
    bool apng_palette;
    bool apng_compact;
    std::uint64_t budget;
};

// to_chars without a precision gives the shortest text that reads back as the same double and
// ignores the locale, so 29.97 is "29.97" and 30.0 is "30" on both systems. That form needs far
// fewer than 64 characters.
std::string number(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Leaves the output unset, as only run_export needs a file path; the other callers get their
// result in memory.
ExportOptions options_of(const Case& c, const fs::path& fixtures) {
    ExportOptions options;
    options.input = zafro::platform::path_text(fixtures / c.input);
    options.format = c.format;
    // A span of 1.2 seconds, about 12 frames at 10 fps, keeps each case short. The times given to
    // the excerpt and preview calls, 0.5 and 1.0, lie inside it.
    options.start = 0.2;
    options.end = 1.4;
    options.fps = 10;
    options.width = 160;
    options.loop_count = 0;
    options.colors = c.colors;
    options.dither = c.dither;
    options.keep_alpha = c.keep_alpha;
    options.apng_palette = c.apng_palette;
    options.apng_compact = c.apng_compact;
    return options;
}

class Results {
  public:
    explicit Results(fs::path folder) : folder_(std::move(folder)) {}

    void write(const std::string& name, std::string_view bytes) {
        // Binary mode, or Windows would write each "\n" as "\r\n" and even equal results would
        // differ between the two systems.
        std::ofstream out(folder_ / zafro::platform::path_from_text(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // One check is enough for all three steps: a failed open or write leaves the stream in a
        // failed state, which still shows after the flush.
        if (!out.flush()) fail(name, "cannot write the result");
    }
    void fail(const std::string& name, const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        ++failures_;
    }
    // For a result that is written by the export itself and so does not go through write.
    fs::path path(const std::string& name) const { return folder_ / zafro::platform::path_from_text(name); }
    int failures() const { return failures_; }

  private:
    fs::path folder_;
    int failures_ = 0;
};

void run_export(const Case& c, const fs::path& fixtures, Results& results) {
    auto options = options_of(c, fixtures);
    const std::string name = "export-" + c.name + (c.format == ExportFormat::gif ? ".gif" : ".png");
    options.output = zafro::platform::path_text(results.path(name));
    // A new state for each case, so nothing carries over from the export before.
    zafro::core::ConversionState state;
    NoEvents events;
    const auto size = zafro::ffmpeg::export_animation(options, state, events, c.budget);
    if (!size) results.fail(name, size.error());
}

// The excerpt and the frame succeed or fail separately: one can be written while the other is
// counted as a failure. This call takes a yes or no for two passes where the export takes a
// budget, so here any budget other than 0 means one pass.
void run_excerpt_and_frame(const Case& c, const fs::path& fixtures, Results& results) {
    const auto options = options_of(c, fixtures);
    const auto both =
        zafro::ffmpeg::encode_excerpt_and_frame(options, 0.5, 1.0, nullptr, c.budget == two_passes);
    const std::string extension = c.format == ExportFormat::gif ? ".gif" : ".png";
    if (both.excerpt)
        results.write("excerpt-" + c.name + extension, *both.excerpt);
    else
        results.fail("excerpt-" + c.name, both.excerpt.error());
    if (both.frame)
        results.write("frame-" + c.name + extension, *both.frame);
    else
        results.fail("frame-" + c.name, both.frame.error());
}

void run_probe(const fs::path& input, const std::string& name, Results& results) {
    const auto info = zafro::ffmpeg::probe_video(zafro::platform::path_text(input));
    if (!info) {
        // A refusal is an answer too: both sidecars must give the same one.
        results.write("probe-" + name + ".txt", "error " + info.error() + "\n");
        return;
    }
    results.write("probe-" + name + ".txt", "duration " + number(info->duration) + "\nwidth " +
                                                std::to_string(info->width) + "\nheight " +
                                                std::to_string(info->height) + "\nfps " + number(info->fps) +
                                                "\nalpha " + (info->has_alpha ? "yes" : "no") + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = zafro::platform::command_line(argc, argv);
    // The program's own name is args[0], so the two folders make three. Wrong usage exits with 2,
    // apart from the 1 of a failed case.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: zafro-sidecar-outputs OUTPUT_FOLDER FIXTURES_FOLDER [INPUT...]\n");
        return 2;
    }
    const fs::path out = zafro::platform::path_from_text(args[1]);
    const fs::path fixtures = zafro::platform::path_from_text(args[2]);
    // Must come before the first result, since opening an output stream does not create folders.
    // An existing folder is accepted and keeps the files it has.
    fs::create_directories(out);
    Results results(out);

    const auto gif = ExportFormat::gif;
    const auto apng = ExportFormat::apng;
    // The preview below picks its case from this table by index, so new rows belong after
    // "gif-alpha" unless that index is changed too.
    const std::vector<Case> exports{
        {"gif-none", "h264.mp4", gif, "none", 256, false, false, false, one_pass},
        {"gif-bayer", "h264.mp4", gif, "bayer", 256, false, false, false, one_pass},
        {"gif-floyd", "h264.mp4", gif, "floyd_steinberg", 256, false, false, false, one_pass},
        {"gif-sierra2", "h264.mp4", gif, "sierra2", 256, false, false, false, one_pass},
        {"gif-sierra2_4a", "h264.mp4", gif, "sierra2_4a", 256, false, false, false, one_pass},
        // Fewer colours than 256: the palette's size and its transparent slot.
        {"gif-16-colours", "h264.mp4", gif, "sierra2_4a", 16, false, false, false, one_pass},
        // Transparent frames: how each frame is disposed of before the next.
        {"gif-alpha", "anim.png", gif, "sierra2_4a", 256, true, false, false, one_pass},
        {"gif-alpha-prores", "prores4444.mov", gif, "bayer", 64, true, false, false, one_pass},
        {"gif-from-gif", "anim.gif", gif, "none", 128, false, false, false, one_pass},
        {"gif-two-passes", "h264.mp4", gif, "sierra2_4a", 64, false, false, false, two_passes},
        {"gif-alpha-two-passes", "anim.png", gif, "floyd_steinberg", 256, true, false, false, two_passes},
        {"apng-fast", "h264.mp4", apng, "", 256, false, false, false, one_pass},
        {"apng-compact", "h264.mp4", apng, "", 256, false, false, true, one_pass},
        {"apng-alpha-fast", "anim.png", apng, "", 256, true, false, false, one_pass},
        {"apng-alpha-compact", "anim.png", apng, "", 256, true, false, true, one_pass},
        {"apng-vp9-alpha", "alpha-vp9.webm", apng, "", 256, true, false, false, one_pass},
        {"apng-palette", "h264.mp4", apng, "", 256, false, true, false, one_pass},
        {"apng-palette-alpha", "anim.png", apng, "", 256, true, true, true, one_pass},
        {"apng-palette-two-passes", "anim.png", apng, "", 256, true, true, false, two_passes},
    };
    for (const auto& c : exports) run_export(c, fixtures, results);

    // These names may repeat those of the exports, as "gif-two-passes" does, because the files
    // start with "excerpt-" or "frame-" instead of "export-".
    const std::vector<Case> excerpts{
        {"gif", "h264.mp4", gif, "sierra2_4a", 256, false, false, false, one_pass},
        {"gif-two-passes", "h264.mp4", gif, "bayer", 32, false, false, false, two_passes},
        {"apng", "anim.png", apng, "", 256, true, false, false, one_pass},
        {"apng-palette", "h264.mp4", apng, "", 256, false, true, true, one_pass},
    };
    for (const auto& c : excerpts) run_excerpt_and_frame(c, fixtures, results);

    // Index 6 is "gif-alpha", the name its result file carries.
    const auto preview = zafro::ffmpeg::render_preview_frame(options_of(exports[6], fixtures), 1.0, one_pass);
    if (preview)
        results.write("preview-gif-alpha.txt", *preview);
    else
        results.fail("preview-gif-alpha", preview.error());

    for (const char* name : {"h264.mp4", "alpha-vp9.webm", "prores4444.mov", "anim.gif", "anim.png",
                             "rotated.mp4", "audio-only.mp4", "two-video.mkv", "not-video.mp4"})
        run_probe(fixtures / name, name, results);

    // The inputs follow the two folders; with none given the loop does not run.
    for (std::size_t i = 3; i < args.size(); ++i) {
        const fs::path input = zafro::platform::path_from_text(args[i]);
        // Only the file name is kept, so inputs need distinct names: a/clip.mkv and b/clip.mkv
        // would both write probe-clip.mkv.txt.
        const std::string name = zafro::platform::path_text(input.filename());
        run_probe(input, name, results);
        // The empty input is a placeholder, replaced below by the full path, as this file need not
        // lie in the fixtures folder. The budget has no effect here, since encode_excerpt is told
        // the passes by its last argument.
        Case c{name, "", gif, "none", 64, true, false, false, one_pass};
        auto options = options_of(c, fixtures);
        options.input = zafro::platform::path_text(input);
        // The first half second, about 5 frames, so that even a very short input has something to
        // decode.
        options.start = 0;
        options.end = 0.5;
        const auto bytes = zafro::ffmpeg::encode_excerpt(options, 0, 0.5, false);
        // An input that gives no picture is refused: both sidecars must refuse it the same way.
        if (bytes)
            results.write("decoded-" + name + ".gif", *bytes);
        else
            results.write("decoded-" + name + ".txt", "error " + bytes.error() + "\n");
    }
    return results.failures() == 0 ? 0 : 1;
}
