#include "app/command_table.hpp"

#include <array>

#include "app/json_input.hpp"
#include "app/records.hpp"
#include "ffmpeg/estimate.hpp"
#include "ffmpeg/export.hpp"
#include "ffmpeg/preview.hpp"
#include "ffmpeg/probe.hpp"

namespace zafro::app {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> command_names{"probe_video", "render_preview_frame",
                                                        "estimate_output_size", "export_animation",
                                                        "cancel_conversion"};

// Decodes one argument of `command`; the error names the argument, the command and the reason.
template <class Decode>
auto argument(const json& args, std::string_view command, const char* key, Decode decode)
    -> decltype(decode(args)) {
    const auto refuse = [&](const std::string& reason) {
        return std::unexpected(std::string("argument `") + key + "` invalide pour la commande `" +
                               std::string(command) + "` : " + reason);
    };
    if (!args.is_object()) return refuse("les arguments ne sont pas un objet");
    const auto found = args.find(key);
    if (found == args.end()) return refuse("argument manquant");
    auto decoded = decode(*found);
    if (!decoded) return refuse(decoded.error());
    return decoded;
}

template <class T>
CommandResult answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return nlohmann::ordered_json(nullptr);
    } else if constexpr (std::is_same_v<T, VideoInfo>) {
        return to_json(*result);
    } else {
        return nlohmann::ordered_json(std::move(*result));
    }
}

CommandResult probe(const json& args) {
    auto path = argument(args, "probe_video", "path", decode_string);
    if (!path) return std::unexpected(path.error());
    return answer(ffmpeg::probe_video(*path));
}

CommandResult preview(const json& args) {
    auto options = argument(args, "render_preview_frame", "options", decode_export_options);
    if (!options) return std::unexpected(options.error());
    auto time = argument(args, "render_preview_frame", "time", decode_float64);
    if (!time) return std::unexpected(time.error());
    return answer(ffmpeg::render_preview_frame(*options, *time));
}

CommandResult estimate(const json& args, platform::TaskRuntime& runtime) {
    auto options = argument(args, "estimate_output_size", "options", decode_export_options);
    if (!options) return std::unexpected(options.error());
    return answer(ffmpeg::estimate_output_size(*options, runtime));
}

CommandResult export_animation(const json& args, ConversionState& state, EventEmitter& events) {
    auto options = argument(args, "export_animation", "options", decode_export_options);
    if (!options) return std::unexpected(options.error());
    return answer(ffmpeg::export_animation(*options, state, events));
}

}  // namespace

bool CommandTable::knows(std::string_view name) {
    for (auto known : command_names)
        if (known == name) return true;
    return false;
}

void CommandTable::dispatch(std::string_view name, const json& args, Reply reply) {
    if (name == "cancel_conversion") {
        reply(answer(ffmpeg::cancel_conversion(state_)));
        return;
    }
    std::function<CommandResult()> work;
    if (name == "probe_video") {
        work = [args] { return probe(args); };
    } else if (name == "render_preview_frame") {
        work = [args] { return preview(args); };
    } else if (name == "estimate_output_size") {
        work = [args, &runtime = runtime_] { return estimate(args, runtime); };
    } else if (name == "export_animation") {
        work = [args, &state = state_, &events = events_] { return export_animation(args, state, events); };
    } else {
        reply(std::unexpected("la commande `" + quote_refused_text(name) + "` n'existe pas"));
        return;
    }
    // The task's value is handed to `reply` inside the task, so nothing waits for it here.
    runtime_.spawn([work = std::move(work), reply = std::move(reply)] {
        CommandResult result = [&]() -> CommandResult {
            try {
                return work();
            } catch (...) {
                return std::unexpected(platform::describe_failure(std::current_exception()));
            }
        }();
        reply(std::move(result));
    });
}

}  // namespace zafro::app
