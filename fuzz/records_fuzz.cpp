// The commands' argument decoders, on whatever JSON the page might send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_input.hpp"
#include "core/records.hpp"

namespace {

void decode_all(const nlohmann::json& value) {
    (void)zafro::core::decode_export_options(value);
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
