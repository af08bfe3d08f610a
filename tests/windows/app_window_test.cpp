// The product zafro-gif.exe under wine, which has no WebView2 runtime: its window (title, inner and minimum
// size, graphical subsystem, one window) and the missing-runtime dialog with the real loader, after
// which the program ends with a failure status. Needs a display (tools/test-windows.sh gives one).

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support/programs.hpp"
#include "test_support/scratch.hpp"

namespace {

using zafro::testing::built_program;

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
        if (error_output) CloseHandle(error_output);
    }
};

void start(const std::filesystem::path& program, Started& started) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&started.error_output, &write_end, &inherit, 1 << 16));
    SetHandleInformation(started.error_output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write_end;
    startup.hStdOutput = write_end;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const BOOL created =
        CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       program.parent_path().wstring().c_str(), &startup, &started.process);
    CloseHandle(write_end);
    ASSERT_TRUE(created) << GetLastError();
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}
std::wstring text_of(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// The visible top-level windows of `process` of class `type`.
std::vector<HWND> windows_of(DWORD process, const std::wstring& type) {
    struct Search {
        DWORD process;
        std::wstring type;
        std::vector<HWND> found;
    } search{process, type, {}};
    EnumWindows(
        [](HWND window, LPARAM data) {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search.process && IsWindowVisible(window) && class_of(window) == search.type)
                search.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND wait_for_window(DWORD process, const std::wstring& type) {
    for (int round = 0; round < 1200; ++round) {
        const auto found = windows_of(process, type);
        if (!found.empty()) return found.front();
        Sleep(50);
    }
    return nullptr;
}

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

std::string read_all(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
    return text;
}

WORD subsystem_of(const std::filesystem::path& program) {
    std::ifstream file(program, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&nt), sizeof nt);
    return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

SIZE outer_of_inner(HWND window, int width, int height) {
    const UINT dpi = GetDpiForWindow(window) ? GetDpiForWindow(window) : 96;
    RECT rect{0, 0, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

TEST(ApplicationWindow, IsAGraphicalProgram) {
    EXPECT_EQ(subsystem_of(built_program("zafro-gif")), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// With the loader beside it (as packaged) and without it, no runtime means the same: the window, then the
// French dialog, then the end of the program with a failure status and the fatal text on standard error.
class MissingRuntime : public ::testing::TestWithParam<bool> {};

TEST_P(MissingRuntime, ShowsTheWindowThenOneDialogThenFails) {
    const bool loader_beside = GetParam();
    zafro::testing::Scratch scratch;
    const auto program = loader_beside ? built_program("zafro-gif")
                                       : zafro::testing::copy_program("zafro-gif", scratch.path());
    ASSERT_EQ(std::filesystem::exists(program.parent_path() / "WebView2Loader.dll"), loader_beside);

    Started started;
    ASSERT_NO_FATAL_FAILURE(start(program, started));
    const DWORD id = started.process.dwProcessId;
    HWND window = wait_for_window(id, L"ZafroGifWindow");
    ASSERT_NE(window, nullptr) << "no main window";

    EXPECT_EQ(text_of(window), L"ZAFRO GIF");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    for (LONG_PTR flag : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX})
        EXPECT_EQ(style & flag, flag) << std::hex << flag;
    EXPECT_EQ(style & WS_MAXIMIZE, 0);

    if (loader_beside) {
        const UINT dpi = GetDpiForWindow(window) ? GetDpiForWindow(window) : 96;
        RECT inner{};
        GetClientRect(window, &inner);
        EXPECT_EQ(inner.right - inner.left, MulDiv(960, dpi, 96));
        EXPECT_EQ(inner.bottom - inner.top, MulDiv(720, dpi, 96));

        MINMAXINFO limits{};
        DWORD_PTR ignored = 0;
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits),
                                        SMTO_BLOCK, 10000, &ignored));
        const SIZE minimum = outer_of_inner(window, 760, 600);
        EXPECT_EQ(limits.ptMinTrackSize.x, minimum.cx);
        EXPECT_EQ(limits.ptMinTrackSize.y, minimum.cy);

        // The window icon: wine answers WM_GETICON from another process with nothing, so
        // webview2_shell_tests checks it inside the process.
    }

    HWND dialog = wait_for_window(id, L"#32770");
    ASSERT_NE(dialog, nullptr) << "no dialog";
    EXPECT_EQ(text_of(dialog), L"ZAFRO GIF");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), window);
    const std::wstring texts = child_texts(dialog);
    EXPECT_NE(texts.find(L"Le runtime Microsoft Edge WebView2 est nécessaire"), std::wstring::npos);
    EXPECT_NE(texts.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    // One main window, and nothing else of ours but the dialog.
    EXPECT_EQ(windows_of(id, L"ZafroGifWindow").size(), 1u);
    EXPECT_EQ(windows_of(id, L"#32770").size(), 1u);

    HWND ok = GetDlgItem(dialog, IDOK);
    ASSERT_NE(ok, nullptr);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    ASSERT_EQ(WaitForSingleObject(started.process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(started.process.hProcess, &status);
    EXPECT_EQ(status, 1u);
    const std::string error = read_all(started.error_output);
    EXPECT_NE(
        error.find("zafro-gif: setting up the application failed: cannot create the web view's environment"),
        std::string::npos)
        << error;
    EXPECT_NE(error.find(loader_beside ? "0x80070002" : "0x8007007E"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Loader, MissingRuntime, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Beside" : "Missing"; });

}  // namespace
