#include "shell/gtk/file_server.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/paths.hpp"
#include "shell/byte_ranges.hpp"
#include "shell/mime.hpp"
#include "shell/served_files.hpp"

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
    soup_message_headers_remove(soup_server_message_get_response_headers(message), "Server");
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

std::expected<std::unique_ptr<FileServer>, std::string> FileServer::start(FileServerLimits limits) {
    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    std::unique_ptr<FileServer> self(new FileServer());
    self->limits_ = limits;
    self->token_ = std::move(*token);
    // No Server header: nothing tells another local user which libsoup answers.
    self->server_ = soup_server_new("server-header", nullptr, nullptr);
    // Method and path are checked once the head is read: a refused request's body is never read.
    soup_server_add_early_handler(self->server_, nullptr, &FileServer::check, self.get(), nullptr);
    soup_server_add_handler(self->server_, nullptr, &FileServer::serve, self.get(), nullptr);

    // Our own listener, so each connection gets a timeout and their number a bound before libsoup has it.
    self->service_ = g_socket_service_new();
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    const gboolean listening =
        g_socket_listener_add_address(G_SOCKET_LISTENER(self->service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        std::string text = error ? error->message : "cannot listen on 127.0.0.1";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    if (port <= 0) return std::unexpected(std::string("the file server has no port"));
    g_signal_connect(self->service_, "incoming", G_CALLBACK(&FileServer::on_incoming), self.get());
    g_socket_service_start(self->service_);
    self->origin_ = "http://127.0.0.1:" + std::to_string(port);
    self->base_ = self->origin_ + "/" + self->token_ + "/";
    return self;
}

FileServer::~FileServer() {
    if (service_) {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_signal_handlers_disconnect_by_data(service_, this);
        g_object_unref(service_);
    }
    for (auto& [connection, state] : connections_) {
        g_object_weak_unref(connection, &FileServer::on_connection_gone, this);
        if (state.deadline) {
            g_source_destroy(state.deadline);
            g_source_unref(state.deadline);
        }
    }
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

namespace {

struct DeadlineData {
    FileServer* server;
    GObject* connection;
};

}  // namespace

gboolean FileServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<FileServer*>(data);
    std::size_t proven = 0;
    GObject* oldest = nullptr;
    std::uint64_t oldest_order = UINT64_MAX;
    for (const auto& [other, state] : self->connections_) {
        if (state.proven) {
            ++proven;
        } else if (state.order < oldest_order) {
            oldest = other;
            oldest_order = state.order;
        }
    }
    const std::size_t unproven = self->connections_.size() - proven;
    if (proven >= self->limits_.max_connections) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    // Connections that never showed the token (another local user's, say) make room for a new one rather
    // than keep the page out.
    if (unproven >= self->limits_.max_connections && oldest) self->end_connection(oldest);
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Every wait on the socket ends after this long; libsoup then drops the connection.
    g_socket_set_timeout(socket, self->limits_.idle_seconds);
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    // Noted before libsoup has it: it may read and handle a waiting request at once.
    Connection state;
    state.order = self->accepted_++;
    state.deadline = g_timeout_source_new_seconds(self->limits_.header_seconds);
    g_source_set_callback(state.deadline, &FileServer::on_deadline,
                          new DeadlineData{self, G_OBJECT(connection)},
                          [](gpointer d) { delete static_cast<DeadlineData*>(d); });
    g_source_attach(state.deadline, g_main_context_get_thread_default());
    self->connections_[G_OBJECT(connection)] = state;
    g_object_weak_ref(G_OBJECT(connection), &FileServer::on_connection_gone, self);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(self->server_, G_IO_STREAM(connection), local, remote, &error))
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_clear_error(&error);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    return TRUE;
}

gboolean FileServer::on_deadline(gpointer data) {
    auto* deadline = static_cast<DeadlineData*>(data);
    auto& connections = deadline->server->connections_;
    const auto found = connections.find(deadline->connection);
    if (found != connections.end() && !found->second.proven) {
        // This source ends with this call; it is no longer ours to destroy.
        g_source_unref(found->second.deadline);
        found->second.deadline = nullptr;
        deadline->server->end_connection(deadline->connection);
    }
    return G_SOURCE_REMOVE;
}

// Shut down under libsoup, which then sees the end and lets the connection go.
void FileServer::end_connection(GObject* connection) {
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection));
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

