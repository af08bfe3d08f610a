// The commands' argument decoders, on whatever JSON the page might send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_input.hpp"
#include "core/records.hpp"
#include "ffmpeg/arguments.hpp"

namespace {

// What a decoded record promises the argument builder.
void check_shape(const zafro::core::ExportOptions& options) {
    using namespace zafro::core;
    if (options.crop) {
        const auto& crop = *options.crop;
        if (crop.width < min_crop_side || crop.height < min_crop_side) __builtin_trap();
        if (crop.x + static_cast<std::uint64_t>(crop.width) > UINT32_MAX) __builtin_trap();
        if (crop.y + static_cast<std::uint64_t>(crop.height) > UINT32_MAX) __builtin_trap();
    }
    if (options.rotate % 90 != 0 || options.rotate > 270) __builtin_trap();
    if (!(options.speed >= min_speed && options.speed <= max_speed)) __builtin_trap();
    if (!(options.end_pause >= 0 && options.end_pause <= max_end_pause)) __builtin_trap();
    // The builder takes every decoded record and always ends with the output.
    const auto args = zafro::ffmpeg::build_ffmpeg_args(options, options.start, 1, "out");
    if (args.size() < 2 || args.back() != "out" || args[args.size() - 2] != "-y") __builtin_trap();
}

void decode_all(const nlohmann::json& value) {
    if (const auto options = zafro::core::decode_export_options(value)) check_shape(*options);
    (void)zafro::core::decode_float64(value);
    (void)zafro::core::decode_string(value);
    // Error texts quote a short prefix only, however large the value.
    if (zafro::core::quote_refused(value).size() > 200) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed =
        zafro::core::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    decode_all(*parsed);
    // The arguments object: each argument ("path", "options", "time") goes to its decoder.
    if (parsed->is_object()) {
        for (const auto& item : *parsed) decode_all(item);
    }
    return 0;
}
