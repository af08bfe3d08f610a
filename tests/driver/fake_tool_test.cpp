// The commands run through the command host, with the fake ffmpeg placed beside a copy of it, and the
// temporary folder on a fresh one so that any temporary file left behind shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/run/progress.hpp"
#include "ffmpeg/run/run_queue.hpp"
#include "platform/cores.hpp"
#include "platform/process.hpp"
#include "test_support/cores.hpp"
#include "test_support/environment.hpp"
#include "test_support/programs.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zafro::testing::utf8_path;
using zafro::testing::utf8_text;

// The stand-in for the probe: prints the "video" file (which holds the report) when asked for the report;
// for the one-frame alpha test writes a PNG header of colour type `colour` and exits with `alpha_exit`.
std::string report_fake(int colour = 2, int alpha_exit = 0) {
    const char* digits = "0123456789abcdef";
    return std::string(
               "run+ runs.log\n"
               "when output=input\nerr-input\nexit 1\nend\n"
               "output "
               "\\x89PNG\\r\\n\\x1a\\n\\x00\\x00\\x00\\x0dIHDR\\x00\\x00\\x00\\x10\\x00\\x00\\x00\\x10\\x08\\"
               "x") +
           digits[colour / 16] + digits[colour % 16] + "\\x00\\x00\\x00\n" + "exit " +
           std::to_string(alpha_exit) + "\n";
}

// A successful export: logs its arguments, reports progress (values a driver must clamp or skip), writes
// 1234 bytes.
const std::string progress_fake =
    "args args.log\n"
    "out frame=60\n"
    "out out_time_us=N/A\n"
    "out out_time_us=-5000\n"
    "out out_time_ms=1000000\n"
    "out out_time_us=1000000\n"
    "out-   out_time_us=2000000  \\r\\n\n"
    "out out_time_us=99999999999\n"
    "out progress=end\n"
    "err frame=    1 fps=0.0 Lsize=1kB\n"
    "output-gif 1234\n";

zafro::core::ExportOptions gif_options() {
    zafro::core::ExportOptions o;
    o.format = zafro::core::ExportFormat::gif;
    return o;
}

// A palette export as FFmpeg runs it with "-debug_ts": the stamps of the packets read (the key frame before
// the start reads negative; audio, other stages and packets without a time say nothing of the video read),
// then "-progress" once the palette is ready.
const std::string stamps_fake =
    "args args.log\n"
    "err Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'FICHIER':\n"
    "err demuxer -> ist_index:0 type:video next_dts:NOPTS next_dts_time:NOPTS pkt_dts:-1024 "
    "pkt_dts_time:3.5 off:-2000000 off_time:-2\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:-30720 pkt_pts_time:-2 pkt_dts:-31744 "
    "pkt_dts_time:-2.06667 duration:512 duration_time:0.0333333 off:-2000000 off_time:-2\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:1 pkt_pts_time:1 pkt_dts:1 pkt_dts_time:1 "
    "duration:512\n"
    "err demuxer+ffmpeg -> ist_index:1 type:audio pkt_pts:1 pkt_pts_time:3 pkt_dts:1 pkt_dts_time:3\n"
    "err decoder -> ist_index:0 type:video frame_pts:3 frame_pts_time:3.9 best_effort_ts:3 "
    "best_effort_ts_time:3.9 keyframe:1 frame_type:1 time_base:1/15360\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:2 pkt_pts_time:2 pkt_dts:2 pkt_dts_time:2\r\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:NOPTS pkt_pts_time:NOPTS pkt_dts:NOPTS "
    "pkt_dts_time:NOPTS\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:9 pkt_pts_time:4.5 pkt_dts:9 pkt_dts_time:4.5\n"
    "sleep 200\n"
    "out out_time_us=2000000\n"
    "sleep 200\n"
    "err encoder <- type:video frame_pts:2 frame_pts_time:2 time_base:1/100\n"
    "err muxer <- type:video pkt_pts:2 pkt_pts_time:2 pkt_dts:2 pkt_dts_time:2 size:20\n"
    "err demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:9 pkt_pts_time:3.9 pkt_dts:9 pkt_dts_time:3.9\n"
    "out out_time_us=4000000\n"
    "output-gif 1234\n";

// Writes a partial output, then fails after `count` standard-error lines.
std::string fail_with_lines_fake(int count) {
    std::string behaviour = "output partial\n";
    for (int i = 1; i <= count; ++i) behaviour += "err ligne " + std::to_string(i) + "\n";
    return behaviour + "exit 1\n";
}

// Fails after an error line, a line of blanks and a last line.
const std::string blank_line_fake = "err première\nerr    \nerr dernière\nexit 1\n";

// An export that starts writing, reports once and then never ends.
const std::string hang_fake = "output partial\nout out_time_us=100000\nhang\n";

const std::string no_file_fake = "exit 0\n";

// "Encodes" by copying the input file to the output; logs its arguments.
const std::string copy_input_fake = "args+ args.log\ncopy-input\n";

// Estimate runs, one per position with two outputs, the excerpt and then its single frame: the sizes
// depend on the position. Input "fail-fourth" makes the run at 14.500 s write no single frame (the fourth
// answer) and exit 0; "fail-middle" makes it exit 1 after writing both. Out of order on purpose: the
// first positions finish last.
const std::string sized_fake =
    "run+ runs.log\n"
    "when -ss 10.000\nsleep 300\nend\n"
    "when -ss 14.500\nsleep 150\nend\n"
    "when -ss 10.000\nat 1\noutput-zeros 300000\nat 2\noutput-zeros 40000\nexit 0\nend\n"
    "when -ss 14.500 -i fail-fourth\nat 1\noutput-zeros 330000\nat 2\nremove-output\nexit 0\nend\n"
    "when -ss 14.500 -i fail-middle\noutput-zeros 1000\nexit 1\nend\n"
    "when -ss 14.500\nat 1\noutput-zeros 330000\nat 2\noutput-zeros 45000\nexit 0\nend\n"
    "when -ss 19.000\nat 1\noutput-zeros 270000\nat 2\noutput-zeros 35000\nexit 0\nend\n"
    "exit 3\n";

struct HostRun {
    std::vector<json> events;
    json answer;  // {"ok": …} or {"error": …}
    std::optional<int> exit_code;
};

// The fake tool stands in for the one run; the parallel form is tested with the real ffmpeg.
const bool one_core = zafro::testing::pin_to_one_core();

