// The Windows rules of the child-process layer: command-line quoting, UTF-16 paths, no console window,
// TerminateProcess, exit codes, handles closed exactly once, and the paths of the platform layer.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zafro::platform {
namespace {

using namespace std::chrono_literals;

// Helper program the tests start: its first argument picks what it does ("echo-args", "write",
// "exit", "sleep" and so on) and the rest is that action's input.
const std::filesystem::path child_program = std::filesystem::path(ZAFRO_BIN_DIR) / "zafro-test-child.exe";

Command child(std::vector<std::string> args) {
    return Command{child_program, std::move(args)};
}

// What "echo-args" must print. The brackets keep empty and blank arguments visible: {"a b", ""}
// gives "[a b]\n[]\n", which no other split of the same text produces.
std::string framed(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += "[" + arg + "]\n";
    return text;
}

// A folder under the temporary folder, removed at the end of the test.
struct ScratchDir {
    // The name is fixed, so whatever an interrupted run left is removed first. The path is worked
    // out once here, so a later change of TMP does not move it.
    explicit ScratchDir(const std::filesystem::path& name) : path(temp_dir() / name) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // The error_code form keeps a failed removal from throwing: an exception leaving a destructor
    // would end the whole test program.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// The label also becomes the last part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct QuotingCase {
    const char* label;
    std::string arg;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const QuotingCase& row, std::ostream* out) {
    *out << row.label;
}

// Wine gives no console a window, so there the check below cannot tell anything apart.
bool under_wine() {
    // Wine's ntdll exports this extra function and Windows' does not. GetModuleHandleW adds no
    // reference, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Open handles of this process, counted by probing (wine's GetProcessHandleCount always answers 0).
int open_handles() {
    int count = 0;
    // Handle values are multiples of 4 and 0 is not one, so this probes 65,535 candidates; a
    // handle at 0x40000 or above would not be counted.
    for (ULONG_PTR value = 4; value < 0x40000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// A reader thread's own handle closes just after it has counted itself out: wait until the count holds.
int settled_open_handles() {
    // Two equal counts 50 ms apart are taken as settled: 31, 30, 30 returns 30 in the second
    // round. After 40 rounds, about two seconds, the last count is returned even if it still
    // moves.
    int last = open_handles();
    for (int i = 0; i < 40; ++i) {
        Sleep(50);
        const int now = open_handles();
        if (now == last) return now;
        last = now;
    }
    return last;
}

class CommandLineQuoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(CommandLineQuoting, ReachesTheChildUnchanged) {
    // The second argument shows damage that spills over: if a closing quote were escaped by
    // mistake, "after" would be merged into the argument before it.
    const auto output = run_to_end(child({"echo-args", GetParam().arg, "after"}));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, framed({GetParam().arg, "after"}));
    EXPECT_EQ(output->exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineQuoting,
    testing::Values(QuotingCase{"empty", ""}, QuotingCase{"plain", "-hide_banner"},
                    QuotingCase{"space", "a b"}, QuotingCase{"only_spaces", "   "},
                    QuotingCase{"tab", "a\tb"}, QuotingCase{"newline", "a\nb"},
                    QuotingCase{"quote", "say \"hi\""}, QuotingCase{"lone_quote", "\""},
                    QuotingCase{"backslash_alone", "\\"}, QuotingCase{"trailing_backslash", "C:\\dir\\"},
                    QuotingCase{"trailing_backslashes_with_space", "C:\\a dir\\\\"},
                    QuotingCase{"backslashes_before_quote", "a\\\\\"b"},
                    QuotingCase{"backslash_then_quote_at_end", "end\\\""},
                    QuotingCase{"unc_path", "\\\\server\\share\\file name.mp4"},
                    QuotingCase{"no_quote_backslashes_kept", "a\\\\b\\c"},
                    QuotingCase{"filter_graph", "[0:v]fps=15,scale=480:-1:flags=lanczos,split[a][b]"},
                    QuotingCase{"shell_characters", "%PATH% ^& | < > $HOME *"},
                    QuotingCase{"letters", "vidéo ✓ 日本語 😀"}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.label); });

// Awkward arguments side by side: a dropped empty one, or a quote left open, would shift all that
// follow. The mode word is not echoed, so only args is framed.
TEST(WindowsProcess, EveryArgumentKeepsItsBoundaries) {
    const std::vector<std::string> args = {"", "a b", "", "\\\"", "x\\", "\"\"", " ", "y"};
    std::vector<std::string> call = {"echo-args"};
    call.insert(call.end(), args.begin(), args.end());
    const auto output = run_to_end(child(call));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, framed(args));
}

TEST(WindowsProcess, BothStreamsArriveByteForByteAsLines) {
    // Lines end at \n alone and keep their ending: the \r in "b\rc\n" stays inside its line, and
    // the last piece arrives although no \n closes it.
    auto spawned = spawn(child({"write", "out", "a\r\nb\rc\nno ending"}));
    ASSERT_TRUE(spawned) << spawned.error();
    std::vector<std::string> lines;
    // Starts at -1 so that the 0 expected below can only come from a terminated event.
    std::optional<std::int32_t> code = -1;
    int terminated = 0;
    while (auto event = spawned->events.next()) {
        if (event->kind == ProcessEvent::Kind::stdout_line) lines.push_back(event->data);
        // The comma puts both the count and the assignment under the if, so other events leave the
        // code alone.
        if (event->kind == ProcessEvent::Kind::terminated) ++terminated, code = event->exit_code;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "b\rc\n", "no ending"}));
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(spawned->events.next());  // stays ended

