// The service's two threads, each running one io_context of its own:
//
// - the front thread accepts connections, reads their upgrade requests and
//   answers the refusals (front/);
// - the streams thread answers the accepted upgrades and runs the WebSocket
//   sessions and the frame clock (streams/), so that a new client is
//   answered while frames go out.
//
// Windows cannot move a socket to another io_context: there one thread is
// both. Each object lives on one of the two; every handler checks with
// expect_thread that it runs there, since one run on the other thread would
// race with its own: a fault stopped where it happens.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace pose_service {

inline void expect_thread(boost::asio::io_context& io) noexcept {
    if (!io.get_executor().running_in_this_thread()) {
        std::fputs("pose_service: a handler ran on another thread than its own\n", stderr);
        std::abort();
    }
}

class ServiceThreads {
public:
    ServiceThreads();
    ServiceThreads(const ServiceThreads&) = delete;
    ServiceThreads& operator=(const ServiceThreads&) = delete;

    boost::asio::io_context& front() noexcept { return own_front_ ? *own_front_ : streams_; }
    boost::asio::io_context& streams() noexcept { return streams_; }
    // Whether front() and streams() are one io_context, run by one thread.
    bool one_thread() const noexcept { return !own_front_; }

    // Runs both until they run dry, the calling thread being the streams one.
    void run();

private:
    boost::asio::io_context streams_{1};
    std::optional<boost::asio::io_context> own_front_;
};

}  // namespace pose_service
