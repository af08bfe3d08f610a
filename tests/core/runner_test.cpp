#include "ffmpeg/run/runner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "ffmpeg/editor/excerpt.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/paths.hpp"
#include "test_support/programs.hpp"
#include "test_support/scratch.hpp"
#include "test_support/utf8.hpp"

namespace zafro::ffmpeg {
namespace {

namespace fs = std::filesystem;
using zafro::testing::copy_program;
using zafro::testing::install_fake_ffmpeg;
using zafro::testing::run_captured;
using zafro::testing::Scratch;
using zafro::testing::temp_variable;
using zafro::testing::utf8_text;

const fs::path bin_dir = ZAFRO_BIN_DIR;

std::string options_json(const char* format, const fs::path& input) {
    return nlohmann::json{{"input", utf8_text(input)},
                          {"format", format},
                          {"start", 0},
                          {"end", 1},
                          {"fps", 10},
                          {"width", 64},
                          {"loopCount", 0},
                          {"colors", 16},
                          {"dither", "none"}}
        .dump();
}

TEST(TempFilePath, NamesCountFromZeroInAPrivateFolder) {
    // This test binary may have drawn numbers already; the excerpt tool starts fresh below.
    const auto first = temp_file_path(".gif"), second = temp_file_path("-alpha.png");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const std::string prefix = "zafro-gif-" + std::to_string(platform::process_id()) + "-";
    const fs::path folder = first->parent_path();
    EXPECT_EQ(second->parent_path(), folder);
    EXPECT_EQ(folder.parent_path(), platform::temp_dir());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(prefix + "[A-Za-z0-9]{6}")))
        << folder;
#ifndef _WIN32
    EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
#endif
    // Made empty, before any tool runs.
    EXPECT_EQ(fs::file_size(*first), 0u);
    ASSERT_EQ(first->filename().string().rfind(prefix, 0), 0u) << *first;
    const auto number = [&](const fs::path& p, std::size_t suffix) {
        const auto name = p.filename().string();
        return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - suffix));
    };
    EXPECT_EQ(number(*second, 10), number(*first, 4) + 1);
    EXPECT_TRUE(second->filename().string().ends_with("-alpha.png"));
    remove_temp_file(*first);
    remove_temp_file(*second);
    EXPECT_FALSE(fs::exists(*first));
}

// Whatever takes the place of a temporary file between its making and its reading is not read.
TEST(TempFilePath, ReadsBackOnlyTheRegularFileItMade) {
    Scratch scratch;
    const fs::path elsewhere = scratch.path() / "autre";
    std::ofstream(elsewhere) << "pas le nôtre";
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> replace;  // null: left as made, then written in place
        bool posix_only;
    };
    const std::vector<Case> cases = {
        {"written in place", nullptr, false},
        // The made file is kept aside, so the new one cannot reuse its file number.
        {"another file",
         [](const fs::path& p) {
             fs::rename(p, p.string() + ".kept");
             std::ofstream(p) << "autre";
         },
         false},
        {"a link to another file",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(elsewhere, p);
         },
         true},
        {"gone", [](const fs::path& p) { fs::remove(p); }, false},
#ifndef _WIN32
        {"a pipe",
         [](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
#ifdef _WIN32
        if (c.posix_only) continue;
#endif
        const auto made = temp_file_path(".gif");
        ASSERT_TRUE(made) << made.error();
        if (c.replace) {
            c.replace(*made);
            EXPECT_EQ(read_whole_file(*made), std::nullopt);
        } else {
            std::ofstream(*made, std::ios::binary) << "GIF89a";
            EXPECT_EQ(read_whole_file(*made), "GIF89a");
        }
        remove_temp_file(*made);
        fs::remove(made->string() + ".kept");
        EXPECT_FALSE(fs::exists(fs::symlink_status(*made)));
    }
    EXPECT_EQ(read_whole_file(elsewhere), std::nullopt);  // never made by temp_file_path
}

