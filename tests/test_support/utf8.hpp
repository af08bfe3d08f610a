#pragma once
// UTF-8 for test programs and tests: a program's arguments (on Windows read from the wide command line,
// since main's argv holds only the ANSI code page) and paths built from UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace zafro::testing {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The arguments as UTF-8 (on Windows from the wide command line), as the programs of ours read them.
inline std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return platform::command_line(argc, argv);
}

}  // namespace zafro::testing
