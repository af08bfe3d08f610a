#pragma once
// Media types by file extension. A module served as text/plain never runs, and a local file must never be
// taken for a document, so each use has its own table.

#include <string_view>

namespace zafro::shell {

// For the embedded page's files: documents, scripts, styles, images, fonts.
std::string_view page_mime_type(std::string_view path);
// For local files given to the page: images and media only; everything else is opaque bytes.
std::string_view local_file_mime_type(std::string_view path);

}  // namespace zafro::shell
