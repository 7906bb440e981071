/*
 * Lets a test use an asynchronous Beast WebSocket as if its calls blocked. Apart from drop, the
 * calls that touch the network pass through run, which sets the deadline, starts one operation and
 * drives the private io_context until that operation has reported its result. open has to succeed
 * before messages can be exchanged. The read buffer is shared by all reads and emptied after each,
 * so no message runs into the next.
 */
#include "ws_test_client.hpp"

#include "wire/frame_codec.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <cstring>
#include <span>

namespace pose_service_test {

namespace net = boost::asio;

WsTestClient::WsTestClient(std::uint16_t port) : port_(port), ws_(io_) {
    // Beast calls this while a read is in progress, so after ping a test has to read before
    // pong_seen can turn true.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) pong_seen_ = true;
    });
}

template <class Start>
beast::error_code WsTestClient::run(std::chrono::milliseconds timeout, Start&& start) {
    std::optional<beast::error_code> result;
    tcp().expires_after(timeout);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // The previous run left the context stopped; without a restart, run would return at once and
    // the operation would look timed out.
    io_.restart();
    io_.run();  // returns once the operation (and its timer) is done
    return result.value_or(beast::error::timeout);
}

beast::error_code WsTestClient::open(std::string_view target, std::chrono::milliseconds timeout) {
    const net::ip::tcp::endpoint endpoint{net::ip::address_v4::loopback(), port_};
    // The deadline is set anew for the handshake, so open may take up to twice the timeout.
    if (const auto ec =
            run(timeout, [&](auto handler) { tcp().async_connect(endpoint, handler); })) {
        return ec;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    return run(timeout, [&](auto handler) {
        ws_.async_handshake(response_, host, std::string{target}, handler);
    });
}

Message WsTestClient::read(std::chrono::milliseconds timeout) {
    Message message;
    message.ec = run(timeout, [&](auto handler) { ws_.async_read(buffer_, handler); });
    if (!message.ec) {
        message.text = ws_.got_text();
        message.payload = beast::buffers_to_string(buffer_.data());
    }
    buffer_.consume(buffer_.size());
    return message;
}

beast::error_code WsTestClient::write_text(std::string_view text,
                                           std::chrono::milliseconds timeout) {
    ws_.text(true);
    return run(timeout, [&](auto handler) { ws_.async_write(net::buffer(text), handler); });
}

beast::error_code WsTestClient::ping(std::chrono::milliseconds timeout) {
    return run(timeout, [&](auto handler) { ws_.async_ping({}, handler); });
}

beast::error_code WsTestClient::close(std::chrono::milliseconds timeout) {
    return run(timeout,
               [&](auto handler) { ws_.async_close(websocket::close_code::normal, handler); });
}

void WsTestClient::drop() {
    beast::error_code ignored;
    tcp().socket().close(ignored);
}

// The size is checked before decoding because the fixed-size span trusts it.
std::optional<std::uint32_t> frame_sequence_of(const Message& message) {
    if (message.ec || message.text || message.payload.size() != wire::frame_size)
        return std::nullopt;
    QuatMsg msg{};
    wire::decode_frame(
        std::span<const std::byte, wire::frame_size>{
            reinterpret_cast<const std::byte*>(message.payload.data()), wire::frame_size},
        msg);
    return wire::frame_sequence(msg);
}

}  // namespace pose_service_test
