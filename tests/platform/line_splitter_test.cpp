/*
 * Checks how LineSplitter cuts a stream of text into lines that keep their endings. Chunks go
 * through feed() in order, each call returning the lines finished so far, and finish() then gives
 * the unended rest. One test compares small inputs from a table, the other cuts an overlong line
 * at max_line.
 */
#include "platform/line_splitter.hpp"

#include <gtest/gtest.h>

namespace zafro::platform {
namespace {

struct SplitCase {
    const char* label;
    // Chunk borders matter: "x\r" then "\ny\n" expects "x\r", "\n", "y\n", while "a\r\n" in one
    // chunk stays whole.
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // finish()'s rest, when not empty, comes last
};

TEST(LineSplitter, SplitsAtLfOrAtCrWhenNoLfIsInSight) {
    const std::vector<SplitCase> cases = {
        {"plain lines", {"a\nb\n"}, {"a\n", "b\n"}},
        {"crlf stays one line", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
        {"cr alone splits", {"frame=1\rframe=2\r"}, {"frame=1\r", "frame=2\r"}},
        {"lf in sight wins over cr", {"a\rb\nc"}, {"a\rb\n", "c"}},
        {"line across chunks", {"ab", "c", "d\ne"}, {"abcd\n", "e"}},
        {"cr then lf in a later chunk", {"x\r", "\ny\n"}, {"x\r", "\n", "y\n"}},
        {"empty lines kept", {"\n\n"}, {"\n", "\n"}},
        {"no ending at all", {"tail"}, {"tail"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks)
            for (auto& line : splitter.feed(chunk)) lines.push_back(line);
        if (auto rest = splitter.finish(); !rest.empty()) lines.push_back(rest);
        EXPECT_EQ(lines, c.lines) << c.label;
    }
}

TEST(LineSplitter, AnEndlessLineComesInBoundedPieces) {
    LineSplitter splitter;
    const std::size_t cap = LineSplitter::max_line;
    std::vector<std::string> lines;
    // 3.5 pieces without an ending, then a short line: nothing kept beyond one piece at any time.
    const std::string chunk(4096, 'x');
    // The total fed is 3.5 caps only if that is a multiple of 4096; otherwise the last chunk
    // overshoots and lines[3] no longer matches.
    for (std::size_t fed = 0; fed < cap * 3 + cap / 2; fed += chunk.size())
        for (auto& line : splitter.feed(chunk)) lines.push_back(std::move(line));
    for (auto& line : splitter.feed("\nok\n")) lines.push_back(std::move(line));
    // Must stop the test on a mismatch, as the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], std::string(cap, 'x'));
    EXPECT_EQ(lines[3], std::string(cap / 2, 'x') + "\n");
    EXPECT_EQ(lines[4], "ok\n");
    EXPECT_EQ(splitter.finish(), "");
}

}  // namespace
}  // namespace zafro::platform
