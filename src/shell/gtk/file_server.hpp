#pragma once
// Local files for the page: a loopback HTTP server (WebKitGTK cannot play a <video> from a custom scheme).
// URL of a path: base() + encodeURIComponent(path). Runs on the GTK main context; files are memory-mapped so
// serving never reads a file on that thread.

#include <libsoup/soup.h>

#include <expected>
#include <memory>
#include <string>

namespace zafro::shell::gtk {

class FileServer {
  public:
    // Binds 127.0.0.1 on a free port with a fresh random token. Errors: the socket's error text.
    static std::expected<std::unique_ptr<FileServer>, std::string> start();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    const std::string& origin() const { return origin_; }  // "http://127.0.0.1:PORT"
    const std::string& base() const { return base_; }      // origin + "/TOKEN/"

  private:
    FileServer() = default;
    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
    void serve(SoupServerMessage* message);

    SoupServer* server_ = nullptr;
    std::string token_;
    std::string origin_;
    std::string base_;
};

// Exposed for tests: the absolute path named by a decoded request path "/TOKEN/<path>", or the HTTP status
// refusing it (403 wrong token, 404 not an absolute path).
std::expected<std::string, unsigned> path_of_request(std::string_view request_path, std::string_view token);

}  // namespace zafro::shell::gtk
