#pragma once
// The real shell (GTK window, WebKitGTK, the command table, FFmpeg) in the test process, on the test page.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/gtk/application.hpp"

namespace zafro::shell::testing {

// Creates the application once per process and waits for the page's "ready".
gtk::Application& application();
// Runs the main loop until `done` holds or the time is up; answers whether it held.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds time);
// Runs an async function body in the page (`await` allowed); its value as JSON, or the error text.
std::expected<nlohmann::json, std::string> page(const std::string& body,
                                                const nlohmann::json& args = nlohmann::json::object());
// A fresh folder for the test's files, removed with everything in it however the test ends.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};
// A 2 s 320x240 H.264 video made by /usr/bin/ffmpeg.
std::filesystem::path make_video(const std::filesystem::path& path);

}  // namespace zafro::shell::testing
