/*
 * Runs the export engine over one stretch into a temporary GIF, reads the bytes back and deletes
 * the file. The caller's request reaches the engine through a hold, which turns false once a newer
 * request takes over, and the engine's events are dropped.
 */
#include "ffmpeg/editor/engine_excerpt.hpp"

#include <fstream>
#include <iterator>

#include "ffmpeg/arguments.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/engine_export.hpp"
#include "ffmpeg/input.hpp"
#include "ffmpeg/run/runner.hpp"
#include "platform/cores.hpp"

namespace zafro::ffmpeg {
namespace {

// An editor request's hold: a newer request kills the run's child and stops the encoder.
class RequestHold final : public RunHold {
  public:
    explicit RequestHold(NewestFirst::Request* request) : request_(request) {}
    bool attach(platform::ChildHandle child) override {
        // The child is handed over before the check, so a request superseded in the meantime still
        // answers false here. Without a request the hold never ends.
        if (request_) request_->started(child);
        return held();
    }
    bool detach() override { return held(); }
    bool held() const override { return !request_ || !request_->superseded(); }

  private:
    // Not owned and may be null; it must outlive the hold.
    NewestFirst::Request* request_;
};

class NoEvents final : public core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// The file's bytes, or excerpt_failed_text.
std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Iterating over the buffer leaves the stream good at the end of the file, while a failed open
    // sets failbit alone and is refused here.
    if (!in.good() && !in.eof()) return std::unexpected(std::string(excerpt_failed_text));
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> encode_engine_excerpt(const core::ExportOptions& options,
                                                              double start, double duration,
                                                              bool single_frame,
                                                              NewestFirst::Request* request) {
    if (auto input = check_input(options.input); !input) return std::unexpected(input.error());
    // The selection an export of this stretch would have, cut as the export cuts it.
    auto excerpt = options;
    excerpt.start = start;
    excerpt.end = start + duration;
    // Length of the animation, not of the video: at speed 2, a 2-second stretch shows for about 1
    // second.
    const double shown = animation_duration(excerpt, duration);
    const auto made = temp_file_path(".gif");
    if (!made) return std::unexpected(made.error());
    RequestHold hold(request);
    NoEvents events;
    const auto run = run_engine(excerpt, duration, shown, static_cast<unsigned>(platform::usable_cores()),
                                hold, events, *made, single_frame);
    // The file is read only after a complete run. The empty value of the other cases is never
    // returned, as the checks below answer first.
    auto bytes =
        run && !run->cancelled && !run->failure ? read_all(*made) : std::expected<std::string, std::string>();
    remove_temp_file(*made);
    if (!run) return std::unexpected(run.error());
    // Tested before `failure`, so a run that reports both answers as superseded.
    if (run->cancelled) return std::unexpected(std::string(superseded_text));
    if (run->failure) return std::unexpected(std::string(excerpt_failed_text));
    return bytes;
}

}  // namespace zafro::ffmpeg
