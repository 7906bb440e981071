/*
 * Runs one HTTP connection as a chain of asynchronous steps on the server's thread: read a header,
 * route it, write an answer, then read again or drain and close. Each pending operation holds a
 * shared pointer to the session, so the session lives as long as a step is outstanding and its
 * socket closes when the last handler returns without starting another. The parser and response
 * are members because the operations use them after the starting function has returned. An
 * accepted upgrade moves the stream into a ViewerSession and ends this chain.
 */
#include "web/http_session.hpp"

#include "web/server_thread_check.hpp"
#include "web/timeouts.hpp"
#include "web/viewer_session.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <string_view>

namespace relay::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// The request line around the target ("GET " ... " HTTP/1.1\r\n").
constexpr std::size_t request_line_extra = 64;

std::string_view reason_body(http::status status) {
    switch (status) {
        case http::status::bad_request: return "400 Bad Request\n";
        case http::status::forbidden: return "403 Forbidden: a page of another origin\n";
        case http::status::not_found: return "404 Not Found\n";
        case http::status::method_not_allowed: return "405 Method Not Allowed\n";
        case http::status::uri_too_long: return "414 URI Too Long\n";
        case http::status::request_header_fields_too_large: return "431 Request Header Fields Too Large\n";
        case http::status::service_unavailable: return "503 Service Unavailable: too many viewers\n";
        default: return "500 Internal Server Error\n";
    }
}

// A WebSocket from a page of another origin (any web site the user visits
// may try ws://127.0.0.1:PORT) is refused; clients other than browsers send
// no Origin.
bool same_origin(const http::request<http::empty_body>& request) {
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) return true;
    const auto host = request.find(http::field::host);
    if (host == request.end()) return false;
    std::string expected = "http://";
    expected.append(host->value().data(), host->value().size());
    return origin->value() == expected;
}

// Whether a Host field names this machine by its loopback address or as
// "localhost", with or without a port. A server on loopback answers no other
// name: a site whose name is made to resolve to 127.0.0.1 (DNS rebinding)
// would otherwise be the page's own origin, and read the poses.
bool names_loopback(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:8080" the bracket closes at 4, so the three characters from 1 are kept:
        // "::1".
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host == "localhost") return true;
    boost::system::error_code ec;
    // Any name other than "localhost" fails to parse as an address and is refused; no lookup is
    // made.
    const auto address = net::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket socket, ServerContext& context)
    : stream_(std::move(socket)), context_(context) {
    // Paired with the decrement in the destructor, so the count follows the object's lifetime,
    // whichever way the connection ends.
    ++context_.http_connections;
}

HttpSession::~HttpSession() { --context_.http_connections; }

void HttpSession::run() {
    expect_server_thread(context_.io);
    // The read takes shared_from_this(), so the session must already be owned by a shared_ptr when
    // run is called; the constructor could not start it.
    read_next();
}

