// "Open with": which command lines open a file at start, and with which path.

#include "core/opened_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "test_support/scratch.hpp"
#include "test_support/utf8.hpp"

namespace zafro::core {
namespace {

// Restores the working folder however the test ends.
class InFolder {
  public:
    // The old folder is saved in the initializer list, before the body changes it.
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

  private:
    std::filesystem::path before_;
};

// Runs each command line against one real file and one folder, both made in a scratch folder that
// is also the working folder, so that relative arguments resolve there.
TEST(OpenedFile, OnlyOneExistingFileIsOpened) {
    testing::Scratch scratch;
    // Resolving links first lets the expected path match one built from the working folder, even
    // where the temporary folder is reached through a link.
    const auto folder = std::filesystem::canonical(scratch.path());
    const auto video_path = folder / testing::utf8_path("clip été #1.mp4");
    std::ofstream(video_path) << "x";
    // A folder with a video's extension shows that the name alone is not enough to be opened.
    std::filesystem::create_directory(folder / "films.mp4");
    // Declared after the scratch folder, so it is destroyed first and the process has left the
    // folder before the scratch object goes.
    const InFolder inside(folder);
    // The command line and the answer are UTF-8 on every system.
    const auto video = testing::utf8_text(video_path);
    const auto text = [](const std::filesystem::path& path) { return testing::utf8_text(path); };

    const struct {
        const char* label;
        std::vector<std::string> command_line;
        std::optional<std::string> opened;
    } rows[] = {
        {"no argument", {"zafro-gif"}, std::nullopt},
        {"an absolute path", {"zafro-gif", video}, video},
        {"a relative path is made absolute", {"zafro-gif", "clip été #1.mp4"}, video},
        {"a path that does not exist", {"zafro-gif", text(folder / "missing.mp4")}, std::nullopt},
        {"a folder", {"zafro-gif", text(folder / "films.mp4")}, std::nullopt},
        {"an empty argument", {"zafro-gif", ""}, std::nullopt},
        {"a second argument", {"zafro-gif", video, video}, std::nullopt},
        {"an option before the path", {"zafro-gif", "--automation", video}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(opened_file(row.command_line), row.opened) << row.label;
}

}  // namespace
}  // namespace zafro::core
