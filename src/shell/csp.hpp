#pragma once

#include <string>
#include <string_view>

namespace zafro::shell {

// The page's content-security policy; `local_file_origin` is where local files are served from
// (on Linux the loopback server, "http://127.0.0.1:PORT").
std::string content_security_policy(std::string_view local_file_origin);

}  // namespace zafro::shell
