#include "platform/line_splitter.hpp"

#include <gtest/gtest.h>

namespace zafro::platform {
namespace {

struct SplitCase {
    const char* label;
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

}  // namespace
}  // namespace zafro::platform