class FakeTool : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(one_core);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(ZAFRO_BIN_DIR) / "fake-tool-tests" /
               (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        invoke_ = zafro::testing::copy_program("zafro-gif-invoke", dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    void use_fake(const std::string& behaviour) { zafro::testing::install_fake_ffmpeg(dir_, behaviour); }
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / utf8_path(name), std::ios::binary) << text;
        return dir_ / utf8_path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / utf8_path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What lies in the test's folder beside the output, but the fake, the program copies and the input.
    std::vector<std::string> beside_output() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const auto name = utf8_text(entry.path().filename());
            if (name == "tmp" || name == "sub" || name.starts_with("fake-ffmpeg") ||
                name.starts_with("ffmpeg") || name.starts_with("zafro-gif-invoke") || name == "args.log" ||
                name == "anim.gif" || name == "in.mp4" || name.starts_with("lien") || name == "null.gif" ||
                name == "dossier.gif")
                continue;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "tmp"))
            names.push_back(utf8_text(entry.path().filename()));
        return names;
    }

    HostRun invoke(const std::string& command, const json& args, std::vector<std::string> extra = {}) {
        zafro::platform::Command run{invoke_, {command, args.dump()}};
        run.args.insert(run.args.end(), extra.begin(), extra.end());
        const zafro::testing::ScopedTempFolder temp(dir_ / "tmp");
        auto output = zafro::platform::run_to_end(run);
        EXPECT_TRUE(output.has_value());
        HostRun result;
        if (!output) return result;
        result.exit_code = output->exit_code;
        std::istringstream lines(output->stdout_bytes);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            json parsed = json::parse(line);
            if (parsed.contains("event")) {
                result.events.push_back(parsed);
            } else {
                result.answer = parsed;
            }
        }
        return result;
    }

    // A name that is not an existing file becomes a file of that name in the test's folder: the commands
    // accept only real files.
    json options(const std::string& name, const std::string& output = "", const std::string& format = "gif",
                 double start = 0, double end = 4) {
        std::string input = name;
        if (!fs::is_regular_file(utf8_path(name))) {
            const auto file = dir_ / utf8_path(name).filename();
            if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << "video";
            input = utf8_text(file);
        }
        json o = {{"input", input}, {"format", format}, {"start", start},
                  {"end", end},     {"fps", 15},        {"width", 320},
                  {"loopCount", 0}, {"colors", 256},    {"dither", "sierra2_4a"}};
        if (!output.empty()) o["output"] = output;
        return o;
    }

    fs::path dir_;
    fs::path invoke_;
};

const std::string same_text = "Le fichier de destination est la vidéo d'origine : choisissez un autre nom.";
const std::string not_file_text = "La destination n'est pas un fichier ordinaire : choisissez un autre nom.";
const std::string relative_text = "Le fichier de destination doit être un chemin complet.";
const std::string gif_text = "Le nom du fichier doit se terminer par .gif.";
const std::string png_text = "Le nom du fichier doit se terminer par .png ou .apng.";

json error_of(const std::string& text) {
    return json{{"error", text}};
}

// ---- probe

