#pragma once
// Local files for the page: a loopback HTTP server (WebKitGTK cannot play a <video> from a custom scheme).
// URL of a path: base() + encodeURIComponent(path). Runs on the GTK main context; files are memory-mapped so
// serving never reads a file on that thread. Only the files served_files() allows are served, to GET and
// HEAD requests without a body.

#include <libsoup/soup.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

namespace zafro::shell::gtk {

struct FileServerLimits {
    unsigned idle_seconds = 30;     // a connection that neither reads nor writes for this long is closed
    unsigned header_seconds = 5;    // a new connection whose first request has not come by then is closed
    unsigned max_connections = 32;  // of each kind: those yet to show the token (one more closes the oldest
                                    // of them) and those that did (one more is closed when accepted)
};

class FileServer {
  public:
    // Binds 127.0.0.1 on a free port with a fresh random token, on the thread-default main context.
    // Errors: the socket's error text.
    static std::expected<std::unique_ptr<FileServer>, std::string> start(FileServerLimits limits = {});
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    const std::string& origin() const { return origin_; }  // "http://127.0.0.1:PORT"
    const std::string& base() const { return base_; }      // origin + "/TOKEN/"

  private:
    FileServer() = default;
    struct Connection {
        std::uint64_t order = 0;      // accepted before those with a higher one
        bool proven = false;          // a request with the token came on it
        GSource* deadline = nullptr;  // until its first request, while not proven
    };
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
    static void on_connection_gone(gpointer self, GObject* connection);
    static gboolean on_deadline(gpointer connection);
    void end_connection(GObject* connection);
    void prove(SoupServerMessage* message);
    static void check(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
    void serve(SoupServerMessage* message);

    FileServerLimits limits_;
    SoupServer* server_ = nullptr;
    GSocketService* service_ = nullptr;
    std::map<GObject*, Connection> connections_;  // accepted and not yet finalised
    std::uint64_t accepted_ = 0;
    std::string token_;
    std::string origin_;
    std::string base_;
};

// Exposed for tests: the absolute path named by a decoded request path "/TOKEN/<path>", or the HTTP status
// refusing it (403 wrong token, 404 not an absolute path).
std::expected<std::string, unsigned> path_of_request(std::string_view request_path, std::string_view token);

}  // namespace zafro::shell::gtk
