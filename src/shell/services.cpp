#include "shell/services.hpp"

#include "platform/paths.hpp"

namespace zafro::shell {

std::expected<void, std::string> SidecarService::start() {
    auto folder = platform::executable_dir();
    if (!folder) return std::unexpected(folder.error());
    program_ =
        *folder / (std::filesystem::path(declared_).filename().string() + platform::executable_suffix());
    return {};
}

}  // namespace zafro::shell