TEST_F(FakeTool, ProbeOfDeclaredVp9AlphaDecodesItWithLibvpx) {
    // FFmpeg's own VP9 decoder drops the plane (colour type 2); libvpx's keeps it (6).
    const std::string png =
        "\\x89PNG\\r\\n\\x1a\\n\\x00\\x00\\x00\\x0dIHDR\\x00\\x00\\x00\\x10\\x00\\x00\\x00\\x10\\x08";
    use_fake(
        "run+ runs.log\nwhen output=input\nerr-input\nexit 1\nend\n"
        "when -c:v libvpx-vp9\noutput " +
        png +
        "\\x06\\x00\\x00\\x00\nexit 0\nend\n"
        "output " +
        png + "\\x02\\x00\\x00\\x00\n");
    const std::string stream =
        "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 320x240, 30 fps\n";
    struct Case {
        const char* label;
        std::string report;
        bool libvpx;
    };
    for (const Case& c :
         {Case{"declared", "  Duration: 00:00:02.00\n" + stream + "      alpha_mode      : 1\n", true},
          Case{"not declared", "  Duration: 00:00:02.00\n" + stream, false},
          Case{"declared on H.264",
               "  Duration: 00:00:02.00\n  Stream #0:0: Video: h264, yuv420p, 320x240, 30 fps\n"
               "      alpha_mode      : 1\n",
               false}}) {
        SCOPED_TRACE(c.label);
        fs::remove(dir_ / "runs.log");
        auto report = write(std::string(c.label) + ".txt", c.report);
        auto run = invoke("probe_video", {{"path", utf8_text(report)}});
        ASSERT_TRUE(run.answer.contains("ok")) << run.answer;
        EXPECT_EQ(run.answer["ok"]["hasAlpha"], c.libvpx);
        EXPECT_FALSE(run.answer["ok"].contains("alphaUnsupported"));
        // The report run, then the one-frame alpha test, which reads the file as every later run will.
        auto log = read("runs.log");
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        const auto second = log.substr(log.find('\n') + 1);
        EXPECT_EQ(second.find("-c:v libvpx-vp9 -i file:") != std::string::npos, c.libvpx) << second;
        EXPECT_EQ(log.substr(0, log.find('\n')).find("libvpx"), std::string::npos);
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(FakeTool, ProbeDecodedAlphaCases) {
    struct Case {
        const char* label;
        const char* extra;
        int colour, alpha_exit;  // what the one-frame alpha test writes and how it exits
        bool has_alpha;
    };
    for (Case c :
         {Case{"colour 6 decoded", "alpha_mode: 1\n", 6, 0, true}, Case{"colour 4 decoded", "", 4, 0, true},
          Case{"colour 3 is palette only", "alpha_mode: 1\n", 3, 0, false},
          Case{"alpha test failing leaves alpha undecoded", "alpha_mode: 1\n", 6, 1, false},
          Case{"no declaration, no alpha", "", 2, 0, false}}) {
        SCOPED_TRACE(c.label);
        use_fake(report_fake(c.colour, c.alpha_exit));
        auto report = write("report.txt", std::string("  Duration: 00:00:01.00\n"
                                                      "  Stream #0:0: Video: vp9, yuv420p, 64x48, 10 fps\n") +
                                              c.extra);
        auto run = invoke("probe_video", {{"path", utf8_text(report)}});
        ASSERT_TRUE(run.answer.contains("ok")) << run.answer;
        EXPECT_EQ(run.answer["ok"]["hasAlpha"], c.has_alpha);
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(FakeTool, ProbeRefusesAVideoWhoseDecoderIsMissing) {
    struct Case {
        const char* label;
        const char* alpha_run;  // what the one-frame alpha test does
        json answer;
    };
    const std::string report_text =
        "  Duration: 00:00:01.00\n"
        "  Stream #0:0: Video: wmv3 (WMV3 / 0x33564D57), none, 64x48, 10 fps\n";
    for (const Case& c : {
             Case{"decoder missing", "err Decoder (codec wmv3) not found for input stream #0:0\nexit 1\n",
                  error_of(
                      "Cette version de ZAFRO GIF ne sait pas décoder la vidéo de ce fichier (codec wmv3).")},
             Case{"codec unknown", "err Decoder (codec none) not found for input stream #0:0\nexit 1\n",
                  error_of("Format vidéo non reconnu ou non pris en charge.")},
             // The file's own name quoted in an error line is not FFmpeg's statement.
             Case{"only the name says it", "err-input\nexit 1\n",
                  json{{"ok",
                        {{"duration", 1.0},
                         {"width", 64},
                         {"height", 48},
                         {"fps", 10.0},
                         {"hasAlpha", false}}}}},
         }) {
        SCOPED_TRACE(c.label);
        use_fake(std::string("run+ runs.log\nwhen output=input\nerr-input\nexit 1\nend\n") + c.alpha_run);
        const auto name = std::string("Decoder (codec wmv3) not found for input stream ") + c.label + ".wmv";
        const auto path = utf8_text(write(name, ""));
        auto report = write(name, report_text + "file:" + path + ": Invalid data found\n");
        auto run = invoke("probe_video", {{"path", utf8_text(report)}});
        EXPECT_EQ(run.answer, c.answer);
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(FakeTool, ProbeReadsAReportWithInvalidUtf8) {
    use_fake(report_fake());
    // Latin-1 bytes in a file name and a stray byte on the stream line: replaced, then matched.
    auto report = write("report.txt",
                        "Input #0, mov, from 'vid\xe9o.mp4':\n  Duration: 00:00:03.50, start: 0.000000\n"
                        "  Stream #0:0: Video: h264 \xff\xfe, yuv420p, 64x48, 24 fps\n");
    auto run = invoke("probe_video", {{"path", utf8_text(report)}});
    EXPECT_EQ(
        run.answer,
        (json{
            {"ok", {{"duration", 3.5}, {"width", 64}, {"height", 48}, {"fps", 24.0}, {"hasAlpha", false}}}}));
}

TEST_F(FakeTool, ProbeAlphaPixelFormatNeedsOneRunOnly) {
    use_fake(report_fake());
    auto report =
        write("report.txt", "  Duration: 00:00:01.00\n  Stream #0:0: Video: png, rgba(pc), 64x48, 10 fps\n");
    auto run = invoke("probe_video", {{"path", utf8_text(report)}});
    ASSERT_TRUE(run.answer.contains("ok")) << run.answer;
    EXPECT_EQ(run.answer["ok"]["hasAlpha"], true);
    auto log = read("runs.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(FakeTool, ProbeOfAnUnreadableReportMakesNoTemporaryFile) {
    use_fake(report_fake());
    auto report = write("report.txt", "not-video.mp4: Invalid data found when processing input\n");
    auto run = invoke("probe_video", {{"path", utf8_text(report)}});
    EXPECT_EQ(run.answer, error_of("Format vidéo non reconnu ou non pris en charge."));
    EXPECT_EQ(run.exit_code, 1);
    auto log = read("runs.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(FakeTool, MissingFfmpegGivesTheServiceMessageEverywhere) {
    const json opts = options("video.mp4", utf8_text(dir_ / "out.gif"));
    for (auto [command, args] : {std::pair<std::string, json>{"probe_video", {{"path", opts["input"]}}},
                                 {"render_preview_frame", {{"options", opts}, {"time", 1}}},
                                 {"estimate_output_size", {{"options", opts}}},
                                 {"export_animation", {{"options", opts}}}}) {
        SCOPED_TRACE(command);
        auto run = invoke(command, args);
        ASSERT_TRUE(run.answer.contains("error")) << run.answer;
        const std::string text = run.answer["error"];
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, "Format vidéo non reconnu ou non pris en charge.");
        EXPECT_NE(text, "Encodage de l'extrait impossible.");
        EXPECT_FALSE(text.starts_with("La conversion a échoué."));
        EXPECT_TRUE(temp_files().empty());
        EXPECT_FALSE(fs::exists(dir_ / "out.gif"));
    }
}

// ---- export

TEST_F(FakeTool, ExportSucceedsWithClampedProgressAndTheFileSize) {
    use_fake(progress_fake);
    const auto output = utf8_text(dir_ / utf8_path("sortie été.gif"));
    auto run = invoke("export_animation", {{"options", options("/in.mp4", output, "gif", 0, 4)}});
    EXPECT_EQ(run.answer, (json{{"ok", 1234}}));
    std::vector<double> ratios;
    for (const auto& event : run.events) {
        EXPECT_EQ(event["event"], "export-progress");
        EXPECT_EQ(event["payload"]["stage"], "encoding");
        ratios.push_back(event["payload"]["ratio"]);
    }
    // N/A skipped, -5000 raised to 0, out_time_ms ignored, 1 s and 2 s of 4 s, the excess lowered to 1; the
    // encoding of a GIF fills the bar after the analysis's share.
    const double a = zafro::ffmpeg::analysis_share(gif_options());
    EXPECT_EQ(ratios, (std::vector<double>{a, a + (1 - a) * 0.25, a + (1 - a) * 0.5, 1.0}));
    EXPECT_EQ(fs::file_size(utf8_path(output)), 1234u);
    // FFmpeg wrote a new file in a private folder beside the destination, which then took the
    // destination's place; the folder is gone.
    auto args = read("args.log");
    const auto at = args.rfind("-progress\npipe:1\n-y\n");
    ASSERT_NE(at, std::string::npos) << args;
    const auto written = utf8_path(args.substr(args.rfind('\n', args.size() - 2) + 1, std::string::npos));
    EXPECT_EQ(utf8_text(written.filename()), "zafro-gif.gif\n") << args;
    EXPECT_EQ(beside_output(), (std::vector<std::string>{"sortie été.gif"}));
}

// The folder FFmpeg writes in is a new one of ours alone, in the destination's folder, under a name
// nobody can foresee; FFmpeg reaches it by a path that another user's rename cannot redirect.
TEST_F(FakeTool, ExportWritesInAPrivateFolderBesideTheDestination) {
    use_fake("folder+ folders.log\nargs+ args.log\noutput-gif 100\n");
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.gif"))}});
        ASSERT_EQ(run.answer, (json{{"ok", 100}}));
    }
    std::istringstream log(read("folders.log"));
    for (std::string folder, facts; std::getline(log, folder) && std::getline(log, facts);) {
        const fs::path path = utf8_path(folder);
        EXPECT_TRUE(fs::equivalent(path.parent_path(), dir_)) << folder;
        const std::string name = utf8_text(path.filename());
        EXPECT_TRUE(name.starts_with(".zafro-gif-") && name.size() == 17) << name;
        names.insert(name);
#ifndef _WIN32
        EXPECT_EQ(facts, "700 " + std::to_string(::geteuid()));
#endif
    }
    EXPECT_EQ(names.size(), 3u) << read("folders.log");
#ifdef __linux__
    // Through our open descriptor of the folder, never through its name.
    std::istringstream args(read("args.log"));
    int through_descriptor = 0;
    for (std::string line; std::getline(args, line);) through_descriptor += line.starts_with("/proc/");
    EXPECT_EQ(through_descriptor, 3) << read("args.log");
#endif
    EXPECT_EQ(beside_output(), (std::vector<std::string>{"folders.log", "o.gif"}));
}

TEST_F(FakeTool, PaletteExportsReportTheAnalysisFromTheStampsThenTheEncoding) {
    use_fake(stamps_fake);
    const double a = zafro::ffmpeg::analysis_share(gif_options());
    auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.gif"))}});
    EXPECT_EQ(run.answer, (json{{"ok", 1234}}));
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& event : run.events)
        seen.emplace_back(event["payload"]["stage"], event["payload"]["ratio"]);
    // Of 4 s: below the start, 1 s, 2 s, past the end; then half of the encoding and its end. Stamps seen
    // once the encoding has begun move nothing.
    const std::vector<std::pair<std::string, double>> expected = {
        {"analysis", 0.0}, {"analysis", a * 0.25},          {"analysis", a * 0.5},
        {"analysis", a},   {"encoding", a + (1 - a) * 0.5}, {"encoding", 1.0}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(read("args.log").starts_with("-debug_ts\n")) << read("args.log");

    // Without a palette FFmpeg writes from the first frame: no stamps asked for, one stage.
    use_fake(progress_fake);
    run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.png"), "apng")}});
    // The fake writes GIF bytes, which the APNG's whole-file check refuses: only the run is looked at here.
    EXPECT_EQ(run.answer,
              error_of("Le fichier produit est incomplet : la destination n'a pas été modifiée."));
    EXPECT_EQ(read("args.log").find("-debug_ts"), std::string::npos) << read("args.log");
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.front()["payload"], (json{{"ratio", 0.0}, {"stage", "encoding"}}));
}

TEST_F(FakeTool, AFailedPaletteExportKeepsOnlyFfmpegsOwnLines) {
    std::string behaviour = "output partial\n";
    for (int i = 1; i <= 25; ++i)
        behaviour += "err ligne " + std::to_string(i) +
                     "\nerr demuxer+ffmpeg -> ist_index:0 type:video pkt_dts:1 pkt_dts_time:0.5\n"
                     "err decoder -> ist_index:0 type:video frame_pts:1 frame_pts_time:0.5\n";
    use_fake(behaviour + "err muxer <- type:video pkt_pts:1\nexit 1\n");
    auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.gif"))}});
    std::string last20 = "La conversion a échoué.";
    for (int i = 6; i <= 25; ++i) last20 += "\nligne " + std::to_string(i);
    EXPECT_EQ(run.answer, error_of(last20));
    EXPECT_FALSE(fs::exists(dir_ / "o.gif"));
}

TEST_F(FakeTool, ExportReplacesAnExistingFileOnlyOnSuccess) {
    struct Case {
        const char* label;
        std::string behaviour;
        bool cancel;
        std::string answer;  // empty: success
    };
    for (const auto& c : {Case{"success", progress_fake, false, ""},
                          Case{"failure", fail_with_lines_fake(1), false, "La conversion a échoué.\nligne 1"},
                          Case{"cancel", hang_fake, true, "cancelled"}}) {
        SCOPED_TRACE(c.label);
        use_fake(c.behaviour);
        const auto output = write("déjà là.gif", "ancien contenu");
        auto run = invoke(
            "export_animation", {{"options", options("/in.mp4", utf8_text(output))}},
            c.cancel ? std::vector<std::string>{"--cancel-after-events", "1"} : std::vector<std::string>{});
        if (c.answer.empty()) {
            EXPECT_EQ(run.answer, (json{{"ok", 1234}}));
            EXPECT_EQ(fs::file_size(output), 1234u);
        } else {
            EXPECT_EQ(run.answer, error_of(c.answer));
            EXPECT_EQ(read("déjà là.gif"), "ancien contenu");
        }
        EXPECT_EQ(beside_output(), (std::vector<std::string>{"déjà là.gif"})) << "a temporary file was left";
    }
}

#ifndef _WIN32
// Through a link the file it names is replaced and the link stays, but only when that file is one of the
// user's animations or a new file in a folder of theirs; FFmpeg still writes the link's format.
TEST_F(FakeTool, ExportThroughALinkOnlyReplacesTheUsersOwnAnimation) {
    const uid_t other = ::geteuid() == 0 ? 54321 : 0;
    const bool can_chown = ::geteuid() == 0;
    if (!can_chown) std::cout << "not root: the rows with another user's file are left out\n";
    struct Case {
        const char* label;
        std::string target;  // relative to the test's folder
        bool exists, foreign_file, foreign_folder, replaced;
    };
    const std::vector<Case> cases = {
        {"own animation", "cible.gif", true, false, false, true},
        {"own animation through two links", "chaîne.gif", true, false, false, true},
        {"new file in own folder", "mien/nouveau.gif", false, false, false, true},
        {"own file of another kind", "thèse.odt", true, false, false, false},
        {"another user's animation", "autre.gif", true, true, false, false},
        {"new file in another user's folder", "autrui/nouveau.gif", false, false, true, false},
    };
    const std::string refused =
        "La destination est un lien vers un fichier qui n'est pas une de vos animations : choisissez un "
        "autre "
        "nom.";
    use_fake("args args.log\noutput-gif 100\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if ((c.foreign_file || c.foreign_folder) && !can_chown) continue;
        const fs::path target = dir_ / utf8_path(c.target);
        fs::create_directories(target.parent_path());
        if (c.foreign_folder) {
            ASSERT_EQ(::chown(target.parent_path().c_str(), other, other), 0);
        }
        if (c.exists) {
            std::ofstream(target, std::ios::binary) << "ancien";
            if (c.foreign_file) {
                ASSERT_EQ(::chown(target.c_str(), other, other), 0);
            }
        }
        const fs::path link = dir_ / utf8_path(std::string("lien ") + c.label + ".gif");
        if (c.label == std::string("own animation through two links")) {
            fs::create_symlink(target, dir_ / "lien intermédiaire");
            fs::create_symlink(dir_ / "lien intermédiaire", link);
        } else {
            fs::create_symlink(target, link);
        }
        fs::remove(dir_ / "args.log");
        auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(link))}});
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.replaced) {
            EXPECT_EQ(run.answer, (json{{"ok", 100}}));
            EXPECT_EQ(fs::file_size(target), 100u);
            EXPECT_TRUE(read("args.log").ends_with(".gif\n")) << read("args.log");
        } else {
            EXPECT_EQ(run.answer, error_of(refused));
            EXPECT_FALSE(fs::exists(dir_ / "args.log")) << "FFmpeg ran";
            if (c.exists) {
                std::ifstream in(target, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ancien");
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
        }
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            EXPECT_FALSE(utf8_text(entry.path().filename()).starts_with(".zafro-gif-")) << entry.path();
    }
}
#endif

#ifndef _WIN32
// A link another user planted, or any link in a folder others may write to, is never followed: in a shared
// folder the link could lead the export onto the user's own files.
TEST_F(FakeTool, ExportRefusesLinksInSharedFoldersAndOtherUsersLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    constexpr uid_t other = 54321;
    const std::string refused =
        "La destination est un lien posé par un autre utilisateur ou dans un dossier où d'autres peuvent "
        "écrire : choisissez un autre nom.";
    const fs::path shared = dir_ / "partagé", own = dir_ / "mien";
    fs::create_directories(shared);
    fs::create_directories(own);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(own, fs::perms::owner_all);
    struct Case {
        const char* label;
        fs::path link, target;
        bool foreign_link;
    };
    const std::vector<Case> cases = {
        {"another user's link to an animation", shared / "out.gif", own / "vacances.gif", true},
        {"another user's link to a new file", shared / "out2.gif", own / "nouveau.gif", true},
        {"own link in a shared folder", shared / "mon lien.gif", own / "vacances.gif", false},
        {"another user's link in the user's folder", own / "lien d'autrui.gif", own / "vacances.gif", true},
        {"own link through another user's link", own / "chaîne.gif", shared / "out.gif", false},
    };
    use_fake("args args.log\noutput-gif 100\n");
    std::ofstream(own / "vacances.gif", std::ios::binary) << "ancien";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_symlink(c.target, c.link);
        if (c.foreign_link) {
            ASSERT_EQ(::lchown(c.link.c_str(), other, other), 0);
        }
        fs::remove(dir_ / "args.log");
        const auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(c.link))}});
        EXPECT_EQ(run.answer, error_of(refused));
        EXPECT_FALSE(fs::exists(dir_ / "args.log")) << "FFmpeg ran";
        std::ifstream in(own / "vacances.gif", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ancien");
        EXPECT_FALSE(fs::exists(own / "nouveau.gif"));
        for (const auto& folder : {shared, own})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(utf8_text(entry.path().filename()).starts_with(".zafro-gif-")) << entry.path();
    }
}
#endif

