#pragma once
// The parallel export's join: the encoded pieces, in order, into the one file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "ffmpeg/export/chunk_files.hpp"

namespace zafro::ffmpeg {

// An APNG piece encoded again on its own, without the frame before its chunk: its bytes, or the failure's
// text (empty after a cancel).
using Reencode = std::function<std::expected<std::string, std::string>(std::size_t)>;

// Joins the encoded pieces into `output`, in order, each removed once it is in. A later APNG piece starts
// with the frame before its chunk, left out in the join.
std::optional<std::string> join_pieces(const core::ExportOptions& options, ChunkFiles& files,
                                       const std::filesystem::path& output, const Reencode& reencode);

}  // namespace zafro::ffmpeg