void HttpSession::read_next() {
    // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    // The parser has one limit for the whole header, 8192 + 16384 + 64 = 24640 bytes; route then
    // checks the target and the fields separately.
    parser_->header_limit(static_cast<std::uint32_t>(max_target_bytes + max_field_bytes + request_line_extra));
    // Only the header is read: a body is refused by the method or by its presence, never read.
    parser_->body_limit(boost::none);
    stream_.expires_after(request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

void HttpSession::on_header(beast::error_code ec, std::size_t bytes) {
    expect_server_thread(context_.io);
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::error::eof) {
        // Idle, half-sent or gone: closed without an answer.
        return;
    }
    if (ec) {
        on_parse_error(ec);
        return;
    }
    // Must be read before release() moves the message out of the parser.
    const bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    route(parser_->release(), bytes, has_body);
}

void HttpSession::on_parse_error(beast::error_code ec) {
    if (ec == http::error::header_limit) {
        // Too long before the parser could tell which part: the request line decides.
        const auto* data = static_cast<const char*>(buffer_.data().data());
        // The bytes of the unfinished header are still in buffer_, so the request line can be
        // measured from them. With no line end yet, all that was received counts as the request
        // line, and more than 8192 + 64 = 8256 bytes gives 414.
        const std::string_view received(data, buffer_.size());
        const auto line_end = received.find("\r\n");
        const std::size_t line = line_end == std::string_view::npos ? received.size() : line_end;
        refuse(line > max_target_bytes + request_line_extra ? http::status::uri_too_long
                                                            : http::status::request_header_fields_too_large);
        return;
    }
    refuse(http::status::bad_request);
}

// The order of the checks decides the answer when several apply: sizes first, then method, body
// and path. A POST to an unknown path gets 405, not 404.
void HttpSession::route(Request request, std::size_t header_bytes, bool has_body) {
    const std::string_view target = request.target();
    if (target.size() > max_target_bytes) {
        refuse(http::status::uri_too_long);
        return;
    }
    const std::size_t request_line = request.method_string().size() + target.size() + 11;  // " ", " HTTP/1.1\r\n"
    if (header_bytes > request_line + max_field_bytes) {
        refuse(http::status::request_header_fields_too_large);
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        refuse(http::status::method_not_allowed);
        return;
    }
    if (has_body) {
        refuse(http::status::bad_request);
        return;
    }
    // The query plays no part in the lookup: "/main.js?v=2" finds "/main.js". Without a '?', find
    // gives npos and substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/ws") {
        if (!beast::websocket::is_upgrade(request)) {
            refuse(http::status::bad_request);
        } else if (!same_origin(request) ||
                   (context_.loopback_only && !names_loopback(request[http::field::host]))) {
            refuse(http::status::forbidden);
        } else if (context_.viewers.size() >= context_.max_viewers) {
            refuse(http::status::service_unavailable);
        } else {
            // The request's deadline is still set on the stream and would go with it into the
            // WebSocket, cutting it off, so it is cleared before the move.
            stream_.expires_never();
            // No operation is started on this session after the move, so it is released once the
            // current handler returns.
            std::make_shared<ViewerSession>(std::move(stream_), context_)->run(std::move(request));
        }
        return;
    }
    if (const ViewerFile* file = context_.files.find(path)) {
        answer_file(*file, request);
        return;
    }
    refuse(http::status::not_found);
}

void HttpSession::answer_file(const ViewerFile& file, const Request& request) {
    auto& response = response_.emplace(http::status::ok, request.version());
    response.set(http::field::server, "pose_relay");
    response.set(http::field::content_type, file.content_type);
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    // The body is a view, not a copy: the file's bytes in context_.files must outlive the write.
    response.body() = http::span_body<const char>::value_type(file.bytes.data(), file.bytes.size());
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        // Emptied only after prepare_payload has set Content-Length, so a HEAD answer carries the
        // length a GET would have.
        response.body() = {};
    }
    const bool keep_alive = response.keep_alive();
    stream_.expires_after(request_timeout);
    http::async_write(stream_, response,
                      beast::bind_front_handler(&HttpSession::on_written, shared_from_this(), keep_alive));
}

void HttpSession::refuse(http::status status) {
    // The version is fixed at 11, HTTP/1.1, because a request that failed to parse has none to
    // copy.
    auto& response = response_.emplace(status, 11);
    response.set(http::field::server, "pose_relay");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(false);
    // reason_body returns views of string literals, so the body stays valid through the
    // asynchronous write.
    const std::string_view body = reason_body(status);
    response.body() = http::span_body<const char>::value_type(body.data(), body.size());
    response.prepare_payload();
    stream_.expires_after(request_timeout);
    http::async_write(stream_, response,
                      beast::bind_front_handler(&HttpSession::on_written, shared_from_this(), false));
}

void HttpSession::on_written(bool keep_alive, beast::error_code ec, std::size_t) {
    expect_server_thread(context_.io);
    if (ec) return;
    if (keep_alive) {
        // The next read sets a fresh deadline, so request_timeout bounds each request and not the
        // whole connection.
        read_next();
        return;
    }
    beast::error_code ignored;
    // Only the sending side is closed: the client sees the end of the answer while its own bytes
    // can still be read.
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    // Set once, outside drain(), so the limit covers the whole drain. Renewing it for each read
    // would let a client that keeps sending hold the connection open.
    stream_.expires_after(drain_time);
    drain();
}

void HttpSession::drain() {
    stream_.async_read_some(net::buffer(discard_),
                            beast::bind_front_handler(&HttpSession::on_drained, shared_from_this()));
}

void HttpSession::on_drained(beast::error_code ec, std::size_t) {
    expect_server_thread(context_.io);
    if (!ec) drain();
    // Otherwise the last handler lets go of the session, which closes the socket.
}

}  // namespace relay::web