TEST(FfmpegCommand, IsTheSidecarBesideOurExecutable) {
    const auto command = ffmpeg_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, fs::canonical(bin_dir) / ("ffmpeg" + platform::executable_suffix()));
    EXPECT_TRUE(command->args.empty());
}

// The excerpt tool copied into a scratch folder, with the fake ffmpeg (or nothing) beside it.
struct ExcerptRun {
    std::string answer;
    std::vector<std::string> args;  // what the fake received
    fs::path temp;                  // the temporary folder the tool was given
    fs::path input;                 // the (fake) video it was given
    std::vector<std::string> left_in_temp;
};

ExcerptRun run_excerpt(Scratch& scratch, const char* format, const std::string& behaviour,
                       bool with_tool = true, bool single = true, bool two_passes = false) {
    const auto app = scratch.path() / "app";
    fs::create_directories(app);
    const auto tool = copy_program("zafro-test-excerpt", app);
    if (with_tool) install_fake_ffmpeg(app, "args args.txt\n" + behaviour);
    ExcerptRun run;
    run.temp = scratch.path() / "tmp";
    fs::create_directories(run.temp);
    run.input = scratch.path() / zafro::testing::utf8_path("in put") / zafro::testing::utf8_path("é.mp4");
    fs::create_directories(run.input.parent_path());
    std::ofstream(run.input) << "video";
    run.answer = run_captured(
        tool, {options_json(format, run.input), "2.5", "1", single ? "1" : "0", two_passes ? "1" : "0"},
        {{temp_variable(), utf8_text(run.temp)}});
    std::ifstream args(app / "args.txt");
    for (std::string line; std::getline(args, line);) run.args.push_back(line);
    for (const auto& entry : fs::directory_iterator(run.temp))
        run.left_in_temp.push_back(utf8_text(entry.path()));
    return run;
}

TEST(EncodeExcerpt, FailureTableWithFakeTools) {
    struct Case {
        const char* label;
        const char* behaviour;  // the fake's directives
        std::string answer;     // exact
    };
    const std::string failed = R"({"error":"Encodage de l'extrait impossible."})";
    const std::vector<Case> cases = {
        {"success hands back the bytes", "output GIF89a-bytes\nexit 0\n",
         R"({"head":"4749463839612d62","size":12})"},
        {"exit 1 after writing a file", "output GIF89a-bytes\nexit 1\n", failed},
        // The file is made empty before the tool runs: a tool that writes nothing leaves it empty, which is
        // no picture (FFmpeg exits 0 so on a full disk or past the end).
        {"exit 0 writing nothing", "exit 0\n", failed},
        // Linux: ended by a signal, no exit code. Windows: ended from outside with the code its killer gave.
        {"killed after writing", "output GIF89a\nself-kill\n", failed},
        {"success with an empty file", "output\nexit 0\n", failed},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const auto run = run_excerpt(scratch, "gif", c.behaviour);
        EXPECT_EQ(run.answer, c.answer + "\n") << c.label;
        EXPECT_TRUE(run.left_in_temp.empty()) << c.label << ": " << run.left_in_temp.front();
    }
}

