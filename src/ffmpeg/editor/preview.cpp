/*
 * Turns one instant of the video into a data URL, going through the export's own planning and
 * encoders. render_preview_frame takes its place among the preview requests first, then checks,
 * plans and encodes under that request, and base64_encode wraps the bytes. A failing step ends the
 * call with its own text.
 */
#include "ffmpeg/editor/preview.hpp"

#include "ffmpeg/editor/engine_excerpt.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/export/engine_export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/plan.hpp"
#include "ffmpeg/frame_check.hpp"
#include "ffmpeg/run/newest_first.hpp"
#include "ffmpeg/run/runner.hpp"

namespace zafro::ffmpeg {

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127 would otherwise spread its sign
        // over the other bits. "Man" is 0x4D616E, cut into 19, 22, 5 and 46, which gives "TWFu".
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==",
        // "Ma" becomes "TWE=". The missing bytes count as zero bits.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> render_preview_frame(const core::ExportOptions& options, double time,
                                                             std::uint64_t memory_budget,
                                                             std::optional<std::uint64_t> ticket) {
    // An older frame still going stops now and answers superseded_text.
    const auto request = preview_requests().begin(ticket);
    // The frame at `time` as the export shapes it (crop, turn, mirror); the order and the speed would only
    // move which frame comes first.
    auto frame_options = options;
    frame_options.playback = core::Playback::forward;
    frame_options.speed = 1;
    if (auto frame = check_frame(frame_options, request.get()); !frame) return std::unexpected(frame.error());
    // Planned for the same one second that is encoded below, so the form chosen fits the run that
    // follows.
    const auto plan = plan_export(frame_options, 1.0, excerpt_machine(memory_budget),
                                  frame_look(frame_options, request.get()));
    if (!plan) return std::unexpected(plan.error());
    // Matters to the FFmpeg branch only; the engine's call takes no such choice.
    const bool two_passes = plan->form == ExportForm::two_passes;
    auto bytes = uses_engine(frame_options)
                     ? encode_engine_excerpt(frame_options, time, 1.0, true, request.get())
                     : encode_excerpt(frame_options, time, 1.0, true, request.get(), two_passes);
    if (!bytes) return std::unexpected(bytes.error());
    const char* media_type = options.format == core::ExportFormat::apng ? "image/png" : "image/gif";
    return std::string("data:") + media_type + ";base64," + base64_encode(*bytes);
}

}  // namespace zafro::ffmpeg