#ifndef _WIN32
// What changes during the export: the destination's folder renamed away and a link put in its place (the
// folder is gone for this export: the finished file never lands where the link leads), or a folder made
// where the file goes (said as before the export, the folder left as it is).
TEST_F(FakeTool, ExportNeverLandsOutsideTheFolderOpenedAtTheStart) {
    use_fake("args started.log\noutput-gif 100\nwait-for go\n");
    const fs::path chosen = dir_ / "dossier", moved = dir_ / "dossier déplacé", other = dir_ / "ailleurs";
    struct Case {
        const char* label;
        std::function<void()> meanwhile;
        std::string answer;
        fs::path left;                     // the chosen folder as it is now
        std::vector<std::string> in_left;  // what it holds
    };
    const std::vector<Case> cases = {
        {"folder swapped for a link",
         [&] {
             fs::rename(chosen, moved);
             fs::create_directory_symlink(other, chosen);
         },
         "Le dossier de destination a été supprimé ou renommé pendant la conversion : choisissez de nouveau "
         "où "
         "enregistrer.",
         moved,
         {}},
        {"a folder in the file's place",
         [&] { fs::create_directory(chosen / "sortie.gif"); },
         "La destination n'est pas un fichier ordinaire : choisissez un autre nom.",
         chosen,
         {"sortie.gif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& path : {chosen, moved, other, dir_ / "started.log", dir_ / "go"})
            fs::remove_all(path);
        fs::create_directories(chosen);
        fs::create_directories(other);
        HostRun run;
        std::thread exporting([&] {
            run = invoke("export_animation",
                         {{"options", options("/in.mp4", utf8_text(chosen / "sortie.gif"))}});
        });
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "started.log"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool started = fs::exists(dir_ / "started.log");
        if (started) c.meanwhile();
        std::ofstream(dir_ / "go") << "";
        exporting.join();
        ASSERT_TRUE(started) << "FFmpeg never ran";
        EXPECT_EQ(run.answer, error_of(c.answer));
        EXPECT_TRUE(fs::is_empty(other)) << "the file followed the link";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(c.left))
            names.push_back(utf8_text(entry.path().filename()));
        EXPECT_EQ(names, c.in_left);
    }
}
#endif

// Refused before FFmpeg starts: nothing runs, nothing is written, created or deleted.
TEST_F(FakeTool, ExportRefusesOutputsThatWouldHarmAFile) {
    use_fake("args args.log\noutput-zeros 10\n");
    const auto input = write("anim.gif", "GIF89a la source");
    fs::create_directories(dir_ / "sub");
    fs::create_directories(dir_ / "dossier.gif");
    std::error_code hard_linked, linked;
    fs::create_hard_link(input, dir_ / "lien dur.gif", hard_linked);
    ASSERT_FALSE(hard_linked) << hard_linked.message();
    fs::create_symlink(input, dir_ / "lien.gif", linked);
#ifndef _WIN32
    ASSERT_FALSE(linked) << linked.message();
    fs::create_symlink("/dev/null", dir_ / "null.gif");
#endif
    const std::string same(same_text), not_file(not_file_text);
    struct Case {
        std::string format, output, answer;
    };
    std::vector<Case> cases = {
        {"gif", utf8_text(input), same},
        {"gif", utf8_text(dir_ / "lien dur.gif"), same},
        {"gif", utf8_text(dir_) + "/sub/../anim.gif", same},
        {"gif", utf8_text(dir_) + "/./anim.gif", same},
        {"gif", utf8_text(dir_ / "dossier.gif"), not_file},
        {"gif", "o.gif", relative_text},
        {"gif", "-f.gif", relative_text},
        {"gif", "", relative_text},
        {"gif", utf8_text(dir_ / "clip.mp4"), gif_text},
        {"gif", utf8_text(dir_ / "list.m3u8"), gif_text},
        {"gif", utf8_text(dir_ / "sans extension"), gif_text},
        {"apng", utf8_text(dir_ / "anim.gif"), png_text},
        {"apng", utf8_text(dir_ / "a.png.mp4"), png_text},
    };
    if (!linked) cases.push_back({"gif", utf8_text(dir_ / "lien.gif"), same});
#ifndef _WIN32
    cases.push_back({"gif", utf8_text(dir_ / "null.gif"), not_file});
#endif
    const auto before = beside_output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        json o = options(utf8_text(input), c.output, c.format);
        if (c.output.empty()) o.erase("output");
        auto run = invoke("export_animation", {{"options", o}});
        EXPECT_EQ(run.answer, error_of(c.answer));
        EXPECT_FALSE(fs::exists(dir_ / "args.log")) << "FFmpeg ran";
        EXPECT_EQ(beside_output(), before);
        EXPECT_EQ(read("anim.gif"), "GIF89a la source");
    }
}

