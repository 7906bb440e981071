// The transport of a link over a TCP socket past its opening handshake: on
// Linux the I/O thread's ReadySet (ready_set.hpp); elsewhere, when the set
// cannot take the socket, or with ZUMAVO_WS_SDK_READER=asio, Asio's own socket
// operations.
#pragma once

#include "io/link_transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace zumavo_sdk {

// On io's I/O thread; socket is open.
std::unique_ptr<LinkTransport> socket_transport(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket);

}  // namespace zumavo_sdk
