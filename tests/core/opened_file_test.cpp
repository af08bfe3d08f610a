// "Open with": which command lines open a file at start, and with which path.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/opened_file.hpp"
#include "test_support/scratch.hpp"

namespace zafro::app {
namespace {

// Restores the working folder however the test ends.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

TEST(OpenedFile, OnlyOneExistingFileIsOpened) {
    testing::Scratch scratch;
    const auto folder = std::filesystem::canonical(scratch.path());
    const auto video = folder / "clip été #1.mp4";
    std::ofstream(video) << "x";
    std::filesystem::create_directory(folder / "films.mp4");
    const InFolder inside(folder);

    const struct {
        const char* label;
        std::vector<std::string> command_line;
        std::optional<std::string> opened;
    } rows[] = {
        {"no argument", {"zafro-gif"}, std::nullopt},
        {"an absolute path", {"zafro-gif", video.string()}, video.string()},
        {"a relative path is made absolute", {"zafro-gif", "clip été #1.mp4"}, video.string()},
        {"a path that does not exist", {"zafro-gif", (folder / "missing.mp4").string()}, std::nullopt},
        {"a folder", {"zafro-gif", (folder / "films.mp4").string()}, std::nullopt},
        {"an empty argument", {"zafro-gif", ""}, std::nullopt},
        {"a second argument", {"zafro-gif", video.string(), video.string()}, std::nullopt},
        {"an option before the path", {"zafro-gif", "--automation", video.string()}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(opened_file(row.command_line), row.opened) << row.label;
}

}  // namespace
}  // namespace zafro::app