// The temporary file beside the destination cannot be made: the failure reads as FFmpeg's own ("folder:
// cause", in FFmpeg's words whatever our locale), so the page explains it alike; FFmpeg does not run.
TEST_F(FakeTool, ExportIntoAMissingFolderFailsAsFfmpegWouldSayIt) {
    use_fake(copy_input_fake);
    const fs::path folder = dir_ / "absent";
    auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(folder / "o.gif"))}});
    // The folder as the export made it absolute (on Windows with its drive).
    const std::string text = run.answer.value("error", "");
    EXPECT_TRUE(text.starts_with("La conversion a échoué.\n")) << run.answer;
    EXPECT_TRUE(text.ends_with(utf8_text(folder.filename()) + ": No such file or directory")) << run.answer;
    EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "one line after the first";
    EXPECT_FALSE(fs::exists(dir_ / "args.log")) << "FFmpeg ran";
    EXPECT_FALSE(fs::exists(folder));
}

// FFmpeg ends with 0 and an empty file when the selection starts past the video's end.
TEST_F(FakeTool, ExportThatWroteNoFrameIsAFailureAndKeepsTheOldFile) {
    for (const std::string behaviour :
         {"err Output file is empty, nothing was encoded\nexit 0\n",
          "output-zeros 8\nout frame=0\nout progress=end\nerr Output file is empty, nothing was encoded\n"}) {
        SCOPED_TRACE(behaviour);
        use_fake(behaviour);
        const auto output = write("o.gif", "ancien");
        auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(output))}});
        EXPECT_EQ(run.answer, error_of("La conversion a échoué.\nOutput file is empty, nothing was encoded"));
        EXPECT_EQ(read("o.gif"), "ancien");
        EXPECT_EQ(beside_output(), (std::vector<std::string>{"o.gif"}));
    }
}

