// The probe's report parser. The first line is taken as the input's path, the rest as FFmpeg's report,
// so the cut of the echoed name is exercised too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffmpeg/input.hpp"
#include "ffmpeg/probe.hpp"
#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t end = bytes.find('\n');
    const std::string path(bytes.substr(0, end));
    const std::string_view report =
        end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    (void)zafro::ffmpeg::parse_probe_report(zafro::platform::utf8_lossy(report));
    (void)zafro::ffmpeg::parse_probe_report(
        zafro::platform::utf8_lossy(zafro::ffmpeg::without_input_name(report, path)));
    (void)zafro::ffmpeg::png_has_alpha(report);
    return 0;
}
