#pragma once
// Splits a byte stream into lines the way the tool runner reports them: at the first LF of the data
// read so far, or, when that data holds no LF, at its first CR. Each line keeps its own ending.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::platform {

class LineSplitter {
  public:
    static constexpr std::size_t max_line = 64 * 1024;
    // Appends a chunk and returns the lines it completes.
    std::vector<std::string> feed(std::string_view chunk);
    // The trailing bytes without an ending, at the end of the stream (empty when there are none).
    std::string finish();

  private:
    std::string pending_;
};

}  // namespace zafro::platform
