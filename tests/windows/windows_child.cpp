// A tiny Windows child whose behaviour the Windows process tests choose by argument. It reads its
// arguments as UTF-16 and writes raw bytes (no text-mode CR insertion).

#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"

namespace {

void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string utf8(std::wstring_view wide) { return zafro::platform::path_text(std::filesystem::path(wide)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc < 2) return 100;
    const std::wstring_view mode = argv[1];
    if (mode == L"args") {
        // The C runtime's reading and CommandLineToArgvW's must agree with each other.
        int count = 0;
        wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
        bool same = parsed && count == argc;
        for (int i = 1; same && i < argc; ++i) same = std::wstring_view(parsed[i]) == argv[i];
        if (parsed) LocalFree(parsed);
        if (!same) write_out("parsers disagree\n");
        for (int i = 2; i < argc; ++i) write_out("[" + utf8(argv[i]) + "]\n");
        return 0;
    }
    if (mode == L"write") {  // write STREAM TEXT: raw bytes, no ending added
        const std::string text = utf8(argv[3]);
        std::fwrite(text.data(), 1, text.size(), std::wstring_view(argv[2]) == L"err" ? stderr : stdout);
        return 0;
    }
    if (mode == L"both-big") {  // both-big BYTES: floods both pipes, alternating
        const unsigned long total = std::wcstoul(argv[2], nullptr, 10);
        const std::string out_chunk = std::string(999, 'o') + "\n", err_chunk = std::string(999, 'e') + "\n";
        for (unsigned long written = 0; written < total; written += 1000) {
            std::fwrite(out_chunk.data(), 1, out_chunk.size(), stdout);
            std::fwrite(err_chunk.data(), 1, err_chunk.size(), stderr);
        }
        return 0;
    }
    if (mode == L"exit") return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
    if (mode == L"sleep") {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"where") {  // our own folder as the platform layer finds it
        const auto dir = zafro::platform::executable_dir();
        write_out(dir ? zafro::platform::path_text(*dir) + "\n" : "error: " + dir.error() + "\n");
        return 0;
    }
    if (mode == L"temp") {
        write_out(zafro::platform::path_text(zafro::platform::temp_dir()) + "\n");
        return 0;
    }
    if (mode == L"pid") {
        write_out(std::to_string(zafro::platform::process_id()) + "\n");
        return 0;
    }
    if (mode == L"console") {
        write_out(GetConsoleWindow() ? "console window\n" : "no console window\n");
        return 0;
    }
    if (mode == L"stdin") {
        // A pipe that is never written: nothing to read, and not at its end.
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (GetFileType(in) != FILE_TYPE_PIPE) return write_out("not a pipe\n"), 1;
        Sleep(100);
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return write_out("closed\n"), 1;
        write_out(available == 0 ? "quiet pipe\n" : "readable\n");
        return 0;
    }
    if (mode == L"orphan") {  // leaves a grandchild holding both output pipes open, then exits
        std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" sleep 5000";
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
        write_out("parent done\n");
        return 3;
    }
    return 101;
}
