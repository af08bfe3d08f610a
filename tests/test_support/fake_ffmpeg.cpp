// zafro-fake-ffmpeg: stands in for ffmpeg in the tests, copied as ffmpeg(.exe) beside a copy of the
// program under test. It reads what to do from "fake-ffmpeg.txt" beside itself, one directive a line,
// run in order (TEXT may hold \n \r \t \\ and \xHH):
//   args FILE | args+ FILE   writes | appends its arguments to FILE beside it, one a line
//   run+ FILE                appends its arguments joined by spaces, as one line
//   out TEXT | err TEXT      writes TEXT and "\n" to stdout | stderr; out- and err- add no ending
//   err-input                copies the file named after -i (less a "file:" prefix) to stderr
//   output TEXT              writes TEXT to each output file (the argument after each -y, else the last)
//   output-zeros N           writes N zero bytes there; copy-input copies the -i file there
//   folder+ FILE             appends the output's folder as its real path, its mode (octal) and owner
//   output-gif N             writes there a whole one-frame GIF of exactly N bytes (N >= 36)
//   at K | at all            the output directives after it write to the K-th output only (from 1) | to all
//   pid+ FILE                appends its process id and the -i file's name, as one line
//   remove-output            removes the output files (those `at` names), as if never written
//   wait-for FILE            waits until FILE exists beside it
//   sleep MS | hang | exit CODE | self-kill
//   when COND... / end       the lines between run only if every condition holds: "OPT VALUE" (OPT
//                            followed by VALUE; for -i the file's name alone), "!OPT" (OPT absent),
//                            "output=input" (last argument is the -i file), "!output=input"
// Without an exit directive it exits 0.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/paths.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::testing::utf8_path;
using zafro::testing::utf8_text;

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else if (next == 't')
            out += '\t';
        else if (next == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += next;
    }
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// One record appended by one system call, so the six runs of an estimate logging at once lose nothing
// (a C++ stream in append mode seeks and writes separately on Windows).
void append_record(const fs::path& path, std::string_view record) {
#ifdef _WIN32
    // Appends are not atomic under wine: the whole file is locked around the seek and the write.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
#else
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    [[maybe_unused]] const auto written = ::write(file, record.data(), record.size());
    ::close(file);
#endif
}

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> found;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

