#include "front/stream_handover.hpp"

#include "streams/pose_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

namespace pose_service {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

void StreamHandover::hand_over(tcp::socket socket, ConnectionTrace trace, UpgradeRequest request) {
    ServiceThreads& threads = streams_.threads;
    expect_thread(threads.front());
    if (threads.one_thread()) {
        start_session(std::move(socket), std::move(trace), std::move(request));
        return;
    }
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) {
        trace.set_end_reason("could not hand over: " + ec.message());
        return;  // the trace's end line; the socket closes with it
    }
    const auto native = socket.release(ec);
    if (ec) {
        trace.set_end_reason("could not hand over: " + ec.message());
        return;
    }
    // Shared, so that a handler the streams thread never runs (at exit) still closes the socket.
    auto moved = std::make_shared<tcp::socket>(threads.streams());
    moved->assign(protocol, native, ec);
    if (ec) {
        trace.set_end_reason("could not hand over: " + ec.message());
        boost::system::error_code ignored;
        tcp::socket{threads.front()}.assign(protocol, native, ignored);  // closed as it goes
        return;
    }
    net::post(threads.streams(), [this, moved, trace = std::move(trace), request = std::move(request)]() mutable {
        start_session(std::move(*moved), std::move(trace), std::move(request));
    });
}

void StreamHandover::start_session(tcp::socket socket, ConnectionTrace trace, UpgradeRequest request) {
    expect_thread(streams_.threads.streams());
    if (closed_) {
        trace.set_end_reason("service shutting down");
        return;
    }
    std::make_shared<PoseSession>(beast::tcp_stream{std::move(socket)}, std::move(trace), streams_)
        ->run(std::move(request));
}

}  // namespace pose_service
