/*
 * Builds the page's policy text, admitting the given local-file origin for images and media, but
 * no frames.
 */
#include "shell/csp.hpp"

namespace zafro::shell {

std::string content_security_policy(std::string_view local_file_origin) {
    const std::string files(local_file_origin);
    return "default-src 'self'; img-src 'self' " + files + " blob: data:; media-src 'self' " + files +
           "; style-src 'self' 'unsafe-inline'; frame-src 'none'";
}

}  // namespace zafro::shell
