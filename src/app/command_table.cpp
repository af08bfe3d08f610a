/*
 * Connects the names the page calls to the FFmpeg functions that do the work. A handler registered
 * here usually spawns a task; the task decodes the JSON arguments one by one, stops at the first
 * bad one, calls the ffmpeg function and turns its value or error into a CommandResult for the
 * reply. Frames, estimates and exports also take a ticket on the dispatching thread before their
 * task is spawned, so their order is that of arrival. Cancelling is the exception that runs
 * without a task.
 */
#include "app/command_table.hpp"

#include <cmath>

#include "core/records.hpp"
#include "ffmpeg/editor/animated_preview.hpp"
#include "ffmpeg/editor/estimate.hpp"
#include "ffmpeg/editor/frame_times.hpp"
#include "ffmpeg/editor/preview.hpp"
#include "ffmpeg/editor/thumbnails.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/run/newest_first.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace zafro::app {

namespace {

using nlohmann::json;

// Decodes one argument of `command`; the error names the argument, the command and the reason.
template <class Decode>
auto argument(const json& args, std::string_view command, const char* key, Decode decode)
    -> decltype(decode(args)) {
    // A missing time, for example, gives "argument `time` invalide pour la commande
    // `render_preview_frame` : argument manquant".
    const auto refuse = [&](const std::string& reason) {
        return std::unexpected(std::string("argument `") + key + "` invalide pour la commande `" +
                               std::string(command) + "` : " + reason);
    };
    // Checked apart from the lookup because find() on a JSON value that is not an object just
    // returns end(), which would be reported as a missing argument.
    if (!args.is_object()) return refuse("les arguments ne sont pas un objet");
    const auto found = args.find(key);
    if (found == args.end()) return refuse("argument manquant");
    auto decoded = decode(*found);
    if (!decoded) return refuse(decoded.error());
    return decoded;
}

using core::CommandResult;

// Turns a typed result into JSON and passes an error text on unchanged. The branches must be `if
// constexpr`: a void result has no value to move, so it becomes null, and VideoInfo goes through
// its own to_json. Other types need a conversion to ordered_json that nlohmann can find.
template <class T>
CommandResult answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return nlohmann::ordered_json(nullptr);
    } else if constexpr (std::is_same_v<T, core::VideoInfo>) {
        return core::to_json(*result);
    } else {
        return nlohmann::ordered_json(std::move(*result));
    }
}

CommandResult probe(const json& args) {
    auto path = argument(args, "probe_video", "path", core::decode_string);
    if (!path) return std::unexpected(path.error());
    return answer(ffmpeg::probe_video(*path));
}

// The ticket was reserved when the request arrived and is only passed through here. Options are
// decoded before the time, so when both are bad the error names the options.
CommandResult preview(const json& args, std::uint64_t ticket) {
    auto options = argument(args, "render_preview_frame", "options", core::decode_export_options);
    if (!options) return std::unexpected(options.error());
    auto time = argument(args, "render_preview_frame", "time", core::decode_float64);
    if (!time) return std::unexpected(time.error());
    return answer(ffmpeg::render_preview_frame(*options, *time, ffmpeg::default_memory_budget(), ticket));
}

CommandResult animated_preview(const json& args) {
    constexpr std::string_view name = "render_animated_preview";
    auto options = argument(args, name, "options", core::decode_export_options);
    if (!options) return std::unexpected(options.error());
    auto time = argument(args, name, "time", core::decode_float64);
    if (!time) return std::unexpected(time.error());
    auto preview = ffmpeg::render_animated_preview(*options, *time);
    if (!preview) return std::unexpected(preview.error());
    nlohmann::ordered_json result;
    // JSON strings have to be UTF-8, so the path goes out in its text form and not as a filesystem
    // path.
    result["path"] = platform::path_text(preview->path);
    result["bytes"] = preview->bytes;
    result["start"] = preview->start;
    result["duration"] = preview->duration;
    return result;
}

