// The text form of a name's bytes: for any bytes, valid UTF-8 that gives those bytes back; and any text,
// even text that is not UTF-8, turns into bytes without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = zafro::platform::bytes_text(bytes);
    if (zafro::platform::utf8_lossy(text) != text) __builtin_trap();
    if (zafro::platform::text_bytes(text) != bytes) __builtin_trap();
    const std::string named = zafro::platform::text_bytes(bytes);
    if (zafro::platform::text_bytes(zafro::platform::bytes_text(named)) != named) __builtin_trap();
    return 0;
}