TEST_F(FakeTool, ExportOfAnEmptySelectionReadsATenth) {
    use_fake(progress_fake);
    auto run =
        invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.gif"), "gif", 5, 5)}});
    EXPECT_EQ(run.answer, (json{{"ok", 1234}}));
    EXPECT_NE(read("args.log").find("\n-t\n0.100\n"), std::string::npos);
    // With D = 0.1 s every reported position is past the end: the bar is at the encoding's start or full.
    const double a = zafro::ffmpeg::analysis_share(gif_options());
    for (const auto& event : run.events)
        EXPECT_TRUE(event["payload"]["ratio"] == a || event["payload"]["ratio"] == 1.0) << event;
}

// 4 s at 15 fps is 60 frames; an input that ends early (cut short, or truncated while FFmpeg reads it) gives
// far fewer, and FFmpeg still ends with 0.
TEST_F(FakeTool, ExportOfFarFewerFramesThanTheSelectionIsAFailureAndKeepsTheOldFile) {
    struct Case {
        int frames;
        bool ok;
    };
    // Tolerated: 2 frames of rounding and a second's worth (15), as a quarter of 60 is not less.
    for (const auto c : {Case{60, true}, Case{43, true}, Case{42, false}, Case{29, false}, Case{1, false}}) {
        SCOPED_TRACE(c.frames);
        use_fake("output-gif 500\nout frame=" + std::to_string(c.frames) + "\nout progress=end\n");
        const auto output = write("o.gif", "ancien");
        auto run =
            invoke("export_animation", {{"options", options("/in.mp4", utf8_text(output), "gif", 0, 4)}});
        if (c.ok) {
            EXPECT_EQ(run.answer, (json{{"ok", 500}}));
            continue;
        }
        EXPECT_EQ(run.answer,
                  error_of("La vidéo se termine plus tôt que prévu : " + std::to_string(c.frames) +
                           " images sur 60 attendues. Le fichier est peut-être incomplet ou "
                           "endommagé."));
        EXPECT_EQ(read("o.gif"), "ancien");
        EXPECT_EQ(beside_output(), (std::vector<std::string>{"o.gif"}));
    }
}

// The cancel the page sends right after its request, before the export's task has even claimed, wins:
// nothing is written and the old file stays.
TEST_F(FakeTool, ACancelRightAfterTheRequestWins) {
    use_fake(progress_fake);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto output = write("o.gif", "ancien");
        auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(output))}},
                          {"--cancel-after-events", "0"});
        EXPECT_EQ(run.answer, error_of("cancelled"));
        EXPECT_EQ(read("o.gif"), "ancien");
        EXPECT_EQ(beside_output(), (std::vector<std::string>{"o.gif"}));
    }
}

TEST_F(FakeTool, FailedExportKeepsTheLastTwentyErrorLinesAndDeletesTheFile) {
    struct Case {
        const char* lines;
        std::string expected;
    };
    std::string last20;
    for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? "\nligne " : "ligne ") + std::to_string(i);
    for (const auto& c :
         {Case{"25", "La conversion a échoué.\n" + last20}, Case{"0", "La conversion a échoué.\n"},
          Case{"1", "La conversion a échoué.\nligne 1"}}) {
        SCOPED_TRACE(c.lines);
        use_fake(fail_with_lines_fake(std::stoi(c.lines)));
        const auto output = dir_ / "o.gif";
        auto run = invoke("export_animation", {{"options", options(c.lines, utf8_text(output))}});
        EXPECT_EQ(run.answer, error_of(c.expected));
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(FakeTool, ABlankErrorLineCountsAsAnEmptyLine) {
    use_fake(blank_line_fake);
    auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(dir_ / "o.gif"))}});
    EXPECT_EQ(run.answer, error_of("La conversion a échoué.\npremière\n\ndernière"));
}

