// The web server's objects live on its one thread; a handler run anywhere
// else would race with their own, a fault stopped where it happens. Checked
// at the entry of every handler (completions, timers, posted wakeups) and of
// every member the server's thread enters from elsewhere (a session's run, a
// state or a write's check); the per-frame members are reached only from the
// wakeup, which checks, on the same stack.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

namespace relay::web {

inline void expect_server_thread(boost::asio::io_context& io) noexcept {
    if (!io.get_executor().running_in_this_thread()) {
        std::fputs("pose_relay: a web server handler ran on another thread than its own\n", stderr);
        std::abort();
    }
}

}  // namespace relay::web