#ifdef __linux__
// FFmpeg exits 0 when the temporary folder has no room left and the excerpt stays empty: an error that
// says so, never a size of 0 or an empty picture.
TEST(EncodeExcerpt, AFullTemporaryFolderIsAnError) {
    Scratch scratch;
    const auto temp = scratch.path() / "tmp";
    fs::create_directories(temp);
    if (::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs mount here (needs root): " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{temp};
    // Fill it up, leaving no block free.
    const int filler = ::open((temp / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);

    const auto run = run_excerpt(scratch, "gif", "exit 0\n");
    EXPECT_EQ(run.answer,
              R"({"error":"Le dossier temporaire est plein : libérez de la place sur le disque."})"
              "\n");
    EXPECT_EQ(run.left_in_temp, std::vector<std::string>{utf8_text(temp / "filler")});
}
#endif

TEST(EncodeExcerpt, PassesTheBuiltListWithTheSingleFramePairAndNumbersFromZero) {
    Scratch scratch;
    const auto run = run_excerpt(scratch, "apng", "output PNG\n");
    ASSERT_GE(run.args.size(), 8u);
    EXPECT_EQ(run.args[3], "2.500");
    EXPECT_EQ(run.args[7], "file:" + utf8_text(run.input));
    const std::vector<std::string> tail(run.args.end() - 4, run.args.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"-frames:v", "1", "-y"}));
    // The first temporary file of a process carries the number 0, in the process's private folder; APNG
    // excerpts end in ".png".
    const fs::path output = zafro::testing::utf8_path(run.args.back());
    EXPECT_EQ(output.parent_path().parent_path(), run.temp);
    EXPECT_TRUE(std::regex_match(output.parent_path().filename().string(),
                                 std::regex("zafro-gif-[0-9]+-[A-Za-z0-9]{6}")))
        << run.args.back();
    EXPECT_TRUE(std::regex_match(output.filename().string(), std::regex("zafro-gif-[0-9]+-0\\.png")))
        << run.args.back();

    Scratch whole;
    const auto without = run_excerpt(whole, "gif", "output GIF\n", true, false);
    EXPECT_EQ(without.args.size(), 15u);  // the list unchanged
    EXPECT_TRUE(without.args.back().ends_with("-0.gif"));
}

TEST(EncodeExcerpt, TwoPassesMakeThePaletteThenMapOntoItAndLeaveNoFile) {
    Scratch scratch;
    // Each run's arguments on one line.
    const auto run = run_excerpt(scratch, "gif", "run+ runs.txt\noutput GIF\n", true, true, true);
    EXPECT_EQ(run.answer, R"({"head":"474946","size":3})"
                          "\n");
    EXPECT_TRUE(run.left_in_temp.empty()) << run.left_in_temp.front();
    std::ifstream runs(scratch.path() / "app" / "runs.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // Pass 1 writes the palette of the excerpt's frames; pass 2 maps them onto it and keeps the first frame.
    const std::string folder = utf8_text(run.temp / "zafro-gif-");
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex("palettegen=max_colors=16:stats_mode=diff -y .*-1-palette\\.png$")))
        << lines[0];
    EXPECT_EQ(lines[0].find("paletteuse"), std::string::npos) << lines[0];
    EXPECT_TRUE(std::regex_search(
        lines[1], std::regex(" -i .*-1-palette\\.png .*\\[b\\]\\[1:v\\]paletteuse=dither=none:"
                             "diff_mode=rectangle -loop 0 -frames:v 1 -y .*-0\\.gif$")))
        << lines[1];

    // A palette pass that fails is the excerpt's failure; no mapping pass runs.
    Scratch failing;
    const auto failed =
        run_excerpt(failing, "gif", "run+ runs.txt\noutput partial\nexit 1\n", true, false, true);
    EXPECT_EQ(failed.answer, R"({"error":"Encodage de l'extrait impossible."})"
                             "\n");
    EXPECT_TRUE(failed.left_in_temp.empty()) << failed.left_in_temp.front();
    std::ifstream failed_runs(failing.path() / "app" / "runs.txt");
    std::string first, second;
    std::getline(failed_runs, first);
    EXPECT_FALSE(std::getline(failed_runs, second)) << second;

    // A graph without a palette has nothing to split into passes.
    Scratch full;
    const auto apng = run_excerpt(full, "apng", "run+ runs.txt\noutput PNG\n", true, true, true);
    std::ifstream apng_runs(full.path() / "app" / "runs.txt");
    std::getline(apng_runs, first);
    EXPECT_FALSE(std::getline(apng_runs, second)) << second;
    EXPECT_NE(first.find("format=rgb24"), std::string::npos) << first;
}

