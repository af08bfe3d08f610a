// A tiny child program whose behaviour the process tests choose by argument.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void write_all(FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string_view mode = argv[1];
    if (mode == "echo-args") {
        // One argument per line, each framed so empty ones stay visible.
        for (int i = 2; i < argc; ++i) write_all(stdout, "[" + std::string(argv[i]) + "]\n");
        return 0;
    }
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "write") {  // write STREAM TEXT: raw bytes, no ending added
        write_all(std::string_view(argv[2]) == "err" ? stderr : stdout, argv[3]);
        return 0;
    }
    if (mode == "both-big") {  // both-big BYTES: floods both pipes, alternating
        const long total = std::atol(argv[2]);
        const std::string out_chunk(999, 'o'), err_chunk(999, 'e');
        for (long written = 0; written < total; written += 1000) {
            write_all(stdout, out_chunk + "\n");
            write_all(stderr, err_chunk + "\n");
        }
        return 0;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        return 0;
    }
    if (mode == "stdin") {
#ifndef _WIN32
        struct stat info {};
        if (fstat(0, &info) != 0 || !S_ISFIFO(info.st_mode)) return write_all(stdout, "not a pipe\n"), 1;
        pollfd fd{0, POLLIN, 0};
        // A pipe that is never written: nothing to read and no end of file.
        write_all(stdout, poll(&fd, 1, 100) == 0 ? "quiet pipe\n" : "readable\n");
#endif
        return 0;
    }
#ifndef _WIN32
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
