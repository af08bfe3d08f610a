#include "ffmpeg/runner.hpp"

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

std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command) {
    return platform::run_to_end(command);
}

std::filesystem::path temp_file_path(std::string_view suffix) {
    const std::uint64_t number = temp_file_counter.fetch_add(1);
    std::string name = "zafro-gif-" + format_integer(platform::process_id()) + "-" + std::to_string(number);
    name += suffix;
    return platform::temp_dir() / name;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return bytes;
}

std::expected<std::string, std::string> encode_excerpt(const app::ExportOptions& options, double start,
                                                       double duration, bool single_frame) {
    const char* extension = options.format == app::ExportFormat::apng ? "png" : "gif";
    const auto path = temp_file_path(std::string(".") + extension);
    const std::string path_text = platform::path_text(path);

    auto args = build_ffmpeg_args(options, start, duration, path_text);
    if (single_frame) insert_before_output(args, "-frames:v", "1");

    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    command->args = std::move(args);
    const auto run = run_to_completion(*command);

    auto bytes = read_whole_file(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);

    if (!run) return std::unexpected(run.error());
    if (run->exit_code == 0 && bytes) return std::move(*bytes);
    return std::unexpected(std::string(excerpt_failed_text));
}

}  // namespace zafro::ffmpeg
