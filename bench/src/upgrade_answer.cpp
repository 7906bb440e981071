/*
 * Wraps a duplicate of the descriptor in a Beast stream and runs one asynchronous accept on a
 * private io_context, turning the outcome into a string.
 */
#include "upgrade_answer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <unistd.h>

#include <chrono>

namespace bench {

std::string answer_upgrade(int fd) {
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.assign(net::ip::tcp::v4(), ::dup(fd), ec);
    if (ec) return "assign: " + ec.message();
    boost::beast::websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
    bool done = false;
    ws.async_accept([&](const boost::system::error_code& result) {
        ec = result;
        done = true;
    });
    // Returns before the limit once the accept has finished, as no work is left.
    io.run_for(std::chrono::seconds(5));
    if (!done) return "handshake timed out";
    return ec ? "handshake: " + ec.message() : "";
}

}  // namespace bench
