/*
 * Encodes short excerpts of a video by running the `ffmpeg` beside our executable and hands back
 * the bytes it wrote. Each encoding picks temporary names, builds the arguments around them, runs
 * the tool to its end, then reads and deletes the files. The process-wide counter is the one piece
 * of shared state and keeps names apart between threads. One run can also write two files, the
 * excerpt and its first frame, by splitting the filter graph's result.
 */
#include "ffmpeg/runner.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/numbers.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {

namespace {

// Numbers every temporary file of this process; shared by excerpts and the probe's alpha test.
std::atomic<std::uint64_t> temp_file_counter{0};

}  // namespace

std::expected<platform::Command, std::string> ffmpeg_command() {
    auto dir = platform::executable_dir();
    if (!dir) return std::unexpected(dir.error());
    return platform::Command{*dir / ("ffmpeg" + platform::executable_suffix()), {}};
}

std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command,
                                                         NewestFirst::Request* request) {
    // Without a request nobody is handed the child, so such a run goes on to its own end.
    if (!request) return platform::run_to_end(command);
    return platform::run_to_end(command, [request](const platform::ChildHandle& child) { request->started(child); });
}

// Only composes a name; nothing is created on disk, so a caller that gives up before running
// FFmpeg has nothing to delete.
std::filesystem::path temp_file_path(std::string_view suffix) {
    const std::uint64_t number = temp_file_counter.fetch_add(1);
    std::string name = "zafro-gif-" + format_integer(platform::process_id()) + "-" + std::to_string(number);
    name += suffix;
    return platform::temp_dir() / name;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // An empty file gives an empty string, not nullopt.
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return bytes;
}

namespace {

const char* excerpt_suffix(const app::ExportOptions& options) {
    return options.format == app::ExportFormat::apng ? ".png" : ".gif";
}

// The file's bytes if the run succeeded and the file can be read; the file is deleted either way.
std::expected<std::string, std::string> take_output(const std::expected<ToolOutput, std::string>& run,
                                                    const std::filesystem::path& path) {
    // Read before the deletion and before the run is judged, so a failed run's partial file goes
    // away too.
    auto bytes = read_whole_file(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // A run that never started keeps its own error text; a non-zero exit or a missing file gets
    // the general one.
    if (!run) return std::unexpected(run.error());
    if (run->exit_code == 0 && bytes) return std::move(*bytes);
    return std::unexpected(std::string(excerpt_failed_text));
}

}  // namespace

std::expected<std::string, std::string> encode_excerpt(const app::ExportOptions& options, double start,
                                                       double duration, bool single_frame,
                                                       NewestFirst::Request* request) {
    const auto path = temp_file_path(excerpt_suffix(options));
    auto args = build_ffmpeg_args(options, start, duration, platform::path_text(path));
    // Placed ahead of the output because FFmpeg applies an output option to the output file named
    // after it.
    if (single_frame) insert_before_output(args, "-frames:v", "1");

    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    command->args = std::move(args);
    const auto run = run_to_completion(*command, request);
    return take_output(run, path);
}

// For example `-i in -filter_complex G -loop 0 -y out` becomes `-i in -filter_complex
// G,split[excerpt][frame] -map [excerpt] -loop 0 -y out -map [frame] -loop 0 -frames:v 1 -y
// frame`. The options are repeated because FFmpeg's output options hold for one output only.
std::vector<std::string> with_frame_output(const std::vector<std::string>& args, const std::string& frame_output) {
    // [0, graph] inputs and the graph, (graph, options_end) the output options, then "-y" and the output.
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    // The minimum keeps the iterator inside a list of fewer than two arguments.
    const auto options_end = args.end() - std::min<std::ptrdiff_t>(2, std::ssize(args));
    // Without a graph, or with no output option after it, the list comes back unchanged and
    // `frame_output` is not written.
    if (graph == args.end() || graph + 1 >= options_end) return args;
    ++graph;
    std::vector<std::string> two(args.begin(), graph);
    two.push_back(*graph + ",split[excerpt][frame]");
    two.insert(two.end(), {"-map", "[excerpt]"});
    two.insert(two.end(), graph + 1, args.end());
    two.insert(two.end(), {"-map", "[frame]"});
    // Stops before the list's own "-y" and output, which would otherwise be written a second time.
    two.insert(two.end(), graph + 1, options_end);
    two.insert(two.end(), {"-frames:v", "1", "-y", frame_output});
    return two;
}

ExcerptAndFrame encode_excerpt_and_frame(const app::ExportOptions& options, double start, double duration,
                                         NewestFirst::Request* request) {
    const auto excerpt_path = temp_file_path(excerpt_suffix(options));
    const auto frame_path = temp_file_path(excerpt_suffix(options));
    auto args = with_frame_output(build_ffmpeg_args(options, start, duration, platform::path_text(excerpt_path)),
                                  platform::path_text(frame_path));

    auto command = ffmpeg_command();
    if (!command) return {std::unexpected(command.error()), std::unexpected(command.error())};
    command->args = std::move(args);
    const auto run = run_to_completion(*command, request);
    // Both answers judge the same run, so a non-zero exit fails both, while each file is read and
    // deleted on its own.
    auto excerpt = take_output(run, excerpt_path);
    auto frame = take_output(run, frame_path);
    return {std::move(excerpt), std::move(frame)};
}

}  // namespace zafro::ffmpeg
