#include "ffmpeg/editor/thumbnails.hpp"

#include <mutex>
#include <optional>
#include <tuple>

#include "ffmpeg/editor/thumbnail_seeks.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/numbers.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::ffmpeg {

namespace {

struct Key {
    std::string input;
    double duration = 0;
    std::uint32_t count = 0;
    std::uint32_t height = 0;
    bool operator==(const Key&) const = default;
};

// The one strip kept, and the number of the newest request; the strip goes with the process.
class Kept {
  public:
    ~Kept() {
        if (kept_strip) remove_temp_file(kept_strip->path);
    }
    std::mutex lock;
    std::uint64_t newest = 0;
    std::optional<Key> key;
    std::optional<Thumbnails> kept_strip;
};

// Made after the private folder, so it is destroyed (and its file removed) before the folder is.
Kept& kept() {
    (void)platform::private_temp_dir();
    static Kept strip;
    return strip;
}

std::uint32_t read_big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return std::pair{read_big_endian(bytes, 16), read_big_endian(bytes, 20)};
}

std::vector<std::string> build_thumbnail_args(const std::string& input, double duration, std::uint32_t count,
                                              std::uint32_t height, const std::string& output) {
    const std::string h = format_integer(height);
    const std::string n = format_integer(count);
    const std::string seconds = format_seconds(duration);
    // The demuxer drops all but keyframes and the decoder decodes only those; the pictures are shrunk
    // first so the clones that pad a video ending before `duration` cost nothing; fps picks one picture
    // per slot; tile lays them out in a row and gives its first full row only.
    const std::string graph = "scale=trunc(dar*" + h + "/2)*2:" + h +
                              ",setsar=1,tpad=stop_duration=" + seconds + ":stop_mode=clone,fps=" + n + "/" +
                              seconds + ",tile=" + n + "x1";
    // Deblocking is invisible at this size and costs a good share of each decode.
    std::vector<std::string> args{"-hide_banner", "-nostats", "-discard",          "nokey",
                                  "-skip_frame",  "nokey",    "-skip_loop_filter", "all"};
    const auto in = input_arguments(input);
    args.insert(args.end(), in.begin(), in.end());
    args.insert(args.end(), {"-an", "-sn", "-dn", "-vf", graph, "-frames:v", "1", "-y", output});
    return args;
}

NewestFirst& thumbnail_requests() {
    static NewestFirst order;
    return order;
}

namespace {

// The strip FFmpeg wrote at `path` with `args`, if it is one row of `count` pictures.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> run_strip(
    std::vector<std::string> args, const std::filesystem::path& path, std::uint32_t count,
    NewestFirst::Request* request) {
    auto command = ffmpeg_command();
    if (!command) return std::unexpected(command.error());
    command->args = std::move(args);
    const auto run = run_to_completion(*command, request);
    if (!run) return std::unexpected(run.error());
    const auto bytes = read_whole_file(path);
    std::uint32_t width = 0;
    std::uint32_t tall = 0;
    if (bytes) {
        if (const auto size = png_size(*bytes)) std::tie(width, tall) = *size;
    }
    if (run->exit_code != 0)
        return std::unexpected(temp_failure_text(run->stderr_bytes, std::string(thumbnails_failed_text)));
    if (width == 0 || width % count != 0 || tall == 0)
        return std::unexpected(std::string(thumbnails_failed_text));
    return std::pair{width / count, tall};
}

// The pictures at their own times where the keyframes can be listed; nullopt sends the caller to the
// keyframes-only way.
std::optional<std::vector<std::string>> exact_args(const std::string& input, double duration,
                                                   std::uint32_t count, std::uint32_t height,
                                                   const std::string& output, NewestFirst::Request* request) {
    auto command = ffmpeg_command();
    if (!command) return std::nullopt;
    command->args = build_keyframe_list_args(input);
    const auto listed = run_to_completion(*command, request);
    if (!listed || listed->exit_code != 0) return std::nullopt;
    const auto keyframes = keyframe_times(listed->stdout_bytes);
    if (keyframes.empty()) return std::nullopt;
    return build_exact_thumbnail_args(input, group_by_keyframe(keyframes, duration, count), height, output);
}

}  // namespace

std::expected<Thumbnails, std::string> render_thumbnails(const std::string& input, double duration,
                                                         std::uint32_t count, std::uint32_t height) {
    if (auto checked = check_input(input); !checked) return std::unexpected(checked.error());
    const Key key{input, duration, count, height};
    Kept& strip = kept();
    std::uint64_t mine = 0;
    {
        std::lock_guard guard(strip.lock);
        if (strip.key == key && strip.kept_strip) return *strip.kept_strip;
        // Another video (or size): the strip of the one before goes now.
        if (strip.kept_strip) remove_temp_file(strip.kept_strip->path);
        strip.kept_strip.reset();
        strip.key.reset();
        mine = ++strip.newest;
    }
    const auto request = thumbnail_requests().begin();

    const auto made = temp_file_path("-thumbnails.png");
    if (!made) return std::unexpected(made.error());
    const auto& path = *made;
    const auto output = platform::path_text(path);
    const auto fail = [&](std::string text) -> std::expected<Thumbnails, std::string> {
        remove_temp_file(path);
        return std::unexpected(std::move(text));
    };
    std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> tiles =
        std::unexpected(std::string(thumbnails_failed_text));
    if (auto exact = exact_args(input, duration, count, height, output, request.get()))
        tiles = run_strip(std::move(*exact), path, count, request.get());
    // A video whose keyframes cannot be listed, or whose seeks fail, still gets the keyframes' strip.
    if (!tiles && tiles.error() == thumbnails_failed_text)
        tiles = run_strip(build_thumbnail_args(input, duration, count, height, output), path, count,
                          request.get());
    if (!tiles) return fail(tiles.error());

    Thumbnails made_strip{path, count, tiles->first, tiles->second, duration / count};
    std::lock_guard guard(strip.lock);
    if (mine != strip.newest) return fail(std::string(thumbnails_superseded_text));
    strip.key = key;
    strip.kept_strip = made_strip;
    return made_strip;
}

}  // namespace zafro::ffmpeg
