#pragma once
// Test helpers: a scratch folder removed afterwards, and running a program with extra environment.

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "test_support/environment.hpp"

namespace zafro::testing {

class Scratch {
  public:
    Scratch() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("zafro-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs `program` with `env` added to the environment it inherits; answers its standard output.
inline std::string run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}) {
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scoped;
    for (const auto& [name, value] : env)
        scoped.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
    const auto output = platform::run_to_end({program, args});
    return output ? output->stdout_bytes : "spawn failed: " + output.error();
}

}  // namespace zafro::testing
