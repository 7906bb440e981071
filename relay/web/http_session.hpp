// One TCP connection up to a WebSocket upgrade: reads requests (keep-alive)
// and answers each from the fixed table of the page's files, or refuses it:
// 404 for another target, 405 for a method other than GET or HEAD, 414 for a
// target over 8 KiB, 431 for header fields over 16 KiB, 400 for what does
// not parse, 503 for a browser past the cap; a request not complete within
// 10 s closes the connection. An upgrade on /ws becomes a ViewerSession.
#pragma once

#include "web/server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace relay::web {

inline constexpr std::size_t max_target_bytes = 8 * 1024;
inline constexpr std::size_t max_field_bytes = 16 * 1024;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, ServerContext& context);
    ~HttpSession();

    void run();

private:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;
    using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

    void read_next();
    void on_header(boost::beast::error_code ec, std::size_t bytes);
    void on_parse_error(boost::beast::error_code ec);
    void route(Request request, std::size_t header_bytes, bool has_body);
    void answer_file(const ViewerFile& file, const Request& request);
    // Answers and ends the connection.
    void refuse(boost::beast::http::status status);
    void on_written(bool keep_alive, boost::beast::error_code ec, std::size_t bytes);
    // After a refusal, reads and drops what the client still sends for a
    // moment, so that closing does not reset the connection before the
    // answer has been read.
    void drain();
    void on_drained(boost::beast::error_code ec, std::size_t bytes);

    boost::beast::tcp_stream stream_;
    ServerContext& context_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    std::optional<Response> response_;
    std::array<char, 4096> discard_{};
};

}  // namespace relay::web