TEST_F(FakeTool, CancelStopsAHungExportAndDeletesItsFile) {
    use_fake(hang_fake);
    const auto output = dir_ / "o.gif";
    const auto began = std::chrono::steady_clock::now();
    auto run = invoke("export_animation", {{"options", options("/in.mp4", utf8_text(output))}},
                      {"--cancel-after-events", "1"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(run.answer, error_of("cancelled"));
    ASSERT_EQ(run.events.size(), 1u);
    const double a = zafro::ffmpeg::analysis_share(gif_options());
    EXPECT_DOUBLE_EQ(run.events[0]["payload"]["ratio"].get<double>(), a + (1 - a) * 0.025);
    EXPECT_FALSE(fs::exists(output));
}

// ---- preview

TEST_F(FakeTool, PreviewAnswersTheBytesAsADataUrl) {
    use_fake(copy_input_fake);
    struct Case {
        const char* format;
        std::string bytes, expected;
    };
    for (const auto& c :
         {Case{"gif", "GIF89a", "data:image/gif;base64,R0lGODlh"},
          Case{"apng", std::string("\x89PNG\r\n\x1a\n", 8), "data:image/png;base64,iVBORw0KGgo="}}) {
        SCOPED_TRACE(c.expected);
        auto input = write("frame.bin", c.bytes);
        auto run = invoke("render_preview_frame",
                          {{"options", options(utf8_text(input), "", c.format, 7, 9)}, {"time", -2}});
        EXPECT_EQ(run.answer, (json{{"ok", c.expected}}));
        EXPECT_TRUE(temp_files().empty());
    }
    // An empty file is no frame, even though the tool said it succeeded.
    auto empty = write("frame.bin", "");
    EXPECT_EQ(invoke("render_preview_frame",
                     {{"options", options(utf8_text(empty), "", "gif", 7, 9)}, {"time", -2}})
                  .answer,
              error_of("Encodage de l'extrait impossible."));
    EXPECT_TRUE(temp_files().empty());
    // One frame of one second from the time, held at 0, whatever the options' own window says.
    auto args = read("args.log");
    EXPECT_NE(args.find("-ss\n0.000\n-t\n1.000\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\n-frames:v\n1\n-y\n"), std::string::npos) << args;
}

TEST_F(FakeTool, PreviewOfAFailedRunIsAnExcerptFailureAndLeavesNoFile) {
    use_fake(fail_with_lines_fake(3));
    auto run = invoke("render_preview_frame", {{"options", options("3")}, {"time", 1}});
    EXPECT_EQ(run.answer, error_of("Encodage de l'extrait impossible."));
    EXPECT_TRUE(temp_files().empty());
}

// A failure whose cause FFmpeg names gets a sentence that says it: a full temporary folder is no fault of
// the video, and a cut-short MP4 is no "moov atom".
TEST_F(FakeTool, FailuresWithAKnownCauseSayItInFrench) {
    const std::string full = "Le dossier temporaire est plein : libérez de la place sur le disque.";
    const std::string truncated =
        "La vidéo est incomplète (son index manque) : elle a sans doute été coupée pendant une copie ou un "
        "téléchargement.";
    const std::string no_room = "err [image2 @ 0x1] Could not write: No space left on device\nexit 1\n";
    const std::string no_moov = "err [mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\nexit 1\n";
    // The fake reads "\\" as one backslash, which a Windows path holds.
    const auto escaped = [](std::string text) {
        for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2)
            text.insert(at, 1, '\\');
        return text;
    };
    const auto thumbnails = [&] {
        return json{{"path", options("v.mp4")["input"]}, {"duration", 4}, {"count", 4}, {"height", 48}};
    };
    struct Case {
        const char* label;
        std::string fake, command;
        json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"strip, temporary folder full", no_room, "render_thumbnails", thumbnails(), full},
        {"frame, temporary folder full",
         no_room,
         "render_preview_frame",
         {{"options", options("v.mp4")}, {"time", 1}},
         full},
        {"estimate, temporary folder full",
         no_room,
         "estimate_output_size",
         {{"options", options("v.mp4")}},
         full},
        {"export of a cut-short MP4",
         no_moov,
         "export_animation",
         {{"options", options("v.mp4", utf8_text(dir_ / "sortie.gif"))}},
         truncated},
        {"a name that says it does not count",
         "err file:" + escaped(utf8_text(dir_ / "moov atom not found.mp4")) +
             ": Invalid data found\nexit 1\n",
         "export_animation",
         {{"options", options("moov atom not found.mp4", utf8_text(dir_ / "sortie.gif"))}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        use_fake(c.fake);
        const auto run = invoke(c.command, c.args);
        if (c.answer.empty()) {
            ASSERT_TRUE(run.answer.contains("error")) << run.answer;
            EXPECT_TRUE(run.answer["error"].get<std::string>().starts_with("La conversion a échoué."))
                << run.answer;
        } else {
            EXPECT_EQ(run.answer, error_of(c.answer));
        }
        EXPECT_TRUE(temp_files().empty());
        EXPECT_FALSE(fs::exists(dir_ / "sortie.gif"));
    }
}

// ---- estimate

TEST_F(FakeTool, SampledEstimateFollowsTheWorkedExampleWithOneRunPerPosition) {
    use_fake(sized_fake);
    auto run = invoke("estimate_output_size", {{"options", options("/in.mp4", "", "gif", 10, 20)}});
    EXPECT_EQ(run.answer, (json{{"ok", 2807142}}));
    EXPECT_TRUE(temp_files().empty());
    // Three runs, each writing the excerpt and then, from the same graph, its first frame alone.
    std::istringstream runs(read("runs.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << read("runs.log");
    for (const auto& line : lines) {
        EXPECT_NE(line.find(",split[excerpt][frame] -map [excerpt] -loop 0 -y "), std::string::npos) << line;
        EXPECT_NE(line.find(" -map [frame] -loop 0 -frames:v 1 -y "), std::string::npos) << line;
    }
}

TEST_F(FakeTool, AFailedAnswerDecidesTheEstimateAndEveryFileIsCleanedUp) {
    use_fake(sized_fake);
    for (const char* input : {"fail-fourth", "fail-middle"}) {
        SCOPED_TRACE(input);
        auto run = invoke("estimate_output_size", {{"options", options(input, "", "gif", 10, 20)}});
        EXPECT_EQ(run.answer, error_of("Encodage de l'extrait impossible."));
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(FakeTool, ShortEstimateEncodesTheWholeSelectionOnce) {
    use_fake(copy_input_fake);
    auto input = write("whole.bin", std::string(4321, 'z'));
    for (auto [start, end, t] : {std::tuple{1.0, 4.0, "3.000"}, std::tuple{2.0, 2.0, "0.100"}}) {
        SCOPED_TRACE(t);
        fs::remove(dir_ / "args.log");
        auto run =
            invoke("estimate_output_size", {{"options", options(utf8_text(input), "", "apng", start, end)}});
        EXPECT_EQ(run.answer, (json{{"ok", 4321}}));
        auto args = read("args.log");
        EXPECT_NE(args.find(std::string("\n-t\n") + t + "\n"), std::string::npos) << args;
        EXPECT_EQ(args.find("-frames:v"), std::string::npos);
        EXPECT_EQ(args.find("-hide_banner", 1), std::string::npos) << "one run only";
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(FakeTool, EstimateJustAboveThreeSecondsIsSampled) {
    use_fake(copy_input_fake);
    auto input = write("whole.bin", std::string(600, 'z'));
    auto run = invoke("estimate_output_size", {{"options", options(utf8_text(input), "", "gif", 0, 3.01)}});
    ASSERT_TRUE(run.answer.contains("ok")) << run.answer;
    auto args = read("args.log");
    std::size_t runs = 0;
    for (std::size_t at = args.find("-hide_banner"); at != std::string::npos;
         at = args.find("-hide_banner", at + 1))
        ++runs;
    EXPECT_EQ(runs, 3u);
    // Every excerpt and frame the same size: P = Q, so the answer is Q / 3.
    EXPECT_EQ(run.answer["ok"], 600);
}

// ---- newest first, and the run queue

// The run queue's slots in the host this test starts (it inherits our processors).
std::size_t host_slots() {
    return zafro::ffmpeg::run_slots_for(zafro::platform::usable_cores());
}

TEST_F(FakeTool, NewerEstimatesAndFramesStopTheOlderRunsButNeverAnExport) {
    // The export writes a whole GIF: it must pass the checks before it replaces anything.
    use_fake(
        "pid+ pids.log\nwait-for release\nwhen -i export\noutput-gif 100\nexit 0\nend\noutput-zeros 100\n");
    const auto tool = zafro::testing::copy_program("zafro-test-requests", dir_);
    const auto output = dir_ / "export.gif";
    auto step = [](const char* command, json args, std::size_t runs) {
        return json{{"command", command}, {"args", std::move(args)}, {"runs", runs}};
    };
    // Each step starts once the runs of the ones before it are under way; every run waits for the release.
    // The queue holds min(3, slots) samples of an estimate at once, and the frame only with a fourth slot.
    const std::size_t slots = host_slots();
    const std::size_t samples = std::min<std::size_t>(3, slots), frames = slots >= 4 ? 1 : 0;
    // Without a slot for it a frame would only wait, then run once the older estimate is gone: the frames
    // take part where they have a slot of their own (four or more).
    json steps = json::array({
        step("export_animation", {{"options", options("export", utf8_text(output))}}, 1),
        step("estimate_output_size", {{"options", options("old", "", "gif", 10, 20)}}, samples),
    });
    if (frames)
        steps.push_back(
            step("render_preview_frame", {{"options", options("old-frame")}, {"time", 1}}, frames));
    steps.push_back(step("estimate_output_size", {{"options", options("new", "", "gif", 10, 20)}}, samples));
    if (frames)
        steps.push_back(
            step("render_preview_frame", {{"options", options("new-frame")}, {"time", 1}}, frames));
    const zafro::testing::ScopedTempFolder temp(dir_ / "tmp");
    const auto ran = zafro::platform::run_to_end({tool, {steps.dump()}});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    std::istringstream lines(ran->stdout_bytes);
    std::string runs_line, answers_line;
    std::getline(lines, runs_line);
    std::getline(lines, answers_line);
    const json runs = json::parse(runs_line, nullptr, false),
               answers = json::parse(answers_line, nullptr, false);
    ASSERT_FALSE(runs.is_discarded() || answers.is_discarded()) << ran->stdout_bytes << ran->stderr_bytes;

    auto run = [](const char* input, const char* priority) {
        return json{{"input", input}, {"priority", priority}};
    };
    // The older ones' processes are gone at once (killed, reaped), the newer ones and the export run on.
    json expected = json::array({run("export", "normal")});
    for (std::size_t i = 0; i < samples; ++i) expected.push_back(run("old", "gone"));
    for (std::size_t i = 0; i < frames; ++i) expected.push_back(run("old-frame", "gone"));
    for (std::size_t i = 0; i < samples; ++i) expected.push_back(run("new", "normal"));
    for (std::size_t i = 0; i < frames; ++i) expected.push_back(run("new-frame", "normal"));
    EXPECT_EQ(runs["runs"], expected);
    // The older ones answer the text the page ignores; the newer ones and the export finish.
    const std::string frame = "data:image/gif;base64," + std::string(132, 'A') + "AA==";
    const json answered = frames ? json::array({{{"ok", 100}},
                                                {{"error", "superseded"}},
                                                {{"error", "superseded"}},
                                                {{"ok", 100}},
                                                {{"ok", frame}}})
                                 : json::array({{{"ok", 100}}, {{"error", "superseded"}}, {{"ok", 100}}});
    EXPECT_EQ(answers["answers"], answered);
    EXPECT_EQ(ran->exit_code, 1) << "the superseded ones are no success";
    EXPECT_TRUE(temp_files().empty());
}

// With every slot taken by runs that do not end, an export still starts at once.
TEST_F(FakeTool, AnExportNeverWaitsBehindAFullQueue) {
    use_fake("pid+ pids.log\nwait-for release\noutput-zeros 100\n");
    const auto tool = zafro::testing::copy_program("zafro-test-requests", dir_);
    auto step = [](const char* command, json args, std::size_t runs) {
        return json{{"command", command}, {"args", std::move(args)}, {"runs", runs}};
    };
    const std::size_t slots = host_slots();
    json steps = json::array();
    // Probes are never superseded: one per slot fills the queue, one more waits.
    for (std::size_t i = 0; i <= slots; ++i)
        steps.push_back(step("probe_video", {{"path", options("probe-" + std::to_string(i))["input"]}},
                             i < slots ? 1 : 0));
    steps.push_back(step("export_animation", {{"options", options("export", utf8_text(dir_ / "e.gif"))}}, 1));
    const zafro::testing::ScopedTempFolder temp(dir_ / "tmp");
    // A run that never starts shows as the suite's timeout.
    const auto ran = zafro::platform::run_to_end({tool, {steps.dump()}});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    std::istringstream lines(ran->stdout_bytes);
    std::string runs_line;
    std::getline(lines, runs_line);
    const json runs = json::parse(runs_line, nullptr, false);
    ASSERT_FALSE(runs.is_discarded()) << ran->stdout_bytes << ran->stderr_bytes;
    ASSERT_EQ(runs["runs"].size(), slots + 1);
    EXPECT_EQ(runs["runs"].back()["input"], "export");
    for (std::size_t i = 0; i < slots; ++i)
        EXPECT_TRUE(runs["runs"][i]["input"].get<std::string>().starts_with("probe-"));
}

#ifdef __linux__
// The processes named ffmpeg whose parent is `parent`, as /proc lists them now.
std::size_t ffmpeg_children(std::int64_t parent) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        std::int64_t ppid = -1;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == "ffmpeg") ++count;
    }
    return count;
}

// A storm of estimates (the page's pace, far faster): never more FFmpeg processes than the queue's slots;
// every one but the newest answers superseded (or, had it ended first, its size), the newest its size.
TEST_F(FakeTool, AStormOfEstimatesStaysWithinTheQueue) {
    use_fake("sleep 300\noutput-zeros 100\n");
    const int count = 30;
    zafro::platform::Command command{
        invoke_,
        {"estimate_output_size", json{{"options", options("storm", "", "gif", 10, 20)}}.dump(), "--repeat",
         std::to_string(count), "--every", "20"}};
    const zafro::testing::ScopedTempFolder temp(dir_ / "tmp");
    auto spawned = zafro::platform::spawn(command);
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    const auto host = spawned->handle.pid();
    std::string out;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while (auto event = spawned->events.next()) {
            if (event->kind == zafro::platform::ProcessEvent::Kind::stdout_line) out += event->data;
            if (event->kind == zafro::platform::ProcessEvent::Kind::terminated) break;
        }
        ended = true;
    });
    std::size_t peak = 0;
    while (!ended) {
        peak = std::max(peak, ffmpeg_children(host));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    EXPECT_GE(peak, 1u) << "nothing seen running";
    EXPECT_LE(peak, host_slots());
    std::istringstream lines(out);
    std::vector<json> answers;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) answers.push_back(json::parse(line));
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(count)) << out;
    std::size_t superseded = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const auto& answer = answers[static_cast<std::size_t>(i)];
        if (answer.value("error", "") == "superseded") {
            ++superseded;
        } else {
            EXPECT_EQ(answer.value("ok", json()), 100) << answer;
        }
    }
    EXPECT_GE(superseded, static_cast<std::size_t>(count) / 2) << out;
    EXPECT_EQ(answers.back().value("ok", json()), 100) << out;
    EXPECT_TRUE(temp_files().empty());
}
#endif

}  // namespace