void FileServer::on_connection_gone(gpointer data, GObject* connection) {
    auto& connections = static_cast<FileServer*>(data)->connections_;
    const auto found = connections.find(connection);
    if (found == connections.end()) return;
    if (found->second.deadline) {
        g_source_destroy(found->second.deadline);
        g_source_unref(found->second.deadline);
    }
    connections.erase(found);
}

// The connection a request with the token came on is the page's: no deadline, its own count.
void FileServer::prove(SoupServerMessage* message) {
    // Told apart by the client's port: every connection is from 127.0.0.1.
    const auto port_of = [](GSocketAddress* address) {
        return address && G_IS_INET_SOCKET_ADDRESS(address)
                   ? int(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)))
                   : -1;
    };
    const int port = port_of(soup_server_message_get_remote_address(message));
    if (port < 0) return;
    for (auto& [connection, state] : connections_) {
        GSocketAddress* remote =
            g_socket_connection_get_remote_address(G_SOCKET_CONNECTION(connection), nullptr);
        const bool same = port_of(remote) == port;
        if (remote) g_object_unref(remote);
        if (!same) continue;
        state.proven = true;
        if (state.deadline) {
            g_source_destroy(state.deadline);
            g_source_unref(state.deadline);
            state.deadline = nullptr;
        }
        return;
    }
}

namespace {

// What a refused request's body may still bring in after the answer, read and dropped so that closing does
// not reset the connection before the client has read the answer; beyond that, or after a pause, it is
// closed.
constexpr gssize drained_at_most = 1 << 20;
constexpr guint drain_seconds = 2;

struct Drain {
    GSocketConnection* connection;
    gssize left = drained_at_most;
};

gboolean drain_some(GSocket* socket, GIOCondition, gpointer data) {
    auto& drain = *static_cast<Drain*>(data);
    char buffer[16384];
    GError* error = nullptr;
    const gssize got = g_socket_receive_with_blocking(socket, buffer, sizeof buffer, FALSE, nullptr, &error);
    const bool again = got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    if (again) return G_SOURCE_CONTINUE;
    if (got > 0 && (drain.left -= got) > 0) return G_SOURCE_CONTINUE;
    return G_SOURCE_REMOVE;  // the end, a timeout, an error or enough: the source's destroy closes
}

void close_drained(gpointer data) {
    auto* drain = static_cast<Drain*>(data);
    g_io_stream_close(G_IO_STREAM(drain->connection), nullptr, nullptr);
    g_object_unref(drain->connection);
    delete drain;
}

// Answers `status` on a connection taken from libsoup before the body was read, then ends it.
void answer_and_close(GIOStream* stream, unsigned status, const char* extra_header) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n" + extra_header + "\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    if (!G_IS_SOCKET_CONNECTION(stream)) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        return;
    }
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    g_socket_set_timeout(socket, drain_seconds);
    auto* drain = new Drain{G_SOCKET_CONNECTION(stream)};
    GSource* source = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(source, G_SOURCE_FUNC(drain_some), drain, close_drained);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

}  // namespace

void FileServer::check(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<FileServer*>(data);
    const std::string_view method = soup_server_message_get_method(message);
    unsigned refused = 0;
    const char* extra_header = "";
    if (method != "GET" && method != "HEAD") {
        refused = SOUP_STATUS_METHOD_NOT_ALLOWED;
        extra_header = "Allow: GET, HEAD\r\n";
    } else {
        // SoupServer hands the path already decoded (one encoded segment on the wire, "%2F" included).
        const char* decoded = g_uri_get_path(soup_server_message_get_uri(message));
        auto path = path_of_request(decoded ? decoded : "", self->token_);
        SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
        const SoupEncoding encoding = soup_message_headers_get_encoding(request);
        if (!path) {
            refused = path.error();
        } else if (encoding == SOUP_ENCODING_CHUNKED ||
                   soup_message_headers_get_one(request, "Transfer-Encoding")) {
            refused = SOUP_STATUS_BAD_REQUEST;
        } else if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                   soup_message_headers_get_content_length(request) > 0) {
            refused = SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
        } else {
            self->prove(message);
            if (!served_files().allows(*path)) refused = SOUP_STATUS_FORBIDDEN;
        }
    }
    if (refused == 0) return;
    // libsoup would read the whole body before answering; the connection is taken from it instead.
    answer_and_close(soup_server_message_steal_connection(message), refused, extra_header);
}

