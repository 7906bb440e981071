// The opening of a link over TCP: name lookup, connect and the WebSocket
// opening handshake, all three within one deadline.
#pragma once

#include "log/diagnostic_log.hpp"
#include "io/endpoint.hpp"
#include "opening/opening.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>

namespace zumavo_sdk {

// Starts the attempt; done gets ZUMAVO_WS_SDK_OK with the connected socket,
// or E_RESOLVE, E_CONNECT, E_HANDSHAKE (open_status.hpp), or E_TIMEOUT at the
// deadline. log outlives the attempt's use of io.
std::shared_ptr<Opening> open_tcp_link(boost::asio::io_context& io, const Endpoint& endpoint,
                                       const DiagnosticLog& log, std::chrono::milliseconds deadline,
                                       OpeningDone done);

}  // namespace zumavo_sdk
