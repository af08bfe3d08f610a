#include "shell/services.hpp"

#include "platform/paths.hpp"

namespace zafro::shell {

std::expected<void, std::string> SidecarService::start() {
    // The commands find the program there themselves; what can fail is knowing where "there" is.
    auto folder = platform::executable_dir();
    if (!folder) return std::unexpected(folder.error());
    return {};
}

}  // namespace zafro::shell
