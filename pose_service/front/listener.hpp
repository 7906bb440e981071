// Accepts TCP connections and starts a HandshakeSession for each, numbering
// them 1, 2, 3 ... in the order they arrive.
#pragma once

#include "front/front_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <cstdint>

namespace pose_service {

class Listener {
public:
    // Binds and listens at once; throws boost::system::system_error when the
    // address cannot be resolved or bound.
    explicit Listener(const FrontContext& context);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    void start();
    void stop();

private:
    void accept_next();
    void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
    void on_retry(boost::beast::error_code ec);

    const FrontContext& context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    std::uint64_t next_id_ = 1;
    bool stopped_ = false;
};

// "IP:PORT", with brackets around an IPv6 address.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace pose_service
