// Where an upgrade request read on the front thread becomes a PoseSession on
// the streams thread: the socket moves to the streams io_context (where the
// system allows; otherwise both are one), so that accepting and answering
// new connections never waits behind frame writes.
#pragma once

#include "connection_trace.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace pose_service {

struct ServiceContext;

class StreamHandover {
public:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    StreamHandover(boost::asio::io_context& front, boost::asio::io_context& streams)
        : front_(front), streams_(streams) {}

    boost::asio::io_context& front() const noexcept { return front_; }
    boost::asio::io_context& streams() const noexcept { return streams_; }

    // From the front thread: a PoseSession on the streams thread takes the
    // connection over and answers the request.
    void hand_over(boost::asio::ip::tcp::socket socket, ConnectionTrace trace, Request request,
                   const ServiceContext& context);
    // On the streams thread, at shutdown: connections handed over from now on are closed.
    void close() noexcept { closed_ = true; }

private:
    void start_session(boost::asio::ip::tcp::socket socket, ConnectionTrace trace, Request request,
                       const ServiceContext& context);

    boost::asio::io_context& front_;
    boost::asio::io_context& streams_;
    bool closed_ = false;  // the streams thread's
};

}  // namespace pose_service
