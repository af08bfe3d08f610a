/*
 * Supplies the compiled-in settings, derives the page's origin and address from them, and checks
 * whether a URI belongs to that origin.
 */
#include "shell/config.hpp"

namespace zafro::shell {

ShellConfig builtin_config() {
    ShellConfig config;
    config.identity = {"ZAFRO GIF", ZAFRO_VERSION, "com.zafro.gif", "zafro-gif"};
    config.window = {.label = "main",
                     .title = "ZAFRO GIF",
                     .page = "index.html",
                     .width = 960,
                     .height = 720,
                     .min_width = 760,
                     .min_height = 600,
                     .resizable = true,
                     .centred = false};
    config.page_scheme = "zafro";
    config.page_host = "app";
    config.local_file_scope = "**";
    config.sidecar = "binaries/ffmpeg";
    return config;
}

std::string page_origin(const ShellConfig& config) {
    return config.page_scheme + "://" + config.page_host;
}

std::string page_url(const ShellConfig& config) {
    return page_origin(config) + "/" + config.window.page;
}

bool is_own_page(std::string_view uri, std::string_view origin) {
    return !origin.empty() && uri.size() > origin.size() && uri.starts_with(origin) &&
           uri[origin.size()] == '/';
}

}  // namespace zafro::shell
