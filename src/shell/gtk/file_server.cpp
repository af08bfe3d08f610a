#include "shell/gtk/file_server.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "shell/mime.hpp"

namespace zafro::shell::gtk {
namespace {

std::expected<std::string, std::string> random_token() {
    std::array<unsigned char, 16> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return std::unexpected(std::string("no random bytes for the file server's token"));
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

void refuse(SoupServerMessage* message, unsigned status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, "", 0);
}

}  // namespace

std::expected<std::string, unsigned> path_of_request(std::string_view request_path, std::string_view token) {
    if (request_path.size() < token.size() + 2 || request_path[0] != '/') return std::unexpected(403u);
    const auto given = request_path.substr(1, token.size());
    unsigned difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) difference |= unsigned(given[i] ^ token[i]);
    if (difference != 0 || request_path[token.size() + 1] != '/') return std::unexpected(403u);
    const std::string path(request_path.substr(token.size() + 2));
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::unexpected(404u);
    return path;
}

std::expected<std::unique_ptr<FileServer>, std::string> FileServer::start() {
    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    std::unique_ptr<FileServer> self(new FileServer());
    self->token_ = std::move(*token);
    self->server_ = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(self->server_, nullptr, &FileServer::serve, self.get(), nullptr);

    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    const gboolean listening = soup_server_listen(self->server_, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        std::string text = error ? error->message : "cannot listen on 127.0.0.1";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    GSList* uris = soup_server_get_uris(self->server_);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) return std::unexpected(std::string("the file server has no port"));
    self->origin_ = "http://127.0.0.1:" + std::to_string(port);
    self->base_ = self->origin_ + "/" + self->token_ + "/";
    return self;
}

FileServer::~FileServer() {
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

void FileServer::serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
    static_cast<FileServer*>(self)->serve(message);
}

void FileServer::serve(SoupServerMessage* message) {
    const std::string_view method = soup_server_message_get_method(message);
    if (method != "GET" && method != "HEAD") return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);

    // SoupServer hands the path already decoded (one encoded segment on the wire, "%2F" included).
    const char* decoded = g_uri_get_path(soup_server_message_get_uri(message));
    auto path = path_of_request(decoded ? decoded : "", token_);
    if (!path) return refuse(message, path.error());

    struct stat info {};
    if (stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(message, SOUP_STATUS_NOT_FOUND);
    GMappedFile* mapped = g_mapped_file_new(path->c_str(), FALSE, nullptr);
    if (mapped == nullptr) return refuse(message, SOUP_STATUS_FORBIDDEN);
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    const goffset total = static_cast<goffset>(g_bytes_get_size(bytes));

    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Served as media or opaque bytes only, never as a document the web view would render.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    const std::string type(local_file_mime_type(*path));
    soup_message_headers_set_content_type(headers, type.c_str(), nullptr);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    SoupRange* ranges = nullptr;
    int count = 0;
    GBytes* body = nullptr;
    if (soup_message_headers_get_one(request, "Range") != nullptr) {
        const bool parsed = soup_message_headers_get_ranges(request, total, &ranges, &count) && count > 0;
        goffset first = parsed ? ranges[0].start : 0;
        goffset last = parsed ? std::min<goffset>(ranges[0].end, total - 1) : -1;
        if (parsed) soup_message_headers_free_ranges(request, ranges);
        if (!parsed || first < 0 || first > last) {
            const std::string unsatisfied = "bytes */" + std::to_string(total);
            soup_message_headers_replace(headers, "Content-Range", unsatisfied.c_str());
            g_bytes_unref(bytes);
            return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
        }
        // A media element asks for one range at a time; further ranges are not answered.
        body = g_bytes_new_from_bytes(bytes, static_cast<gsize>(first), static_cast<gsize>(last - first + 1));
        soup_message_headers_set_content_range(headers, first, last, total);
        soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    } else {
        body = g_bytes_ref(bytes);
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    }
    g_bytes_unref(bytes);
    SoupMessageBody* response = soup_server_message_get_response_body(message);
    if (method == "GET") {
        soup_message_body_append_bytes(response, body);
    } else {
        soup_message_headers_set_content_length(headers, static_cast<goffset>(g_bytes_get_size(body)));
    }
    g_bytes_unref(body);
}

}  // namespace zafro::shell::gtk
