#include "ffmpeg/export.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/numbers.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/text.hpp"

namespace zafro::ffmpeg {
namespace {

std::atomic<std::uint64_t> next_owner{1};

std::string decoded_trimmed(std::string_view bytes) {
    std::string text = platform::utf8_lossy(bytes);
    return std::string(platform::trim_unicode_space(text));
}

// The output path arrives as UTF-8 text from the page.
std::filesystem::path utf8_path(const std::string& text) {
    return std::u8string(text.begin(), text.end());
}

void remove_output(const std::string& output) {
    std::error_code ignored;
    std::filesystem::remove(utf8_path(output), ignored);
}

// Takes the slot's entry back if it is still ours; false means a cancel took it.
bool take_back(app::ConversionState& state, std::uint64_t owner) {
    std::optional<app::ConversionState::Entry> mine;
    {
        std::lock_guard lock(state.lock);
        if (state.current_child && state.current_child->owner == owner) {
            mine = std::move(state.current_child);
            state.current_child.reset();
        }
    }
    if (!mine) return false;
    if (mine->child) mine->child->release();
    return true;
}

}  // namespace

double selection_duration(double start, double end) {
    double length = end - start;
    return length > 0.1 ? length : 0.1;
}

std::optional<double> progress_ratio(std::string_view line, double duration) {
    constexpr std::string_view key = "out_time_us=";
    std::string text = decoded_trimmed(line);
    if (text.size() < 12 || !std::string_view(text).starts_with(key)) return std::nullopt;
    auto value = parse_decimal(std::string_view(text).substr(key.size()));
    if (!value || std::isnan(*value)) return std::nullopt;
    double ratio = *value / 1000000.0 / duration;
    if (ratio < 0) ratio = 0;
    if (ratio > 1) ratio = 1;
    return ratio;
}

void ErrorTail::push(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > capacity) lines_.pop_front();
}

std::string ErrorTail::text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) joined += '\n';
        joined += lines_[i];
    }
    return joined;
}

std::expected<std::uint64_t, std::string> export_animation(const app::ExportOptions& options,
                                                           app::ConversionState& state,
                                                           app::EventEmitter& events) {
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    const double duration = selection_duration(options.start, options.end);
    auto args = build_ffmpeg_args(options, options.start, duration, options.output);
    insert_before_output(args, "-progress", "pipe:1");

    // Claim the slot before starting anything, so a second export can neither take nor kill our process.
    const std::uint64_t owner = next_owner.fetch_add(1);
    {
        std::lock_guard lock(state.lock);
        if (state.current_child) return std::unexpected(std::string(export_running_text));
        state.current_child = app::ConversionState::Entry{owner, std::nullopt};
    }

    auto command = ffmpeg_command();
    if (!command) {
        take_back(state, owner);
        return std::unexpected(command.error());
    }
    command->args = std::move(args);
    auto spawned = platform::spawn(*command);
    if (!spawned) {
        take_back(state, owner);
        return std::unexpected(spawned.error());
    }

    {
        std::lock_guard lock(state.lock);
        if (state.current_child && state.current_child->owner == owner) {
            state.current_child->child = std::move(spawned->handle);
        } else {
            // A cancel came while the process was starting: it must not outlive that cancel.
            (void)spawned->handle.kill();
        }
    }

    ErrorTail tail;
    std::optional<std::int32_t> exit_code;
    while (auto event = spawned->events.next()) {
        using Kind = platform::ProcessEvent::Kind;
        if (event->kind == Kind::stdout_line) {
            if (auto ratio = progress_ratio(event->data, duration)) {
                (void)events.emit("export-progress", app::to_json(app::ExportProgress{*ratio}));
            }
        } else if (event->kind == Kind::stderr_line) {
            tail.push(decoded_trimmed(event->data));
        } else if (event->kind == Kind::terminated) {
            exit_code = event->exit_code;
            break;
        }
    }

    if (!take_back(state, owner)) {
        remove_output(options.output);
        return std::unexpected(std::string(cancelled_text));
    }
    if (exit_code != 0) {
        remove_output(options.output);
        return std::unexpected(std::string(conversion_failed_text) + tail.text());
    }
    std::error_code error;
    auto size = std::filesystem::file_size(utf8_path(options.output), error);
    if (error) return std::unexpected(error.message());
    return static_cast<std::uint64_t>(size);
}

std::expected<void, std::string> cancel_conversion(app::ConversionState& state) {
    std::lock_guard lock(state.lock);
    std::optional<app::ConversionState::Entry> taken = std::move(state.current_child);
    state.current_child.reset();
    if (taken && taken->child) return taken->child->kill();
    return {};
}

}  // namespace zafro::ffmpeg
