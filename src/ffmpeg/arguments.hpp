#pragma once
// The one builder of every encoding argument list. Pure: no input or output, cannot fail.

#include <string>
#include <vector>

#include "app/records.hpp"

namespace zafro::ffmpeg {

// Always ends with "-y" and `output`; callers insert their own option pair just before those two.
std::vector<std::string> build_ffmpeg_args(const app::ExportOptions& options, double start, double duration,
                                           const std::string& output);

// Inserts `name` and `value` just before the trailing "-y" and output path.
void insert_before_output(std::vector<std::string>& args, std::string name, std::string value);

}  // namespace zafro::ffmpeg
