// A small WebSocket client for driving pose_service from tests. Every call
// runs one asynchronous operation to its end under a deadline (the TCP
// stream's own timeout), so no call can hang a test.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pose_service_test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

struct Message {
    beast::error_code ec;  // set when no message came (closed, dropped, timed out)
    bool text = false;
    std::string payload;
};

class WsTestClient {
public:
    explicit WsTestClient(std::uint16_t port);

    // TCP connect and WebSocket handshake.
    beast::error_code open(std::string_view target = "/pose?app=test&uid=1",
                           std::chrono::milliseconds timeout = 5s);
    // The server's answer to the upgrade request (also when it declined).
    const websocket::response_type& handshake_response() const { return response_; }

    Message read(std::chrono::milliseconds timeout = 5s);
    beast::error_code write_text(std::string_view text, std::chrono::milliseconds timeout = 5s);
    beast::error_code ping(std::chrono::milliseconds timeout = 5s);
    beast::error_code close(std::chrono::milliseconds timeout = 5s);
    // Closes the TCP connection at once, without a close frame.
    void drop();

    bool pong_seen() const { return pong_seen_; }
    websocket::close_reason close_reason() const { return ws_.reason(); }
    void read_message_max(std::size_t bytes) { ws_.read_message_max(bytes); }
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws_); }

private:
    template <class Start>
    beast::error_code run(std::chrono::milliseconds timeout, Start&& start);

    std::uint16_t port_;
    boost::asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    bool pong_seen_ = false;
};

// The 408-byte frames of a received message, or nullopt for anything else.
std::optional<std::uint32_t> frame_sequence_of(const Message& message);

}  // namespace pose_service_test
