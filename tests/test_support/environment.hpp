#pragma once
// Environment variables for a test and the children it starts: set for a scope, then put back.
// Not thread-safe, like the environment itself: set them before any thread of the test runs.

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.hpp"
#else
#include <cstdlib>
#endif

#include "test_support/utf8.hpp"

namespace zafro::testing {

#ifdef _WIN32
inline std::wstring wide_from_utf8(const std::string& text) {
    return utf8_path(text).native();
}
#endif

inline std::optional<std::string> environment_variable(const std::string& name) {
#ifdef _WIN32
    const std::wstring wide_name = wide_from_utf8(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    return platform::utf8_from_wide(value);
#else
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// The process's environment (which children inherit) changed in place; nullopt removes the variable.
inline void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(wide_from_utf8(name).c_str(), value ? wide_from_utf8(*value).c_str() : nullptr);
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), saved_(environment_variable(name_)) {
        set_environment_variable(name_, value);
    }
    ~ScopedEnvironmentVariable() { set_environment_variable(name_, saved_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The variable the system's temporary folder comes from: GetTempPathW reads TMP first.
inline std::string temp_variable() {
#ifdef _WIN32
    return "TMP";
#else
    return "TMPDIR";
#endif
}

// Points the temporary folder of this process and of its children at `folder` for the scope.
class ScopedTempFolder : public ScopedEnvironmentVariable {
  public:
    explicit ScopedTempFolder(const std::filesystem::path& folder)
        : ScopedEnvironmentVariable(temp_variable(), utf8_text(folder)) {}
};

}  // namespace zafro::testing