    const auto err = run_to_end(child({"write", "err", "erreur é\n"}));
    ASSERT_TRUE(err) << err.error();
    EXPECT_EQ(err->stderr_bytes, "erreur é\n");
    EXPECT_EQ(err->stdout_bytes, "");
}

TEST(WindowsProcess, ExitCodesArriveAsSigned32BitValues) {
    const struct {
        const char* code;
        // The value 259 is also STILL_ACTIVE, so a layer that polled the exit code would take that
        // child for a running one. 0xC0000005 is 3221225477 unsigned; less 4294967296 it gives
        // -1073741819.
        std::int32_t expected;
    } rows[] = {{"0", 0}, {"1", 1}, {"255", 255}, {"259", 259}, {"0xC0000005", -1073741819}};
    for (const auto& row : rows) {
        const auto output = run_to_end(child({"exit", row.code}));
        ASSERT_TRUE(output) << output.error();
        EXPECT_EQ(output->exit_code, row.expected) << row.code;
    }
}

TEST(WindowsProcess, ProgramNamedWithoutExtensionGetsExe) {
    auto without = child_program;
    // Called without an argument, this strips ".exe", leaving the layer to add it back.
    without.replace_extension();
    const auto output = run_to_end(Command{without, {"echo-args", "x"}});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "[x]\n");
}

TEST(WindowsProcess, MissingProgramNamesItInTheError) {
    const auto output = run_to_end(Command{temp_dir() / "zafro-gif-absent" / "ffmpeg.exe", {}});
    ASSERT_FALSE(output);
    EXPECT_NE(output.error().find("zafro-gif-absent"), std::string::npos) << output.error();
}

TEST(WindowsProcess, RunsFromAFolderWithAnyLettersAndFindsItself) {
    // The name mixes a space, letters outside the ANSI code pages and U+1F600, which takes two
    // UTF-16 units, so any narrowing of the path on the way would show.
    ScratchDir dir(L"zafro-gif-test-\u00e9\u2713\u65e5\u672c \U0001F600");
    const auto copy = dir.path / "enfant.exe";
    std::filesystem::copy_file(child_program, copy);
    // Its own folder comes back through GetModuleFileNameW, letter for letter.
    const auto output = run_to_end(Command{copy, {"where"}});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, path_text(dir.path) + "\n");
    EXPECT_EQ(output->exit_code, 0);
}

TEST(WindowsProcess, TemporaryFolderFollowsTmpWithAnyLetters) {
    // Must be made before TMP changes below, since its place comes from temp_dir().
    ScratchDir dir(L"zafro-gif-tmp-\u00e0\u00e7\u2713");
    std::wstring saved(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"TMP", saved.data(), static_cast<DWORD>(saved.size()));
    // The length leaves out the terminating null; 0 means there was no value to keep.
    saved.resize(length);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", dir.path.c_str()));
    const auto output = run_to_end(child({"temp"}));
    // Put back before the assertions, which leave the test at once on failure. A null value
    // removes the variable, as when it was not set before.
    SetEnvironmentVariableW(L"TMP", length ? saved.c_str() : nullptr);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, path_text(dir.path) + "\n");
}

TEST(WindowsProcess, ChildHasNoConsoleWindow) {
    if (under_wine()) GTEST_SKIP() << "wine never shows a console window; this runs on Windows only";
    EXPECT_EQ(run_to_end(child({"console"}))->stdout_bytes, "no console window\n");
}

