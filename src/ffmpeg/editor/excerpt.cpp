/*
 * Encodes a short stretch of the export to temporary files and hands back their bytes. An encode
 * checks the input, takes its output paths, builds the argument list, runs the palette pass when
 * PaletteFile holds a path, then does the encoding run; take_output turns each file into bytes or
 * an error text. The palette pass must end before the encoding run, which reads its file. Output
 * files are removed explicitly on each way out, the palette by its destructor.
 */
#include "ffmpeg/editor/excerpt.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {

namespace {

// Why a run that succeeded left an empty file: no room where it was written, or no frame.
std::string_view empty_output_text(const std::filesystem::path& path) {
    // Less than a small excerpt's worth of room left: the write is what failed.
    constexpr std::uintmax_t little_room = 64 * 1024;
    // With an error code the query reports failure instead of throwing, and a failed query falls
    // back to the general text. The folder is asked, not the file, because take_output has already
    // removed the file by then.
    std::error_code error;
    const auto room = std::filesystem::space(path.parent_path(), error);
    if (!error && room.available < little_room) return temp_folder_full_text;
    return excerpt_failed_text;
}

const char* excerpt_suffix(const core::ExportOptions& options) {
    return options.format == core::ExportFormat::apng ? ".png" : ".gif";
}

// The file's bytes if the run succeeded and the file can be read; the file is deleted either way.
std::expected<std::string, std::string> take_output(const std::expected<ToolOutput, std::string>& run,
                                                    const std::filesystem::path& path) {
    // Read first, since the next line removes the file, and both come before the run is looked at,
    // so a failed run leaves nothing behind either. The run's own error then wins over a file that
    // could not be read.
    auto bytes = read_whole_file(path);
    remove_temp_file(path);
    if (!run) return std::unexpected(run.error());
    if (run->exit_code != 0)
        return std::unexpected(temp_failure_text(run->stderr_bytes, std::string(excerpt_failed_text)));
    if (!bytes) return std::unexpected(std::string(excerpt_failed_text));
    // FFmpeg ends with 0 even when it could not write a byte (a full disk) or had no frame to write.
    if (bytes->empty()) return std::unexpected(std::string(empty_output_text(path)));
    return std::move(*bytes);
}

// The palette file of the two-pass form, deleted once its runs are over.
class PaletteFile {
  public:
    PaletteFile(const core::ExportOptions& options, bool two_passes) {
        // Without a palette graph `two_passes` has no effect: no path is taken and the encode
        // stays a single run.
        if (!two_passes || !uses_palette(options)) return;
        auto made = temp_file_path("-palette.png");
        if (made) {
            path_ = std::move(*made);
        } else {
            error_ = made.error();
        }
    }
    ~PaletteFile() {
        if (path_) remove_temp_file(*path_);
    }
    // A copy would remove the same file a second time, perhaps while the other object still needs
    // it.
    PaletteFile(const PaletteFile&) = delete;
    PaletteFile& operator=(const PaletteFile&) = delete;
    explicit operator bool() const { return path_.has_value(); }
    // Requires a path: the optional is dereferenced unchecked, so callers test the object as a
    // bool first.
    std::string text() const { return platform::path_text(*path_); }
    // The system's text when the palette file was wanted but could not be made.
    const std::optional<std::string>& error() const { return error_; }

  private:
    // At most one of the two is set. A path means two passes, an error means the palette was
    // wanted but got no path, and neither means one pass.
    std::optional<std::filesystem::path> path_;
    std::optional<std::string> error_;
};

// The excerpt's list writing `output`: one pass, or the mapping pass onto `palette`.
std::vector<std::string> excerpt_args(const core::ExportOptions& options, double start, double duration,
                                      const PaletteFile& palette, const std::filesystem::path& output) {
    if (palette)
        return build_mapping_pass_args(options, start, duration, palette.text(), platform::path_text(output));
    return build_ffmpeg_args(options, start, duration, platform::path_text(output));
}

// Pass 1 of the two-pass form. Errors: the runner's texts, or excerpt_failed_text.
std::expected<void, std::string> make_palette(platform::Command command, const core::ExportOptions& options,
                                              double start, double duration, const PaletteFile& palette,
                                              NewestFirst::Request* request) {
    // `command` is the caller's copy to spend: changing its arguments here leaves the caller's
    // command free to receive the encoding list afterwards.
    command.args = build_palette_pass_args(options, start, duration, palette.text());
    const auto run = run_to_completion(command, request);
    if (!run) return std::unexpected(run.error());
    if (run->exit_code != 0)
        return std::unexpected(temp_failure_text(run->stderr_bytes, std::string(excerpt_failed_text)));
    return {};
}

}  // namespace

