#include "platform/line_splitter.hpp"

namespace zafro::platform {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    pending_.append(chunk);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::string_view rest = std::string_view(pending_).substr(begin);
        std::size_t end = rest.find('\n');
        // A progress line redrawn with CR only ends at CR while no LF is in sight.
        if (end == std::string_view::npos) end = rest.find('\r');
        if (end == std::string_view::npos || end >= max_line) {
            if (rest.size() < max_line) break;
            lines.emplace_back(rest.substr(0, max_line));
            begin += max_line;
            continue;
        }
        lines.emplace_back(rest.substr(0, end + 1));
        begin += end + 1;
    }
    pending_.erase(0, begin);
    return lines;
}

std::string LineSplitter::finish() {
    std::string rest;
    rest.swap(pending_);
    return rest;
}

}  // namespace zafro::platform
