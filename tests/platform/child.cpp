// A tiny child program whose behaviour the process tests choose by argument. On Windows it reads its
// arguments as UTF-16 (converted to UTF-8) and writes raw bytes, so both platforms see the same output.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it builds on
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/windows_text.hpp"
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "test_support/utf8.hpp"

namespace {

void write_all(FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

long number(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 0);
}

#ifdef _WIN32
std::string ansi(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                            nullptr);
    return text;
}

// main's argv is in the ANSI code page, which cannot hold every letter; the wide command line can.
std::vector<std::string> arguments(int argc, char** argv, bool& parsers_agree) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // The C runtime's split and CommandLineToArgvW's must agree on every boundary.
    parsers_agree = wide && count == argc;
    for (int i = 0; wide && i < count; ++i) {
        args.push_back(zafro::platform::utf8_from_wide(wide[i]));
        if (parsers_agree && i > 0) parsers_agree = ansi(wide[i]) == argv[i];
    }
    if (wide) LocalFree(wide);
    return args;
}
#else
std::vector<std::string> arguments(int argc, char** argv, bool& parsers_agree) {
    parsers_agree = true;
    return std::vector<std::string>(argv, argv + argc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool parsers_agree = true;
    const std::vector<std::string> args = arguments(argc, argv, parsers_agree);
    if (args.size() < 2) return 100;
    const std::string_view mode = args[1];
    const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    if (mode == "echo-args") {
        if (!parsers_agree) write_all(stdout, "parsers disagree\n");
        // One argument per line, each framed so empty ones stay visible.
        for (std::size_t i = 2; i < args.size(); ++i) write_all(stdout, "[" + args[i] + "]\n");
        return 0;
    }
    if (mode == "exit")
        return static_cast<int>(static_cast<unsigned long>(std::strtoul(arg(2).c_str(), nullptr, 0)));
    if (mode == "write") {  // write STREAM TEXT: raw bytes, no ending added
        write_all(arg(2) == "err" ? stderr : stdout, arg(3));
        return 0;
    }
    if (mode == "both-big") {  // both-big BYTES: floods both pipes, alternating
        const long total = number(arg(2));
        const std::string out_chunk(999, 'o'), err_chunk(999, 'e');
        for (long written = 0; written < total; written += 1000) {
            write_all(stdout, out_chunk + "\n");
            write_all(stderr, err_chunk + "\n");
        }
        return 0;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(arg(2))));
        return 0;
    }
    if (mode == "threads") {  // threads COUNT MS: COUNT more threads, "ready" once they run, all sleep MS
        std::vector<std::thread> threads;
        for (long i = 0; i < number(arg(2)); ++i)
            threads.emplace_back(
                [ms = number(arg(3))] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        write_all(stdout, "ready\n");
        for (auto& thread : threads) thread.join();
        return 0;
    }
    if (mode == "where") {  // our own folder as the platform layer finds it
        const auto dir = zafro::platform::executable_dir();
        write_all(stdout, dir ? zafro::platform::path_text(*dir) + "\n" : "error: " + dir.error() + "\n");
        return 0;
    }
    if (mode == "temp") {
        write_all(stdout, zafro::platform::path_text(zafro::platform::temp_dir()) + "\n");
        return 0;
    }
    if (mode == "parent") {  // starts itself sleeping through our process API, prints that pid, then waits
        const auto dir = zafro::platform::executable_dir();
        if (!dir) return 102;
        auto spawned = zafro::platform::spawn(
            {*dir / ("zafro-test-child" + zafro::platform::executable_suffix()), {"sleep", "120000"}});
        if (!spawned) return write_all(stdout, "error: " + spawned.error() + "\n"), 102;
        write_all(stdout, std::to_string(spawned->handle.pid()) + "\n");
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    if (mode == "pid") {
        write_all(stdout, std::to_string(zafro::platform::process_id()) + "\n");
        return 0;
    }
#ifdef _WIN32
    if (mode == "console") {
        write_all(stdout, GetConsoleWindow() ? "console window\n" : "no console window\n");
        return 0;
    }
    if (mode == "stdin") {
        // A pipe that is never written: nothing to read, and not at its end.
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (GetFileType(in) != FILE_TYPE_PIPE) return write_all(stdout, "not a pipe\n"), 1;
        Sleep(100);
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
            return write_all(stdout, "closed\n"), 1;
        write_all(stdout, available == 0 ? "quiet pipe\n" : "readable\n");
        return 0;
    }
    if (mode == "self-kill") {
        // Windows has no signals: a process killed by anyone but our own handle keeps the code its killer
        // gave.
        TerminateProcess(GetCurrentProcess(), 9);
        return 0;
    }
    if (mode == "orphan") {  // leaves a grandchild holding the std handles open, then exits
        wchar_t self[32768];
        const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
        if (length == 0 || length >= std::size(self)) return 102;
        std::wstring line = L"\"" + std::wstring(self, length) + L"\" sleep 5000";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info))
            return 102;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        write_all(stdout, "parent done\n");
        return 3;
    }
#else
    if (mode == "stdin") {
        struct stat info {};
        if (fstat(0, &info) != 0 || !S_ISFIFO(info.st_mode)) return write_all(stdout, "not a pipe\n"), 1;
        pollfd fd{0, POLLIN, 0};
        // A pipe that is never written: nothing to read and no end of file.
        write_all(stdout, poll(&fd, 1, 100) == 0 ? "quiet pipe\n" : "readable\n");
        return 0;
    }
    if (mode == "self-kill") {
        raise(SIGKILL);
        return 0;
    }
    if (mode == "orphan") {  // leaves a grandchild holding both pipes open, then exits
        if (fork() == 0) {
            sleep(5);
            _exit(0);
        }
        write_all(stdout, "parent done\n");
        return 3;
    }
#endif
    return 101;
}