// The child sleeps for 30 seconds, so an early end can only come from kill(). The id is checked
// right after with no wait, though TerminateProcess itself returns before the process is gone:
// kill() must therefore wait for the end. The last event is still terminated, with no exit code,
// which tells a kill from a normal exit.
TEST(WindowsProcess, KillTerminatesLeavesNoCodeAndTheProcessIsGone) {
    auto spawned = spawn(child({"sleep", "30000"}));
    ASSERT_TRUE(spawned) << spawned.error();
    const auto pid = spawned->handle.pid();
    EXPECT_TRUE(process_is_running(pid));
    ASSERT_TRUE(spawned->handle.kill());
    EXPECT_FALSE(process_is_running(pid));
    std::optional<ProcessEvent> last;
    while (auto event = spawned->events.next()) last = std::move(event);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, ProcessEvent::Kind::terminated);
    EXPECT_FALSE(last->exit_code.has_value());
    EXPECT_TRUE(spawned->handle.kill());  // ended: a no-op
}

TEST(WindowsProcess, ProcessIdsAreOursAndLiveness) {
    EXPECT_EQ(process_id(), static_cast<std::int64_t>(GetCurrentProcessId()));
    EXPECT_TRUE(process_is_running(process_id()));
    EXPECT_FALSE(process_is_running(0));
    EXPECT_FALSE(process_is_running(-5));
    // One past the 32-bit range: cut down to a DWORD it would become 0, so the range must be
    // checked before narrowing.
    EXPECT_FALSE(process_is_running(0x100000000ll));
    auto spawned = spawn(child({"pid"}));
    ASSERT_TRUE(spawned);
    const auto pid = spawned->handle.pid();
    std::string reported;
    while (auto event = spawned->events.next())
        if (event->kind == ProcessEvent::Kind::stdout_line) reported += event->data;
    EXPECT_EQ(reported, std::to_string(pid) + "\n");
    // The spawned object still exists after this, so the id must read as ended even while that
    // object lives.
    wait_for_all_children();
    EXPECT_FALSE(process_is_running(pid));
}

TEST(WindowsProcess, HandlesAreClosedExactlyOnce) {
    // Warm up whatever the runtime creates once, then many runs and kills must leave the count unchanged.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_to_end(child({"exit", "0"})));
    wait_for_all_children();
    // The baseline is taken only once the warm-up children are done, or their closing handles
    // would raise it and hide a leak.
    const int before = settled_open_handles();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(run_to_end(child({"echo-args", "x"})));
        auto spawned = spawn(child({"sleep", "30000"}));
        ASSERT_TRUE(spawned);
        ASSERT_TRUE(spawned->handle.kill());
        // A start that fails must also give back whatever it had opened. Calling error() relies on
        // the run having failed.
        ASSERT_TRUE(run_to_end(Command{temp_dir() / "zafro-gif-absent.exe", {}}).error().size() > 0);
    }
    wait_for_all_children();
    // Sixty processes, each with a process, a thread and three pipe handles of ours: a leak of any of them
    // shows as sixty or more. Wine may close one handle of its own lazily, so one or two extra are noise.
    EXPECT_LE(settled_open_handles(), before + 2);
}

TEST(WindowsPaths, FoldersSuffixAndText) {
    const auto dir = executable_dir();
    ASSERT_TRUE(dir) << dir.error();
    // Compares the folders themselves, not their spelling, so a difference in slashes or case does
    // not matter.
    EXPECT_TRUE(std::filesystem::equivalent(*dir, std::filesystem::path(ZAFRO_BIN_DIR)));
    EXPECT_TRUE(std::filesystem::exists(*dir / ("ffmpeg" + executable_suffix())));
    EXPECT_EQ(executable_suffix(), ".exe");

    const auto temp = temp_dir();
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    const auto last = temp.native().back();
    // Callers can append a name without doubling the separator; GetTempPathW, by contrast, ends
    // its answer with a backslash.
    EXPECT_TRUE(last != L'\\' && last != L'/') << path_text(temp);

    EXPECT_EQ(path_text(std::filesystem::path(L"C:\\vid\u00e9o\\\U0001F600.mp4")), "C:\\vidéo\\😀.mp4");
    // A lone surrogate cannot be written as text.
    EXPECT_EQ(path_text(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\uFFFDb");
    EXPECT_EQ(path_text(std::filesystem::path(std::wstring{wchar_t(0xDC00)})), "\uFFFD");
}

}  // namespace
}  // namespace zafro::platform
