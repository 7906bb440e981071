#include "front/handshake_session.hpp"

#include "timeouts.hpp"

#include "wire/protocol.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace pose_service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
constexpr std::size_t request_header_limit = 8 * 1024;
}  // namespace

HandshakeSession::HandshakeSession(net::ip::tcp::socket socket, ConnectionTrace trace,
                                   const FrontContext& context)
    : stream_(std::move(socket)), trace_(std::move(trace)), context_(context) {}

HandshakeSession::~HandshakeSession() { context_.handshakes.remove(this); }

void HandshakeSession::run() {
    context_.handshakes.add(shared_from_this());
    parser_.emplace();
    parser_->header_limit(request_header_limit);
    parser_->body_limit(0);
    stream_.expires_after(upgrade_request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HandshakeSession::on_request, shared_from_this()));
}

void HandshakeSession::shut_down() { abort(); }

void HandshakeSession::abort() {
    trace_.set_end_reason("service shutting down");
    beast::error_code ignored;
    stream_.socket().close(ignored);
}

void HandshakeSession::on_request(beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.front());
    if (ec) {
        trace_.opened_without_request();
        trace_.set_end_reason("no request: " + ec.message());
        return;
    }
    UpgradeRequest request = parser_->release();
    const auto pose_request = wire::parse_request_target(request.target());
    if (!pose_request) {
        trace_.opened_other_request(request.target());
        answer(http::status::not_found, "answered 404 Not Found");
        return;
    }
    trace_.opened_pose_request(pose_request->app_name, pose_request->uid);
    if (context_.options.reject_handshake) {
        answer(http::status::forbidden, "answered 403 Forbidden");
    } else if (context_.options.stall_handshake) {
        stall();
    } else if (!beast::websocket::is_upgrade(request)) {
        answer(http::status::bad_request, "answered 400 Bad Request: not a WebSocket upgrade");
    } else {
        stream_.expires_never();
        context_.handover.hand_over(stream_.release_socket(), std::move(trace_), std::move(request));
    }
}

void HandshakeSession::answer(http::status status, std::string_view reason) {
    trace_.set_end_reason(reason);
    auto& response = response_.emplace(status, 11);
    response.set(http::field::server, "pose_service");
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = std::string{http::obsolete_reason(status)} + "\n";
    response.prepare_payload();
    stream_.expires_after(upgrade_request_timeout);
    http::async_write(
        stream_, response,
        beast::bind_front_handler(&HandshakeSession::on_answered, shared_from_this()));
}

void HandshakeSession::on_answered(beast::error_code, std::size_t) {
    expect_thread(context_.threads.front());
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
}

void HandshakeSession::stall() {
    // Read and drop whatever comes, only to notice when the peer leaves.
    stream_.expires_never();
    stream_.async_read_some(
        net::buffer(discard_),
        beast::bind_front_handler(&HandshakeSession::on_stalled_read, shared_from_this()));
}

void HandshakeSession::on_stalled_read(beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.front());
    if (!ec) {
        stall();
        return;
    }
    trace_.set_end_reason("handshake stalled; client left");
}

}  // namespace pose_service
