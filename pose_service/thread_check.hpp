// The service's two threads: the front one accepts connections and reads
// their upgrade requests, the streams one runs the WebSocket sessions and the
// frame clock. Each object lives on one of them; a handler of it run on the
// other would race with its own, a fault stopped where it happens.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

namespace pose_service {

inline void expect_thread(boost::asio::io_context& io) noexcept {
    if (!io.get_executor().running_in_this_thread()) {
        std::fputs("pose_service: a handler ran on another thread than its own\n", stderr);
        std::abort();
    }
}

}  // namespace pose_service
