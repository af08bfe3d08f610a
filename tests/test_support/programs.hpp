#pragma once
// Our built programs under their platform names, copies of them elsewhere, the fake ffmpeg, and a
// process id that belongs to no running process.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace zafro::testing {

// `name` as built into the shared binary folder, with the platform's executable suffix.
inline std::filesystem::path built_program(const std::string& name) {
    return std::filesystem::path(ZAFRO_BIN_DIR) / (name + platform::executable_suffix());
}

// Copies the built program `name` into `folder` as `as` (default: its own name); answers the copy.
inline std::filesystem::path copy_program(const std::string& name, const std::filesystem::path& folder,
                                          const std::string& as = "") {
    const auto copy = folder / ((as.empty() ? name : as) + platform::executable_suffix());
    // mingw's copy_file refuses overwrite_existing ("File exists"); replace the file instead.
    std::filesystem::remove(copy);
    std::filesystem::copy_file(built_program(name), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return copy;
}

// The behaviour file the fake ffmpeg reads beside itself (see fake_ffmpeg.cpp for its directives).
inline constexpr std::string_view fake_behaviour_file = "fake-ffmpeg.txt";

inline void set_fake_behaviour(const std::filesystem::path& folder, std::string_view behaviour) {
    std::ofstream(folder / fake_behaviour_file, std::ios::binary) << behaviour;
}

// Places the fake as `ffmpeg` in `folder`, beside a copy of the program under test.
inline std::filesystem::path install_fake_ffmpeg(const std::filesystem::path& folder,
                                                 std::string_view behaviour) {
    set_fake_behaviour(folder, behaviour);
    return copy_program("zafro-fake-ffmpeg", folder, "ffmpeg");
}

// Far above Linux's largest pid_max (2^22) and any process id Windows hands out in a test run.
inline constexpr std::int64_t pid_not_running = 99999999;

}  // namespace zafro::testing