CommandResult estimate(const json& args, platform::TaskRuntime& runtime, std::uint64_t ticket) {
    auto options = argument(args, "estimate_output_size", "options", core::decode_export_options);
    if (!options) return std::unexpected(options.error());
    return answer(ffmpeg::estimate_output_size(*options, runtime, ffmpeg::default_memory_budget(), ticket));
}

CommandResult export_animation(const json& args, core::ConversionState& state, core::EventEmitter& events,
                               std::uint64_t ticket) {
    auto options = argument(args, "export_animation", "options", core::decode_export_options);
    if (!options) return std::unexpected(options.error());
    // The result is kept in a variable so that the memory release below runs after the export has
    // returned, whether it succeeded or failed.
    auto result =
        answer(ffmpeg::export_animation(*options, state, events, ffmpeg::default_memory_budget(), ticket));
    // Its chunk threads freed hundreds of MB; without this the application keeps them across exports.
    platform::release_free_memory();
    return result;
}

// A JSON integer from `low` to `high`.
auto whole_number_in(std::uint32_t low, std::uint32_t high) {
    // The bounds are captured by value because the returned decoder outlives this call. Both ends
    // are accepted, and a number written as 3.0 is refused, since nlohmann stores it as a float.
    return [low, high](const json& value) -> std::expected<std::uint32_t, std::string> {
        const auto range =
            "un entier de " + std::to_string(low) + " à " + std::to_string(high) + " est attendu";
        if (!value.is_number_integer()) return std::unexpected(range);
        // Each sign is compared in its own type. Read as signed, 18446744073709551615 would become
        // -1; read as unsigned, -1 would become that huge number. The parser stores non-negative
        // integers as unsigned, so the signed branch mostly sees negative ones.
        if (value.is_number_unsigned() ? value.get<std::uint64_t>() > high || value.get<std::uint64_t>() < low
                                       : value.get<std::int64_t>() < static_cast<std::int64_t>(low) ||
                                             value.get<std::int64_t>() > static_cast<std::int64_t>(high))
            return std::unexpected(range);
        // The range check makes this narrowing lossless: the value already lies between two 32-bit
        // bounds.
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    };
}

// A strictly positive, finite number of seconds: 0 is refused. The isfinite test is needed for
// NaN, which would pass `<= 0` because comparisons with it are false.
std::expected<double, std::string> decode_length(const json& value) {
    auto seconds = core::decode_float64(value);
    if (!seconds) return seconds;
    if (!std::isfinite(*seconds) || *seconds <= 0)
        return std::unexpected(std::string("une durée positive est attendue"));
    return seconds;
}

CommandResult thumbnails(const json& args) {
    constexpr std::string_view name = "render_thumbnails";
    auto path = argument(args, name, "path", core::decode_string);
    if (!path) return std::unexpected(path.error());
    auto duration = argument(args, name, "duration", decode_length);
    if (!duration) return std::unexpected(duration.error());
    // At least one thumbnail has to be asked for, so a count of 0 is refused here and never
    // reaches the renderer.
    auto count = argument(args, name, "count", whole_number_in(1, ffmpeg::max_thumbnail_count));
    if (!count) return std::unexpected(count.error());
    auto height = argument(args, name, "height",
                           whole_number_in(ffmpeg::min_thumbnail_height, ffmpeg::max_thumbnail_height));
    if (!height) return std::unexpected(height.error());
    auto strip = ffmpeg::render_thumbnails(*path, *duration, *count, *height);
    if (!strip) return std::unexpected(strip.error());
    nlohmann::ordered_json result;
    result["path"] = platform::path_text(strip->path);
    result["count"] = strip->count;
    result["tileWidth"] = strip->tile_width;
    result["tileHeight"] = strip->tile_height;
    result["interval"] = strip->interval;
    return result;
}