// A 1 x 1 GIF, padded to `size` bytes by a comment extension.
std::string whole_gif(std::size_t size) {
    const std::string head("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    const std::string image("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00", 15);
    std::string comment = "\x21\xfe";
    std::size_t left = size - head.size() - image.size() - 1 - 3;  // the trailer, the comment's frame
    while (left > 0) {
        // A sub-block of one byte would be its size alone, 0: the end of the comment.
        std::size_t block = std::min<std::size_t>(left, 256);
        if (left - block == 1) --block;
        comment += static_cast<char>(block - 1);
        comment += std::string(block - 1, 'z');
        left -= block;
    }
    comment += '\0';
    return head + comment + image + ";";
}

class Fake {
  public:
    Fake(fs::path home, std::vector<std::string> args) : home_(std::move(home)), args_(std::move(args)) {}

    // Answers the exit code once an exit directive ran.
    std::optional<int> run(std::string_view line) {
        const auto space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
        if (name == "args" || name == "args+" || name == "run+") {
            std::string record;
            for (std::size_t i = 0; i < args_.size(); ++i) {
                record += args_[i];
                record += name != "run+" ? "\n" : i + 1 < args_.size() ? " " : "";
            }
            if (name == "run+") record += "\n";
            if (name == "args") {
                std::ofstream(home_ / utf8_path(rest), std::ios::binary | std::ios::trunc) << record;
            } else {
                append_record(home_ / utf8_path(rest), record);
            }
        } else if (name == "out" || name == "out-") {
            write_all(stdout, unescape(rest) + (name == "out" ? "\n" : ""));
        } else if (name == "err" || name == "err-") {
            write_all(stderr, unescape(rest) + (name == "err" ? "\n" : ""));
        } else if (name == "err-input") {
            write_all(stderr, read_all(utf8_path(input_file())));
        } else if (name == "output") {
            write_output(unescape(rest));
        } else if (name == "output-zeros") {
            write_output(std::string(std::stoul(std::string(rest)), '\0'));
        } else if (name == "folder+") {
            const fs::path folder = fs::canonical(utf8_path(outputs().front()).parent_path());
            std::string mode = "-", owner = "-";
#ifndef _WIN32
            struct stat status {};
            if (::stat(folder.c_str(), &status) == 0) {
                char octal[16];
                std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(status.st_mode & 07777));
                mode = octal;
                owner = std::to_string(status.st_uid);
            }
#endif
            append_record(home_ / utf8_path(rest), utf8_text(folder) + "\n" + mode + " " + owner + "\n");
        } else if (name == "output-gif") {
            write_output(whole_gif(std::stoul(std::string(rest))));
        } else if (name == "copy-input") {
            write_output(read_all(utf8_path(input_file())));
        } else if (name == "remove-output") {
            const auto all = outputs();
            for (std::size_t i = 0; i < all.size(); ++i)
                if (only_output_ == 0 || only_output_ == i + 1) fs::remove(utf8_path(all[i]));
        } else if (name == "at") {
            only_output_ = rest == "all" ? 0 : std::stoul(std::string(rest));
        } else if (name == "pid+") {
            append_record(home_ / utf8_path(rest), std::to_string(own_pid()) + " " +
                                                       utf8_text(utf8_path(input_file()).filename()) + "\n");
        } else if (name == "wait-for") {
            while (!fs::exists(home_ / utf8_path(rest)))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (name == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(std::string(rest))));
        } else if (name == "hang") {
            std::this_thread::sleep_for(std::chrono::minutes(10));
        } else if (name == "exit") {
            return std::stoi(std::string(rest));
        } else if (name == "self-kill") {
            kill_self();
        } else {
            write_all(stderr, "fake ffmpeg: unknown directive " + std::string(line) + "\n");
            return 125;
        }
        return std::nullopt;
    }

    bool holds(const std::vector<std::string>& conditions) const {
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            const std::string& c = conditions[i];
            if (c == "output=input" || c == "!output=input") {
                const bool same = !args_.empty() && args_.back() == option("-i");
                if (same != (c[0] != '!')) return false;
            } else if (c.starts_with("!")) {
                if (has(c.substr(1))) return false;
            } else if (i + 1 < conditions.size()) {
                if (!has_pair(c, conditions[i + 1])) return false;
                ++i;
            } else if (!has(c)) {
                return false;
            }
        }
        return true;
    }

  private:
    bool has(const std::string& arg) const {
        for (const auto& a : args_)
            if (a == arg) return true;
        return false;
    }
    bool has_pair(const std::string& option, const std::string& value) const {
        for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
            if (args_[i] != option) continue;
            if (args_[i + 1] == value) return true;
            // The input is a "file:" path; its name alone is enough to tell it.
            const std::string& given = args_[i + 1];
            const std::size_t slash = given.find_last_of("/\\");
            if (option == "-i" && slash != std::string::npos && given.substr(slash + 1) == value) return true;
        }
        return false;
    }
    std::string option(const std::string& name) const {
        for (std::size_t i = 0; i + 1 < args_.size(); ++i)
            if (args_[i] == name) return args_[i + 1];
        return {};
    }
    // The file named after -i, read as FFmpeg's file protocol reads a "file:" name.
    std::string input_file() const {
        std::string input = option("-i");
        if (input.starts_with("file:")) input.erase(0, 5);
        return input;
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> found;
        for (std::size_t i = 0; i + 1 < args_.size(); ++i)
            if (args_[i] == "-y") found.push_back(args_[i + 1]);
        if (found.empty() && !args_.empty()) found.push_back(args_.back());
        return found;
    }
    void write_output(const std::string& bytes) const {
        const auto all = outputs();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (only_output_ == 0 || only_output_ == i + 1)
                std::ofstream(utf8_path(all[i]), std::ios::binary | std::ios::trunc) << bytes;
    }
    static long own_pid() {
#ifdef _WIN32
        return static_cast<long>(GetCurrentProcessId());
#else
        return static_cast<long>(::getpid());
#endif
    }
    [[noreturn]] static void kill_self() {
#ifdef _WIN32
        // No signals on Windows: ended from outside, with the code the killer gives.
        TerminateProcess(GetCurrentProcess(), 9);
#else
        std::raise(SIGKILL);
#endif
        std::abort();
    }

    fs::path home_;
    std::vector<std::string> args_;
    std::size_t only_output_ = 0;  // 0: every output
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    auto args = zafro::testing::utf8_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    const auto home = zafro::platform::executable_dir();
    if (!home) return write_all(stderr, "fake ffmpeg: " + home.error() + "\n"), 125;
    std::ifstream behaviour(*home / "fake-ffmpeg.txt", std::ios::binary);
    if (!behaviour) return write_all(stderr, "fake ffmpeg: no fake-ffmpeg.txt beside it\n"), 125;
    Fake fake(*home, std::move(args));
    bool skipping = false;
    for (std::string line; std::getline(behaviour, line);) {
        if (line.empty() || line.starts_with("#")) continue;
        if (line.starts_with("when ")) {
            skipping = !fake.holds(words(std::string_view(line).substr(5)));
            continue;
        }
        if (line == "end") {
            skipping = false;
            continue;
        }
        if (skipping) continue;
        if (const auto code = fake.run(line)) return *code;
    }
    return 0;
}
