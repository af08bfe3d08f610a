// The progress-line parser: the first 16 bytes give the selection's start and end (as the export computes
// its length from them), the rest is one line of FFmpeg's "-progress" output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ffmpeg/export/export.hpp"
#include "ffmpeg/run/progress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    double start = 0, end = 0;
    std::memcpy(&start, data, 8);
    std::memcpy(&end, data + 8, 8);
    const double duration = zafro::ffmpeg::selection_duration(start, end);
    const auto ratio = zafro::ffmpeg::progress_ratio(
        std::string_view(reinterpret_cast<const char*>(data) + 16, size - 16), duration);
    // The event's ratio is a share: 0 to 1, never NaN.
    if (ratio && !(*ratio >= 0 && *ratio <= 1)) __builtin_trap();
    return 0;
}
