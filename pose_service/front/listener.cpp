#include "front/listener.hpp"

#include "connection_trace.hpp"
#include "front/handshake_session.hpp"
#include "timeouts.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace pose_service {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

tcp::endpoint resolve_listen_endpoint(net::io_context& io, const ServiceOptions& options) {
    tcp::resolver resolver{io};
    const auto results = resolver.resolve(options.host, std::to_string(options.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service);
    return results.begin()->endpoint();  // resolve throws rather than return nothing
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // Appended piece by piece: GCC 12 at -O3 misreads "[" + text as an overlapping copy (-Wrestrict).
    std::string text;
    if (address.is_v6()) text += '[';
    text += address.to_string();
    if (address.is_v6()) text += ']';
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

Listener::Listener(const FrontContext& context)
    : context_(context), acceptor_(context.threads.front()), retry_timer_(context.threads.front()) {
    const tcp::endpoint endpoint = resolve_listen_endpoint(context.threads.front(), context.options);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
}

void Listener::start() { accept_next(); }

void Listener::stop() {
    stopped_ = true;
    retry_timer_.cancel();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void Listener::accept_next() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        on_accept(ec, std::move(socket));
    });
}

void Listener::on_accept(boost::beast::error_code ec, tcp::socket socket) {
    expect_thread(context_.threads.front());
    if (stopped_) return;
    if (ec) {
        std::cerr << "pose_service: accept failed: " << ec.message() << std::endl;
        retry_timer_.expires_after(accept_retry_delay);
        retry_timer_.async_wait([this](boost::system::error_code wait_ec) { on_retry(wait_ec); });
        return;
    }
    boost::system::error_code endpoint_ec;
    const tcp::endpoint peer = socket.remote_endpoint(endpoint_ec);
    const std::string peer_text = endpoint_ec ? std::string{"unknown peer"} : endpoint_text(peer);
    // Frames are small and time-critical: send each at once.
    socket.set_option(tcp::no_delay(true), endpoint_ec);
    std::make_shared<HandshakeSession>(std::move(socket), ConnectionTrace{next_id_++, peer_text},
                                       context_)
        ->run();
    accept_next();
}

void Listener::on_retry(boost::beast::error_code ec) {
    expect_thread(context_.threads.front());
    if (!ec && !stopped_) accept_next();
}

}  // namespace pose_service
