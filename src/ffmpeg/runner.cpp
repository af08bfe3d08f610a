#include "ffmpeg/runner.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/numbers.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::ffmpeg {

namespace {

// Numbers every temporary file of this process; shared by excerpts and the probe's alpha test.
std::atomic<std::uint64_t> temp_file_counter{0};

// The temporary files made and not yet removed, with the identity each had when made; tasks on any
// thread add and remove theirs under the lock.
std::mutex made_files_lock;
std::map<std::filesystem::path, platform::FileIdentity> made_files;

}  // namespace

std::expected<platform::Command, std::string> ffmpeg_command() {
    auto dir = platform::executable_dir();
    if (!dir) return std::unexpected(dir.error());
    return platform::Command{*dir / ("ffmpeg" + platform::executable_suffix()), {}};
}

std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command) {
    return platform::run_to_end(command);
}

std::expected<std::filesystem::path, std::string> temp_file_path(std::string_view suffix) {
    const std::uint64_t number = temp_file_counter.fetch_add(1);
    std::string name = "zafro-gif-" + format_integer(platform::process_id()) + "-" + std::to_string(number);
    name += suffix;
    auto dir = platform::private_temp_dir();
    if (!dir) return std::unexpected(dir.error());
    auto path = *dir / name;
    auto made = platform::create_exclusive_file(path);
    if (!made) return std::unexpected(made.error());
    std::lock_guard guard(made_files_lock);
    made_files[path] = *made;
    return path;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    platform::FileIdentity made;
    {
        std::lock_guard guard(made_files_lock);
        const auto found = made_files.find(path);
        if (found == made_files.end()) return std::nullopt;
        made = found->second;
    }
    return platform::read_identified_file(path, made);
}

void remove_temp_file(const std::filesystem::path& path) {
    {
        std::lock_guard guard(made_files_lock);
        made_files.erase(path);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::expected<std::string, std::string> encode_excerpt(const app::ExportOptions& options, double start,
                                                       double duration, bool single_frame) {
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    const char* extension = options.format == app::ExportFormat::apng ? "png" : "gif";
    const auto made = temp_file_path(std::string(".") + extension);
    if (!made) return std::unexpected(made.error());
    const auto& path = *made;
    const std::string path_text = platform::path_text(path);

    auto args = build_ffmpeg_args(options, start, duration, path_text);
    if (single_frame) insert_before_output(args, "-frames:v", "1");

    auto command = ffmpeg_command();
    if (!command) {
        remove_temp_file(path);
        return std::unexpected(command.error());
    }
    command->args = std::move(args);
    const auto run = run_to_completion(*command);

    auto bytes = read_whole_file(path);
    remove_temp_file(path);

    if (!run) return std::unexpected(run.error());
    if (run->exit_code == 0 && bytes) return std::move(*bytes);
    return std::unexpected(std::string(excerpt_failed_text));
}

}  // namespace zafro::ffmpeg