CommandResult frame_times(const json& args) {
    constexpr std::string_view name = "list_frame_times";
    auto path = argument(args, name, "path", core::decode_string);
    if (!path) return std::unexpected(path.error());
    // Differs from decode_length in accepting 0, because the very start of the video is a valid
    // instant.
    auto time = argument(args, name, "time", [](const json& value) -> std::expected<double, std::string> {
        auto seconds = core::decode_float64(value);
        if (!seconds) return seconds;
        if (!std::isfinite(*seconds) || *seconds < 0)
            return std::unexpected(std::string("un instant positif ou nul est attendu"));
        return seconds;
    });
    if (!time) return std::unexpected(time.error());
    auto times = ffmpeg::frame_times(*path, *time);
    if (!times) return std::unexpected(times.error());
    nlohmann::ordered_json result;
    // The list is wrapped in an object under "times", so the page reads a named field and not a
    // bare array.
    result["times"] = *times;
    return result;
}

// Runs `work` as a task; its value is handed to `reply` inside the task, so nothing waits for it.
core::Handler task(platform::TaskRuntime& runtime, std::function<CommandResult(const json&)> work) {
    return [&runtime, work = std::move(work)](const json& args, core::Reply reply) {
        // The task owns copies of `work` and `args`: the caller's JSON is only a reference and may
        // be gone when the task runs. `runtime` is held by reference and must outlive the handler.
        runtime.spawn([work, args, reply = std::move(reply)] {
            CommandResult result = [&]() -> CommandResult {
                // An exception from decoding or from the work becomes an error text, so the reply
                // below is still called and the page gets an answer. The reply itself stands
                // outside the try: a throw from it is not caught here and cannot cause a second
                // reply.
                try {
                    return work(args);
                } catch (...) {
                    return std::unexpected(platform::describe_failure(std::current_exception()));
                }
            }();
            reply(std::move(result));
        });
    };
}

}  // namespace

// The handlers keep references to `runtime`, `events` and `state`, not copies.
void register_commands(core::CommandRegistry& commands, platform::TaskRuntime& runtime,
                       core::EventEmitter& events, core::ConversionState& state) {
    commands.add("probe_video", task(runtime, probe));
    // Estimates and frames are numbered where they arrive, so the newest asked is the one that goes on.
    commands.add("render_preview_frame", [&runtime](const json& args, core::Reply reply) {
        const std::uint64_t ticket = ffmpeg::preview_requests().reserve();
        // The handler built here serves this one request and is called at once. It may be
        // destroyed on return, since the spawned task holds its own copy of the work with the
        // ticket in it.
        task(runtime, [ticket](const json& task_args) { return preview(task_args, ticket); })(
            args, std::move(reply));
    });
    commands.add("render_thumbnails", task(runtime, thumbnails));
    commands.add("list_frame_times", task(runtime, frame_times));
    commands.add("render_animated_preview", task(runtime, animated_preview));
    commands.add("estimate_output_size", [&runtime](const json& args, core::Reply reply) {
        const std::uint64_t ticket = ffmpeg::estimate_requests().reserve();
        task(runtime, [&runtime, ticket](const json& task_args) {
            return estimate(task_args, runtime, ticket);
        })(args, std::move(reply));
    });
    // For example, if this export gets ticket 3 and a cancel follows, claiming with 3 is refused
    // even if the task had not started yet, while a later export with ticket 4 can go ahead.
    commands.add("export_animation", [&runtime, &state, &events](const json& args, core::Reply reply) {
        // Numbered here, in the order requests and cancels arrive, not when its task gets to run.
        const std::uint64_t ticket = state.request();
        task(runtime, [&state, &events, ticket](const json& task_args) {
            return export_animation(task_args, state, events, ticket);
        })(args, std::move(reply));
    });
    // Runs on the dispatching thread, not as a task, so a cancel never waits in the runtime behind
    // the export it is meant to stop. Its arguments are ignored, and success is answered with
    // null.
    commands.add("cancel_conversion", [&state](const json&, core::Reply reply) {
        reply(answer(ffmpeg::cancel_conversion(state)));
    });
}

}  // namespace zafro::app
