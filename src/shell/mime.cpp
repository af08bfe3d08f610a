/*
 * Finds a media type by looking up a path's lower-cased extension in one of two fixed tables. The
 * public functions differ only in the table they pass to lookup, so a new type is one more row,
 * its key in lower case and without the dot. The returned views point at string literals and stay
 * valid for the whole run.
 */
#include "shell/mime.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace zafro::shell {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array page_types{
    Row{"html", "text/html; charset=utf-8"},
    Row{"js", "text/javascript; charset=utf-8"},
    Row{"mjs", "text/javascript; charset=utf-8"},
    Row{"css", "text/css; charset=utf-8"},
    Row{"json", "application/json"},
    Row{"map", "application/json"},
    Row{"svg", "image/svg+xml"},
    Row{"png", "image/png"},
    Row{"gif", "image/gif"},
    Row{"jpg", "image/jpeg"},
    Row{"jpeg", "image/jpeg"},
    Row{"webp", "image/webp"},
    Row{"ico", "image/x-icon"},
    Row{"woff", "font/woff"},
    Row{"woff2", "font/woff2"},
    Row{"ttf", "font/ttf"},
    Row{"otf", "font/otf"},
    Row{"txt", "text/plain; charset=utf-8"},
    Row{"wasm", "application/wasm"},
};

// SVG is in the page table only: it can carry script, and a local one falls back to opaque bytes
// here.
constexpr std::array local_types{
    Row{"mp4", "video/mp4"},        Row{"m4v", "video/mp4"},      Row{"mov", "video/quicktime"},
    Row{"mkv", "video/x-matroska"}, Row{"webm", "video/webm"},    Row{"avi", "video/x-msvideo"},
    Row{"mpg", "video/mpeg"},       Row{"mpeg", "video/mpeg"},    Row{"ts", "video/mp2t"},
    Row{"mts", "video/mp2t"},       Row{"m2ts", "video/mp2t"},    Row{"flv", "video/x-flv"},
    Row{"3gp", "video/3gpp"},       Row{"ogv", "video/ogg"},      Row{"gif", "image/gif"},
    Row{"png", "image/png"},        Row{"apng", "image/apng"},    Row{"jpg", "image/jpeg"},
    Row{"jpeg", "image/jpeg"},      Row{"webp", "image/webp"},    Row{"bmp", "image/bmp"},
    Row{"mp3", "audio/mpeg"},       Row{"m4a", "audio/mp4"},      Row{"ogg", "audio/ogg"},
    Row{"oga", "audio/ogg"},        Row{"opus", "audio/ogg"},     Row{"wav", "audio/wav"},
    Row{"flac", "audio/flac"},      Row{"wmv", "video/x-ms-wmv"}, Row{"asf", "video/x-ms-asf"},
};

// "/a.b/Clip.MP4" gives "mp4". The folder part is cut off first, so the dot in "/a.b/clip" does
// not count and the result is empty.
std::string extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A name whose only dot comes first, such as ".png", is a hidden file without an extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    // Only ASCII letters change, whatever the locale, so the keys compare the same everywhere.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return extension;
}

// The first matching row wins. An empty extension equals no key and so ends at the fallback.
template <std::size_t N>
std::string_view lookup(const std::array<Row, N>& table, std::string_view path) {
    const auto extension = extension_of(path);
    for (const auto& [key, type] : table)
        if (key == extension) return type;
    return "application/octet-stream";
}

}  // namespace

std::string_view page_mime_type(std::string_view path) {
    return lookup(page_types, path);
}
std::string_view local_file_mime_type(std::string_view path) {
    return lookup(local_types, path);
}

}  // namespace zafro::shell