TEST(EncodeExcerpt, MissingToolGivesTheStartFailureAndLeavesNoFile) {
    Scratch scratch;
    const auto run = run_excerpt(scratch, "gif", "", false);
    const auto answer = nlohmann::json::parse(run.answer, nullptr, false);
    ASSERT_TRUE(answer.contains("error")) << run.answer;
    const std::string text = answer["error"];
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_NE(text.find("impossible de lancer"), std::string::npos) << text;
    EXPECT_NE(text.find(separator + "app" + separator + "ffmpeg" + platform::executable_suffix()),
              std::string::npos)
        << text;
    EXPECT_TRUE(run.left_in_temp.empty());
}

TEST(EncodeExcerpt, RealFfmpegEncodesAFrameOfEachFormat) {
    Scratch scratch;
    const auto input = scratch.path() / zafro::testing::utf8_path("clip é.mp4");
    // A video of the build machine's ffmpeg: the Windows sidecar carries no encoder for it.
    std::filesystem::copy_file(std::filesystem::path(ZAFRO_DRIVER_FIXTURES) / "h264.mp4", input);
    core::ExportOptions options;
    options.input = utf8_text(input);
    options.fps = 10;
    options.width = 80;
    options.colors = 32;
    options.dither = "bayer";
    const auto gif = encode_excerpt(options, 0.5, 1.0, true);
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(gif->substr(0, 6), "GIF89a");
    options.format = core::ExportFormat::apng;
    const auto png = encode_excerpt(options, 0.5, 1.0, true);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->substr(1, 3), "PNG");
    options.format = core::ExportFormat::gif;
    const auto past_end = encode_excerpt(options, 30, 1.0, false);
    // Past the end FFmpeg's GIF writer exits 0 with an empty file: no picture, so no size of 0 for an
    // estimate.
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error(), "Encodage de l'extrait impossible.");
}

#ifndef _WIN32
// Another local user plants, at the names the shared temporary folder once held, links to the victim's
// files, plain files and pipes: none of them is written, read or waited on.
TEST(EncodeExcerpt, PlantedNamesInTheSharedTempFolderAreLeftAlone) {
    Scratch scratch;
    const auto input = scratch.path() / "clip.mp4";
    const auto made =
        platform::run_to_end({zafro::testing::built_program("ffmpeg"),
                              {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=64x48:rate=10:duration=1", "-y", utf8_text(input)}});
    ASSERT_TRUE(made && made->exit_code == 0);
    const auto victim = scratch.path() / "précieux.txt";
    std::ofstream(victim) << "à garder";
    const std::string stem = "zafro-gif-" + std::to_string(platform::process_id()) + "-";
    std::vector<fs::path> planted;
    for (int n = 0; n < 300; ++n) {
        const auto at = platform::temp_dir() / (stem + std::to_string(n) + ".gif");
        if (fs::exists(fs::symlink_status(at))) continue;
        if (n % 3 == 0) fs::create_symlink(victim, at);
        if (n % 3 == 1) std::ofstream(at) << "planté";
        if (n % 3 == 2) {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        }
        planted.push_back(at);
    }
    core::ExportOptions options;
    options.input = utf8_text(input);
    options.fps = 10;
    options.width = 32;
    options.colors = 16;
    options.dither = "none";
    const auto gif = encode_excerpt(options, 0, 1.0, true);
    EXPECT_TRUE(gif && gif->starts_with("GIF89a")) << (gif ? "" : gif.error());
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "à garder");
    for (const auto& at : planted) {
        const auto status = fs::symlink_status(at);
        const auto n = std::stoi(at.filename().string().substr(stem.size()));
        EXPECT_EQ(status.type(), n % 3 == 0   ? fs::file_type::symlink
                                 : n % 3 == 1 ? fs::file_type::regular
                                              : fs::file_type::fifo)
            << at;
        if (n % 3 == 1) {
            EXPECT_EQ(fs::file_size(at), std::string("planté").size()) << at;
        }
        fs::remove(at);
    }
}
#endif

}  // namespace
}  // namespace zafro::ffmpeg
