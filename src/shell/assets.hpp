#pragma once
// Files packed into the executable at build time by tools/embed (zlib streams).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zafro::shell {

struct EmbeddedFile {
    const char* path;  // "/index.html", "/assets/index-1a2b.js"
    const unsigned char* data;
    std::size_t packed_size;
    std::size_t size;
};

// Generated: the page's files (the front end's build, or the test page in test builds) and the icon images.
std::span<const EmbeddedFile> page_files();
std::span<const EmbeddedFile> icon_files();

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path);
// Errors: a damaged stream (only a broken build can cause one).
std::expected<std::string, std::string> unpack(const EmbeddedFile& file);

}  // namespace zafro::shell
