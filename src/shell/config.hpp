#pragma once
// The built-in configuration: everything the shell needs is compiled in, nothing is read at run time.

#include <string>
#include <string_view>

namespace zafro::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // path inside the embedded front end
    int width = 0;     // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool centred = false;  // false: the system places the window
};

struct ShellConfig {
    Identity identity;
    WindowConfig window;
    // The page's own origin is page_scheme "://" page_host; an empty host would give an opaque origin.
    std::string page_scheme;
    std::string page_host;
    std::string local_file_scope;  // "**": every path
    std::string sidecar;           // the one external executable, "binaries/ffmpeg"
    // Only the test build that WebKitWebDriver drives sets it; the product has no way to.
    bool automation = false;
};

ShellConfig builtin_config();

// "zafro://app"
std::string page_origin(const ShellConfig& config);
// "zafro://app/index.html"
std::string page_url(const ShellConfig& config);
// True when `uri` is a document of our own origin (and not, say, "zafro://app.example/").
bool is_own_page(std::string_view uri, std::string_view origin);

}  // namespace zafro::shell
