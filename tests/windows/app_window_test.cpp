// The product zafro-gif.exe under wine: its window (title, inner and minimum size, graphical subsystem, one
// window) with a fake runtime behind a fake WebView2Loader.dll (fake_loader.cpp), and each start-up failure
// told in its French dialog, after which the program ends with a failure status and the fatal text on
// standard error. Wine has no WebView2 runtime, which the real loader reports. Needs a display
// (tools/test-windows.sh gives one).

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support/programs.hpp"
#include "test_support/scratch.hpp"

namespace {

using zafro::testing::built_program;

// Owns the handles of one run of the program. A test declares it before calling start, so a check
// that fails and returns early still goes through the destructor. The tests declare it after their
// Scratch folder, so it is destroyed first and the program is told to end before the folder
// holding its executable is removed.
struct Started {
    PROCESS_INFORMATION process{};
    HANDLE error_output = nullptr;  // read end of the program's standard error

    ~Started() {
        if (process.hProcess) {
            // Whatever a failed check left running.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        // Closed apart from the process handles, because the pipe exists even when CreateProcessW
        // then fails.
        if (error_output) CloseHandle(error_output);
    }
};

// Fills the caller's object instead of returning one: the ASSERT macros need a function returning
// void. They only leave this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void start(const std::filesystem::path& program, Started& started) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    // The 65536 bytes asked for matter because the tests read the pipe only after the program has
    // ended: what it writes until then has to fit, or its write would block.
    ASSERT_TRUE(CreatePipe(&started.error_output, &write_end, &inherit, 1 << 16));
    // The security attributes made both ends inheritable. Only the write end is for the child, so
    // the read end is taken back here.
    SetHandleInformation(started.error_output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The handles below count only with this flag, and reach the child only because CreateProcessW
    // is told to inherit handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write_end;
    startup.hStdOutput = write_end;
    // CreateProcessW may write into its command line, hence a string of our own passed by data().
    // The quotes keep a path with spaces as one argument.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const BOOL created =
        CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       program.parent_path().wstring().c_str(), &startup, &started.process);
    // Our copy of the write end has to go: while it is open, read_all would never see the end of
    // the pipe. It is closed before the check below so that a failed creation releases it too.
    CloseHandle(write_end);
    ASSERT_TRUE(created) << GetLastError();
}

// The buffer starts as zeros, so a window that has gone meanwhile gives an empty name, which
// matches no class looked for.
std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}
// Cuts the text at 1023 characters, and gives an empty one on failure.
std::wstring text_of(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// The visible top-level windows of `process` of class `type`.
std::vector<HWND> windows_of(DWORD process, const std::wstring& type) {
    // Carries both the question and the answers through the single LPARAM: a lambda that captures
    // nothing is needed to serve as the system's callback.
    struct Search {
        DWORD process;
        std::wstring type;
        std::vector<HWND> found;
    } search{process, type, {}};
    // Returns only after the last callback, so a pointer to the local search is valid throughout.
    EnumWindows(
        [](HWND window, LPARAM data) {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // The process has to match as well as the class: the dialog class #32770 belongs to
            // the system, and other programs' dialogs have it too.
            if (owner == search.process && IsWindowVisible(window) && class_of(window) == search.type)
                search.found.push_back(window);
            // TRUE carries on with the next window, so several matches are collected and the tests
            // can count them.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls 1200 times with 50 ms between, about 60 s, then gives up with nullptr. It answers the
// first match only; a test that wants exactly one window counts them with windows_of.
HWND wait_for_window(DWORD process, const std::wstring& type) {
    for (int round = 0; round < 1200; ++round) {
        const auto found = windows_of(process, type);
        if (!found.empty()) return found.front();
        Sleep(50);
    }
    return nullptr;
}

// Joins the texts of the dialog's controls, nested ones included, each followed by a line break.
// The tests search the result for pieces, so the order of the controls does not matter, and a
// piece cannot match across two controls by accident.
std::wstring child_texts(HWND dialog) {
    std::wstring texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) {
            *reinterpret_cast<std::wstring*>(data) += text_of(child) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// Reads until ReadFile fails, which happens once the last write end is closed. Called while the
// program still runs, it would block until the program ends.
std::string read_all(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
    return text;
}

// Finds the subsystem in the executable's own headers: the DOS header at the start holds the
// offset of the NT headers, which hold the value. With a file that cannot be read the structures
// stay zero, the signature does not match and the answer is 0, which is no real subsystem.
WORD subsystem_of(const std::filesystem::path& program) {
    std::ifstream file(program, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&nt), sizeof nt);
    return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

// The outer size a window needs for an inner area given in units of 96 dpi. At 144 dpi, 760 by 600
// becomes 1140 by 900 pixels, and the frame for the window's own styles is added to that.
SIZE outer_of_inner(HWND window, int width, int height) {
    // GetDpiForWindow answers 0 on failure; 96 is the unscaled value.
    const UINT dpi = GetDpiForWindow(window) ? GetDpiForWindow(window) : 96;
    RECT rect{0, 0, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
    // The frame is added on all sides, so left and top are negative by now and the size is the
    // difference, not right and bottom alone.
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Looks at the file without running it. A graphical program gets no console window when it is
// opened from the desktop.
TEST(ApplicationWindow, IsAGraphicalProgram) {
    EXPECT_EQ(subsystem_of(built_program("zafro-gif")), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// Which WebView2Loader.dll lay_out puts beside the program: no file, the one from the build, or
// the fake copied under the real one's name so that the program loads it unaware.
enum class Loader { none, real, fake };

// A copy of the product in a folder of its own, with what a case puts beside it.
std::filesystem::path lay_out(const std::filesystem::path& folder, Loader loader, bool sidecar) {
    // A copy, because a case has to leave files out or swap them, which must not touch the build
    // folder the other tests share.
    const auto program = zafro::testing::copy_program("zafro-gif", folder);
    // Only its presence is checked at start.
    if (sidecar) std::ofstream(folder / "ffmpeg.exe", std::ios::binary) << "MZ";
    const auto built = built_program("zafro-gif").parent_path();
    if (loader == Loader::real)
        std::filesystem::copy_file(built / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    if (loader == Loader::fake)
        std::filesystem::copy_file(built / "zafro-fake-webview2-loader.dll", folder / "WebView2Loader.dll");
    return program;
}

// What the fake loader is told, for the programs started while it lives.
struct FakeRuntime {
    // Sets the variable in the test's own environment, which the child inherits when it is
    // created, so this object has to exist before start is called. The settings are pairs joined
    // by semicolons, such as a version and a log path.
    explicit FakeRuntime(const std::wstring& settings) {
        SetEnvironmentVariableW(L"ZAFRO_FAKE_WEBVIEW2", settings.c_str());
    }
    // A null value removes the variable, so the next test does not start with these settings.
    ~FakeRuntime() { SetEnvironmentVariableW(L"ZAFRO_FAKE_WEBVIEW2", nullptr); }
};

// The defaults also stand for a program that did not end in time. The failure tests expect status
// 1, so a status left at 0 makes them fail.
struct Ended {
    DWORD status = 0;
    std::string error;
};

// Closes the dialog with its button and waits for the end of the program.
Ended close_dialog_and_wait(HWND dialog, Started& started) {
    // The message is posted, not sent, so the test does not wait inside the other process's dialog
    // loop. A dialog without an OK button is closed as a whole instead.
    HWND ok = GetDlgItem(dialog, IDOK);
    if (ok != nullptr)
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    else
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    Ended ended;
    if (WaitForSingleObject(started.process.hProcess, 60000) != WAIT_OBJECT_0) return ended;
    GetExitCodeProcess(started.process.hProcess, &ended.status);
    // Read only now that the process has ended and its write end is closed, so read_all comes to
    // an end.
    ended.error = read_all(started.error_output);
    return ended;
}

// Follows a good start from window to page to exit: the window is found and measured, then the
// fake's log tells which page was asked for, then the window is closed as a user would and the
// exit status is read.
TEST(ApplicationWindow, StartsOnTheFakeRuntimeAndEndsWhenClosed) {
    zafro::testing::Scratch scratch;
    const auto program = lay_out(scratch.path(), Loader::fake, true);
    const auto log = scratch.path() / "navigations.txt";
    FakeRuntime runtime(L"version=120.0.2210.91;log=" + log.wstring());
    Started started;
    ASSERT_NO_FATAL_FAILURE(start(program, started));
    const DWORD id = started.process.dwProcessId;
    HWND window = wait_for_window(id, L"ZafroGifWindow");
    ASSERT_NE(window, nullptr) << "no main window";

    EXPECT_EQ(text_of(window), L"ZAFRO GIF");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // Compared with the flag itself, not with zero: WS_CAPTION is made of two bits, and one of
    // them alone would not be a caption.
    for (LONG_PTR flag : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX})
        EXPECT_EQ(style & flag, flag) << std::hex << flag;
    EXPECT_EQ(style & WS_MAXIMIZE, 0);
    const UINT dpi = GetDpiForWindow(window) ? GetDpiForWindow(window) : 96;
    RECT inner{};
    GetClientRect(window, &inner);
    // The inner area is 960 by 720 at 96 dpi, so 1200 by 900 at 120 dpi.
    EXPECT_EQ(inner.right - inner.left, MulDiv(960, dpi, 96));
    EXPECT_EQ(inner.bottom - inner.top, MulDiv(720, dpi, 96));
    MINMAXINFO limits{};
    DWORD_PTR ignored = 0;
    // Asks the window for its limits as the system does when a user resizes it. The time limit of
    // 10 s turns a hung program into a failed check instead of a test that never ends.
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits),
                                    SMTO_BLOCK, 10000, &ignored));
    // The limit is an outer size, so the inner minimum of 760 by 600 is converted before
    // comparing.
    const SIZE minimum = outer_of_inner(window, 760, 600);
    EXPECT_EQ(limits.ptMinTrackSize.x, minimum.cx);
    EXPECT_EQ(limits.ptMinTrackSize.y, minimum.cy);
    // The window icon: wine answers WM_GETICON from another process with nothing, so webview2_shell_tests
    // checks it inside the process.

    // The page is loaded once, after the bridge script was added; no dialog at any point.
    std::string navigations;
    // Up to 600 rounds of 50 ms, about 30 s. The file is opened anew in each round because it may
    // not exist yet in the first ones.
    for (int round = 0; round < 600 && navigations.empty(); ++round) {
        Sleep(50);
        std::ifstream file(log, std::ios::binary);
        navigations.assign(std::istreambuf_iterator<char>(file), {});
    }
    // The whole log is compared, so a second navigation already logged would fail here too.
    EXPECT_EQ(navigations, "navigate https://zafro.localhost/index.html\n");
    EXPECT_TRUE(windows_of(id, L"#32770").empty());
    EXPECT_EQ(windows_of(id, L"ZafroGifWindow").size(), 1u);

    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(started.process.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at a value other than success, so a failed GetExitCodeProcess cannot pass for a clean
    // exit.
    DWORD status = 99;
    GetExitCodeProcess(started.process.hProcess, &status);
    EXPECT_EQ(status, 0u);
}

// One way for the start to fail: the first fields say how the program is laid out and what the
// fake does, the last ones what must be seen.
struct FailureCase {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    Loader loader;
    bool sidecar;
    const wchar_t* runtime;           // the fake's settings
    bool window_first;                // the failure comes once the window is there, and the dialog is its own
    // Pieces that must each occur somewhere in the dialog; the rest of its wording is free.
    std::vector<std::wstring> texts;  // in the dialog
    std::vector<std::string> error;   // on standard error
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs one row of the table: lays out the folder, starts the program, checks the dialog while it
// is open, then closes it and checks the exit status and standard error.
TEST_P(StartupFailure, IsToldInOneFrenchDialogThenTheProgramFails) {
    const auto& c = GetParam();
    zafro::testing::Scratch scratch;
    const auto program = lay_out(scratch.path(), c.loader, c.sidecar);
    FakeRuntime runtime(c.runtime);
    Started started;
    ASSERT_NO_FATAL_FAILURE(start(program, started));
    const DWORD id = started.process.dwProcessId;

    // Stays null when the failure comes before the window; the owner check below relies on that.
    HWND window = c.window_first ? wait_for_window(id, L"ZafroGifWindow") : nullptr;
    if (c.window_first) {
        ASSERT_NE(window, nullptr) << "no main window";
    }
    HWND dialog = wait_for_window(id, L"#32770");
    ASSERT_NE(dialog, nullptr) << "no dialog";
    EXPECT_EQ(text_of(dialog), L"ZAFRO GIF");
    // Covers both kinds of case: the dialog belongs to the main window when there is one, and has
    // no owner when window is null.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), window);
    // Checked before the window: no empty window behind the dialog.
    EXPECT_EQ(windows_of(id, L"ZafroGifWindow").size(), c.window_first ? 1u : 0u);
    EXPECT_EQ(windows_of(id, L"#32770").size(), 1u);
    // Collected while the dialog is open, since its controls go away with it.
    const std::wstring texts = child_texts(dialog);
    for (const auto& text : c.texts)
        EXPECT_NE(texts.find(text), std::wstring::npos) << zafro::platform::path_text(text) << "\nin:\n"
                                                        << zafro::platform::path_text(texts);

    const Ended ended = close_dialog_and_wait(dialog, started);
    EXPECT_EQ(ended.status, 1u);
    EXPECT_NE(ended.error.find("zafro-gif: setting up the application failed: "), std::string::npos)
        << ended.error;
    for (const auto& text : c.error) EXPECT_NE(ended.error.find(text), std::string::npos) << ended.error;
}

// The opening tag is part of the text looked for, because the control's text is read with its
// markup in it.
const std::wstring runtime_link = L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">";

// Rows with window_first false fail before the main window appears, the others after it. In the
// fake's settings the part after "fail=" names the step and then a hexadecimal error code, which
// the messages show padded to eight digits: window:5AA is expected as 0x000005AA. The two
// environment rows expect the same words on standard error but different dialogs, because
// 80070005, access denied, is told as a data folder problem. RuntimeTooOld is decided by the first
// number, 112 against 113.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(FailureCase{"LoaderMissing",
                                  Loader::none,
                                  true,
                                  L"",
                                  false,
                                  {L"Un fichier de ZAFRO GIF est introuvable", L"WebView2Loader.dll",
                                   L"Décompressez l'archive ou réinstallez ZAFRO GIF."},
                                  {"cannot load WebView2Loader.dll beside the executable (0x8007007E)"}},
                      FailureCase{"FfmpegMissing",
                                  Loader::real,
                                  false,
                                  L"",
                                  false,
                                  {L"Un fichier de ZAFRO GIF est introuvable", L"ffmpeg.exe",
                                   L"Décompressez l'archive ou réinstallez ZAFRO GIF."},
                                  {"no ffmpeg.exe beside the executable (0x00000002)"}},
                      // Wine has no runtime: the real loader says so.
                      FailureCase{"RuntimeMissing",
                                  Loader::real,
                                  true,
                                  L"",
                                  false,
                                  {L"Le runtime Microsoft Edge WebView2 est nécessaire", runtime_link},
                                  {"no WebView2 runtime is installed (0x80070002)"}},
                      FailureCase{"RuntimeMissingAsTheFakeSays",
                                  Loader::fake,
                                  true,
                                  L"version=",
                                  false,
                                  {L"Le runtime Microsoft Edge WebView2 est nécessaire", runtime_link},
                                  {"no WebView2 runtime is installed (0x80070002)"}},
                      FailureCase{"RuntimeTooOld",
                                  Loader::fake,
                                  true,
                                  L"version=112.0.1722.64",
                                  false,
                                  {L"Le runtime Microsoft Edge WebView2 doit être mis à jour",
                                   L"113.0.1774.30", runtime_link},
                                  {"the WebView2 runtime 112.0.1722.64 is older than 113.0.1774.30"}},
                      // The system refuses the window (the fake's hook stands in for that).
                      FailureCase{"WindowNotCreated",
                                  Loader::fake,
                                  true,
                                  L"version=120.0.2210.91;fail=window:5AA",
                                  false,
                                  {L"La fenêtre de ZAFRO GIF n'a pas pu être créée",
                                   L"Fermez quelques programmes ou redémarrez l'ordinateur",
                                   L"cannot create the main window (0x000005AA)"},
                                  {"cannot create the main window (0x000005AA)"}},
                      FailureCase{"EnvironmentRefused",
                                  Loader::fake,
                                  true,
                                  L"fail=environment-call:80004005",
                                  true,
                                  {L"ZAFRO GIF n'a pas pu démarrer", L"0x80004005"},
                                  {"cannot create the web view's environment (0x80004005)"}},
                      FailureCase{"EnvironmentDeniedTheDataFolder",
                                  Loader::fake,
                                  true,
                                  L"fail=environment:80070005",
                                  true,
                                  {L"Le dossier de données de ZAFRO GIF est inaccessible", L"0x80070005"},
                                  {"cannot create the web view's environment (0x80070005)"}},
                      FailureCase{"ControllerFails",
                                  Loader::fake,
                                  true,
                                  L"fail=controller:8007000E",
                                  true,
                                  {L"ZAFRO GIF n'a pas pu démarrer", L"0x8007000E"},
                                  {"cannot create the web view (0x8007000E)"}},
                      FailureCase{"ScriptFails",
                                  Loader::fake,
                                  true,
                                  L"fail=script:80004005",
                                  true,
                                  {L"ZAFRO GIF n'a pas pu démarrer", L"0x80004005"},
                                  {"cannot install the page's bridge (0x80004005)"}},
                      FailureCase{"NavigationFails",
                                  Loader::fake,
                                  true,
                                  L"fail=navigate:80070057",
                                  true,
                                  {L"ZAFRO GIF n'a pas pu démarrer", L"0x80070057"},
                                  {"cannot load the page (0x80070057)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The web view's data folder cannot be made: a file stands where it goes, for the length of the test.
TEST(ApplicationWindow, ADataFolderThatCannotBeMadeIsTold) {
    PWSTR local = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const std::filesystem::path folder = std::filesystem::path(local) / L"com.zafro.gif";
    // The path above holds its own copy, and the system's string is the caller's to free.
    CoTaskMemFree(local);
    // A real data folder of this user is set aside, not deleted. The new name is in the same
    // parent folder, so this is a plain rename without copying.
    const auto kept = folder.parent_path() / L"com.zafro.gif.kept-by-test";
    std::error_code error;
    if (std::filesystem::exists(folder)) std::filesystem::rename(folder, kept, error);
    // Stops before anything is written in the folder's place if it could not be moved.
    ASSERT_FALSE(error) << error.message();
    // A plain file with the folder's name makes creating the folder fail.
    std::ofstream(folder, std::ios::binary) << "not a folder";
    // Puts the user's folder back even when a check below ends the test early. It is declared
    // before Scratch and Started, so it is destroyed after them, once the program has been told to
    // end.
    struct Restore {
        std::filesystem::path folder, kept;
        ~Restore() {
            std::error_code ignored;
            std::filesystem::remove(folder, ignored);
            if (std::filesystem::exists(kept)) std::filesystem::rename(kept, folder, ignored);
        }
    } restore{folder, kept};

    zafro::testing::Scratch scratch;
    const auto program = lay_out(scratch.path(), Loader::fake, true);
    FakeRuntime runtime(L"version=120.0.2210.91");
    Started started;
    ASSERT_NO_FATAL_FAILURE(start(program, started));
    HWND dialog = wait_for_window(started.process.dwProcessId, L"#32770");
    ASSERT_NE(dialog, nullptr) << "no dialog";
    const std::wstring texts = child_texts(dialog);
    EXPECT_NE(texts.find(L"Le dossier de données de ZAFRO GIF est inaccessible"), std::wstring::npos)
        << zafro::platform::path_text(texts);
    // This failure comes before the window, unlike the table's EnvironmentDeniedTheDataFolder,
    // which shows the same French sentence once the window is there.
    EXPECT_TRUE(windows_of(started.process.dwProcessId, L"ZafroGifWindow").empty());
    const Ended ended = close_dialog_and_wait(dialog, started);
    EXPECT_EQ(ended.status, 1u);
    EXPECT_NE(ended.error.find("cannot create the data folder"), std::string::npos) << ended.error;
    EXPECT_NE(ended.error.find("com.zafro.gif"), std::string::npos) << ended.error;
}

}  // namespace
