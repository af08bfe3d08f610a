/*
 * Finds an embedded file by its exact path and inflates its zlib stream in memory.
 */
#include "shell/assets.hpp"

#include <zlib.h>

namespace zafro::shell {

// Entries with null data are skipped. The result points into `files`.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files)
        if (file.data != nullptr && path == file.path) return &file;
    return nullptr;
}

std::expected<std::string, std::string> unpack(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    uLongf size = file.size;
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, file.data, file.packed_size);
    // A stream shorter than recorded still ends with Z_OK, so the size is compared too.
    if (status != Z_OK || size != file.size)
        return std::unexpected(std::string("embedded file ") + file.path + " is damaged");
    return out;
}

}  // namespace zafro::shell
