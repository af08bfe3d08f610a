#include "core/opened_file.hpp"

#include <filesystem>
#include <system_error>

#include "platform/paths.hpp"

namespace zafro::core {

std::optional<std::string> opened_file(const std::vector<std::string>& command_line) {
    if (command_line.size() != 2 || command_line[1].empty()) return std::nullopt;
    const auto& text = command_line[1];
    // The argument as the system gave it: bytes on POSIX, UTF-8 from the wide command line on Windows.
    const std::filesystem::path given(std::u8string(text.begin(), text.end()));
    std::error_code error;
    const auto status = std::filesystem::status(given, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return std::nullopt;
    const auto absolute = std::filesystem::absolute(given, error);
    if (error) return std::nullopt;
    return platform::path_text(absolute);
}

}  // namespace zafro::core
