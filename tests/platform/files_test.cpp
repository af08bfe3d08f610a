/*
 * Checks how a file's version, made of identity, size and modification time, tells whether a file
 * is still the same one. The first test compares hand-made versions; the second reads real ones
 * from a scratch folder while the file is appended to and then replaced.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "test_support/scratch.hpp"

namespace zafro::platform {
namespace {

// Two unreadable versions are no proof that the file stayed the same.
TEST(Files, OnlyTwoVersionsReadAndEqualAreTheSameFile) {
    // The variants below each change one field of this version, so a comparison that skipped a
    // field would fail its own row.
    const FileVersion one{FileIdentity{1, 2}, 10, 100};
    FileVersion grown = one;
    grown.size = 11;
    FileVersion touched = one;
    touched.modified = 101;
    const FileVersion other{FileIdentity{1, 3}, 10, 100};
    const struct {
        const char* label;
        std::optional<FileVersion> before, after;
        bool same;
    } rows[] = {
        {"equal", one, one, true},
        {"grown", one, grown, false},
        {"written to", one, touched, false},
        {"another file", one, other, false},
        {"gone afterwards", one, std::nullopt, false},
        {"unread at first", std::nullopt, one, false},
        {"unread both times", std::nullopt, std::nullopt, false},
    };
    for (const auto& row : rows) EXPECT_EQ(same_version(row.before, row.after), row.same) << row.label;
}

TEST(Files, TheVersionOfAFileOnDiskFollowsItsContentAndItsIdentity) {
    const zafro::testing::Scratch scratch;
    const auto video = scratch.path() / "vidéo.mp4";
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the version is read.
    std::ofstream(video, std::ios::binary) << "premier";
    const auto first = file_version(video);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(same_version(first, file_version(video)));
    std::ofstream(video, std::ios::binary | std::ios::app) << " et plus";
    const auto grown = file_version(video);
    EXPECT_FALSE(same_version(first, grown));
    const auto other = scratch.path() / "autre.mp4";
    // These 15 bytes equal the grown file's content (7 + 8), so size cannot tell the two apart and
    // the check after the replacement rests on identity.
    std::ofstream(other, std::ios::binary) << "premier et plus";
    ASSERT_TRUE(replace_file(other, video).has_value());
    const auto replaced = file_version(video);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(replaced->identity, grown->identity);
    EXPECT_FALSE(file_version(scratch.path() / "absent.mp4").has_value());
}

}  // namespace
}  // namespace zafro::platform