void FileServer::serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
    static_cast<FileServer*>(self)->serve(message);
}

void FileServer::serve(SoupServerMessage* message) {
    const std::string_view method = soup_server_message_get_method(message);
    const char* decoded = g_uri_get_path(soup_server_message_get_uri(message));
    auto path = path_of_request(decoded ? decoded : "", token_);
    if ((method != "GET" && method != "HEAD") || !path || !served_files().allows(*path))
        return refuse(message, SOUP_STATUS_FORBIDDEN);

    // The URL holds the path's text form; the file is opened by its own bytes.
    const std::string file = platform::path_from_text(*path).native();
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(message, SOUP_STATUS_NOT_FOUND);

    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_remove(headers, "Server");
    // Served as media or opaque bytes only, never as a document the web view would render.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    const std::string type(local_file_mime_type(*path));

    GBytes* bytes = nullptr;
    if (info.st_size == 0) {
        // An empty file cannot be mapped; its answer is an empty 200.
        bytes = g_bytes_new_static("", 0);
    } else {
        GMappedFile* mapped = g_mapped_file_new(file.c_str(), FALSE, nullptr);
        if (mapped == nullptr) return refuse(message, SOUP_STATUS_FORBIDDEN);
        bytes = g_mapped_file_get_bytes(mapped);
        g_mapped_file_unref(mapped);
    }
    const auto total = static_cast<std::uint64_t>(g_bytes_get_size(bytes));
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    const auto range = answer_range(soup_message_headers_get_one(request, "Range"), total);
    // Every range is answered here: libsoup's own answer to a 200 for a Range request (which it makes when
    // we send the whole file for too many parts) announces a wrong length.
    soup_message_headers_remove(request, "Range");

    std::vector<GBytes*> parts;  // the body, in order, each owned here
    switch (range.kind) {
        case RangeAnswer::Kind::whole:
            soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
            parts.push_back(g_bytes_ref(bytes));
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            break;
        case RangeAnswer::Kind::unsatisfiable: {
            const std::string unsatisfied = "bytes */" + std::to_string(total);
            soup_message_headers_replace(headers, "Content-Range", unsatisfied.c_str());
            g_bytes_unref(bytes);
            return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
        }
        case RangeAnswer::Kind::partial:
            if (range.ranges.size() == 1) {
                const auto& only = range.ranges.front();
                soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
                soup_message_headers_set_content_range(headers, goffset(only.first), goffset(only.last),
                                                       goffset(total));
                parts.push_back(g_bytes_new_from_bytes(bytes, only.first, only.last - only.first + 1));
            } else {
                // One part per range, each with its own type and position, around the file's own bytes.
                const std::string boundary = "zafro-" + token_.substr(0, 16);
                const std::string content_type = "multipart/byteranges; boundary=" + boundary;
                soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
                const auto text = [](const std::string& value) {
                    return g_bytes_new(value.data(), value.size());
                };
                for (std::size_t i = 0; i < range.ranges.size(); ++i) {
                    const auto& part = range.ranges[i];
                    parts.push_back(text((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
                                         "\r\nContent-Range: bytes " + std::to_string(part.first) + "-" +
                                         std::to_string(part.last) + "/" + std::to_string(total) +
                                         "\r\n\r\n"));
                    parts.push_back(g_bytes_new_from_bytes(bytes, part.first, part.last - part.first + 1));
                }
                parts.push_back(text("\r\n--" + boundary + "--\r\n"));
            }
            soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
            break;
    }
    g_bytes_unref(bytes);

    goffset length = 0;
    for (GBytes* part : parts) length += goffset(g_bytes_get_size(part));
    SoupMessageBody* response = soup_server_message_get_response_body(message);
    for (GBytes* part : parts) {
        // libsoup takes no empty chunk; an empty body is simply none.
        if (method == "GET" && g_bytes_get_size(part) > 0) soup_message_body_append_bytes(response, part);
        g_bytes_unref(part);
    }
    soup_message_headers_set_content_length(headers, length);
}

}  // namespace zafro::shell::gtk
