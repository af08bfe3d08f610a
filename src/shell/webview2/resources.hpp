#pragma once
// What the web view is answered for our own origins: the embedded page and local files. No COM here
// beyond the stream over a stretch of a file, so the rules are plain to test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/webview2/com.hpp"

namespace zafro::shell::webview2 {

struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string headers;     // "Name: value" lines joined by CRLF, as the environment takes them
    std::string body;        // in memory (the page's files, error texts)
    ComPtr<IStream> stream;  // or streamed from disk (local files); agile
};

// One file of the embedded page for `path` ("/", "/index.html", "/assets/x.js"); `csp` goes on every answer.
Answer page_answer(std::string_view path, std::string_view default_page, const std::string& csp);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};
// The one range of a "Range: bytes=..." header for a file of `total` bytes; an open end is capped at
// `longest` bytes so no answer holds more than that. nullopt: not satisfiable (or not a single range).
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t total, std::uint64_t longest);

// The absolute path a local-file URL names: the rest of `uri` after `base`, percent-decoded (UTF-8), as
// UTF-16. Errors: the HTTP status to answer (404 not ours or not absolute).
std::optional<std::wstring> local_path_of(std::string_view uri, std::string_view base);

// Answers a GET of a local file, with `range` the request's Range header (empty when none): media types
// for images and media only, opaque bytes otherwise, never a document; read from disk as the web view
// consumes the stream.
Answer local_file_answer(const std::wstring& path, std::string_view range);

// An agile, read-only stream over `bytes` (the web view may read a body from any thread; SHCreateMemStream's
// streams are not agile).
ComPtr<IStream> bytes_stream(std::string bytes);

// How much of a file one open-ended range answer carries at most.
inline constexpr std::uint64_t longest_range = 8u << 20;

}  // namespace zafro::shell::webview2
