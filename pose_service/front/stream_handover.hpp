// Where an upgrade request read on the front thread becomes a PoseSession on
// the streams thread: the socket moves to the streams io_context (where the
// system allows; otherwise both are one), so that accepting and answering
// new connections never waits behind frame writes.
#pragma once

#include "connection_trace.hpp"
#include "streams/streams_context.hpp"
#include "streams/upgrade_request.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace pose_service {

class StreamHandover {
public:
    explicit StreamHandover(const StreamsContext& streams) : streams_(streams) {}

    // From the front thread: a PoseSession on the streams thread takes the
    // connection over and answers the request.
    void hand_over(boost::asio::ip::tcp::socket socket, ConnectionTrace trace, UpgradeRequest request);
    // On the streams thread, at shutdown: connections handed over from now on are closed.
    void close() noexcept { closed_ = true; }

private:
    void start_session(boost::asio::ip::tcp::socket socket, ConnectionTrace trace, UpgradeRequest request);

    const StreamsContext& streams_;
    bool closed_ = false;  // the streams thread's
};

}  // namespace pose_service