std::expected<std::string, std::string> encode_excerpt(const core::ExportOptions& options, double start,
                                                       double duration, bool single_frame,
                                                       NewestFirst::Request* request, bool two_passes) {
    // Comes before any temporary path is taken, so this return has nothing to remove.
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    const auto made = temp_file_path(excerpt_suffix(options));
    if (!made) return std::unexpected(made.error());
    const auto& path = *made;
    // Lives to the end of the function, so the file is there for both runs and goes on every
    // return below.
    const PaletteFile palette(options, two_passes);
    if (palette.error()) {
        remove_temp_file(path);
        return std::unexpected(*palette.error());
    }
    auto args = excerpt_args(options, start, duration, palette, path);
    // FFmpeg applies an option to the output that follows it, hence the place in the list. Only
    // the encoding run is cut to one frame: the palette pass still covers the whole `duration`, so
    // the frame gets the colours the full excerpt would have.
    if (single_frame) insert_before_output(args, "-frames:v", "1");

    auto command = ffmpeg_command();
    if (!command) {
        remove_temp_file(path);
        return std::unexpected(command.error());
    }
    if (palette) {
        if (auto pass = make_palette(*command, options, start, duration, palette, request); !pass) {
            remove_temp_file(path);
            return std::unexpected(pass.error());
        }
    }
    command->args = std::move(args);
    // The outcome is passed on unchecked because take_output also removes the file, which a failed
    // run needs too.
    const auto run = run_to_completion(*command, request);
    return take_output(run, path);
}

// For example, "-filter_complex" "G" "-loop" "0" "-y" "a.gif" with the frame output "b.gif"
// becomes "-filter_complex" "G,split[excerpt][frame]" "-map" "[excerpt]" "-loop" "0" "-y" "a.gif"
// "-map" "[frame]" "-loop" "0" "-frames:v" "1" "-y" "b.gif".
std::vector<std::string> with_frame_output(const std::vector<std::string>& args,
                                           const std::string& frame_output) {
    // [0, graph] inputs and the graph, (graph, options_end) the output options, then "-y" and the output.
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    // The min keeps the iterator inside a list of fewer than two arguments.
    const auto options_end = args.end() - std::min<std::ptrdiff_t>(2, std::ssize(args));
    // A list with no graph, or whose graph would fall in the last two arguments, comes back
    // unchanged and so has no second output.
    if (graph == args.end() || graph + 1 >= options_end) return args;
    ++graph;
    std::vector<std::string> two(args.begin(), graph);
    // The split is chained onto the end of the graph, which must therefore end in an unlabelled
    // output. Each new label is then mapped to exactly one output.
    two.push_back(*graph + ",split[excerpt][frame]");
    two.insert(two.end(), {"-map", "[excerpt]"});
    two.insert(two.end(), graph + 1, args.end());
    two.insert(two.end(), {"-map", "[frame]"});
    two.insert(two.end(), graph + 1, options_end);
    two.insert(two.end(), {"-frames:v", "1", "-y", frame_output});
    return two;
}

ExcerptAndFrame encode_excerpt_and_frame(const core::ExportOptions& options, double start, double duration,
                                         NewestFirst::Request* request, bool two_passes) {
    // A failure before the encoding run concerns both answers, so each carries the same text.
    const auto both = [](const std::string& text) {
        return ExcerptAndFrame{std::unexpected(text), std::unexpected(text)};
    };
    if (auto input = check_input(options.input); !input) return both(input.error());
    const auto excerpt_made = temp_file_path(excerpt_suffix(options));
    if (!excerpt_made) return both(excerpt_made.error());
    const auto frame_made = temp_file_path(excerpt_suffix(options));
    if (!frame_made) {
        // `discard` needs both paths, so here the first one is removed by hand.
        remove_temp_file(*excerpt_made);
        return both(frame_made.error());
    }
    const auto& excerpt_path = *excerpt_made;
    const auto& frame_path = *frame_made;
    const auto discard = [&](const std::string& text) {
        remove_temp_file(excerpt_path);
        remove_temp_file(frame_path);
        return both(text);
    };
    const PaletteFile palette(options, two_passes);
    if (palette.error()) return discard(*palette.error());
    auto args = with_frame_output(excerpt_args(options, start, duration, palette, excerpt_path),
                                  platform::path_text(frame_path));

    auto command = ffmpeg_command();
    if (!command) return discard(command.error());
    if (palette) {
        if (auto pass = make_palette(*command, options, start, duration, palette, request); !pass)
            return discard(pass.error());
    }
    command->args = std::move(args);
    const auto run = run_to_completion(*command, request);
    // Both calls are made whatever the first one answers, since each also deletes its own file.
    auto excerpt = take_output(run, excerpt_path);
    auto frame = take_output(run, frame_path);
    return {std::move(excerpt), std::move(frame)};
}

}  // namespace zafro::ffmpeg
