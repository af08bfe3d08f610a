// zafro-test-excerpt OPTIONS_JSON START DURATION SINGLE_FRAME [TWO_PASSES]
// Calls encode_excerpt once in a fresh process (so its first temporary file is numbered 0) and prints
// {"size":N,"head":"<first bytes, hex>"} or {"error":"TEXT"}. Copied beside fake tools by the tests.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "ffmpeg/editor/excerpt.hpp"
#include "ffmpeg/run/runner.hpp"
#include "test_support/utf8.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the answer line ends in LF on every platform
#endif
    const auto args = zafro::testing::utf8_arguments(argc, argv);
    if (args.size() != 5 && args.size() != 6) return 2;
    const auto options = zafro::core::decode_export_options(nlohmann::json::parse(args[1]));
    if (!options) return 2;
    const bool two_passes = args.size() == 6 && args[5] == "1";
    const auto bytes = zafro::ffmpeg::encode_excerpt(*options, std::stod(args[2]), std::stod(args[3]),
                                                     args[4] == "1", nullptr, two_passes);
    nlohmann::json answer;
    if (bytes) {
        std::string head;
        char hex[3];
        for (std::size_t i = 0; i < bytes->size() && i < 8; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>((*bytes)[i]));
            head += hex;
        }
        answer = {{"size", bytes->size()}, {"head", head}};
    } else {
        answer = {{"error", bytes.error()}};
    }
    std::puts(answer.dump().c_str());
    return 0;
}
