// zafro-test-excerpt OPTIONS_JSON START DURATION SINGLE_FRAME
// Calls encode_excerpt once in a fresh process (so its first temporary file is numbered 0) and prints
// {"size":N,"head":"<first bytes, hex>"} or {"error":"TEXT"}. Copied beside fake tools by the tests.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/records.hpp"
#include "ffmpeg/runner.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const auto options = zafro::app::decode_export_options(nlohmann::json::parse(argv[1]));
    if (!options) return 2;
    const auto bytes = zafro::ffmpeg::encode_excerpt(*options, std::stod(argv[2]), std::stod(argv[3]),
                                                     std::string(argv[4]) == "1");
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
