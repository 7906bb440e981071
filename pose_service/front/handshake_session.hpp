// A new TCP connection up to the WebSocket upgrade: reads the HTTP request,
// then answers 404 for a target other than /pose?app=...&uid=..., 403 under
// --reject-handshake, 400 for a request that is no upgrade, stays silent
// under --stall-handshake, and otherwise hands the socket over to a
// PoseSession on the streams thread. Lives on the front thread.
#pragma once

#include "connection_registry.hpp"
#include "connection_trace.hpp"
#include "front/front_context.hpp"
#include "streams/upgrade_request.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <memory>
#include <optional>

namespace pose_service {

class HandshakeSession : public Connection, public std::enable_shared_from_this<HandshakeSession> {
public:
    HandshakeSession(boost::asio::ip::tcp::socket socket, ConnectionTrace trace,
                     const FrontContext& context);
    ~HandshakeSession() override;

    void run();
    void shut_down() override;
    void abort() override;

private:
    void on_request(boost::beast::error_code ec, std::size_t bytes);
    void answer(boost::beast::http::status status, std::string_view reason);
    void on_answered(boost::beast::error_code ec, std::size_t bytes);
    void stall();
    void on_stalled_read(boost::beast::error_code ec, std::size_t bytes);

    boost::beast::tcp_stream stream_;
    ConnectionTrace trace_;
    const FrontContext& context_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> response_;
    std::array<char, 1024> discard_{};
};

}  // namespace pose_service
