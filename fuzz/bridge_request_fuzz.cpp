// The bridge's request parser and the shell's own argument readers, on any message the page might post.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request =
        zafro::shell::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    if (!request->args.is_object()) __builtin_trap();
    (void)zafro::shell::read_open_request(request->args);
    (void)zafro::shell::read_save_request(request->args);
    (void)zafro::shell::read_reveal_path(request->args);
    return 0;
}
