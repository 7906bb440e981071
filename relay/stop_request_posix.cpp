/*
 * Takes SIGINT and SIGTERM without a handler: once blocked, a signal stays pending until a
 * sigtimedwait here collects it. No flag is kept, so a request is seen by whichever call takes it
 * first and not by a later one.
 */
#include "stop_request.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace relay {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void catch_stop_requests() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool wait_for_stop_request(std::optional<std::chrono::seconds> limit, const std::function<bool()>& ended) {
    const sigset_t set = stop_signals();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
        if (ended()) return false;
        auto wait_for = std::chrono::duration_cast<std::chrono::nanoseconds>(stop_poll_interval);
        if (deadline) {
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            // The last slice is cut to the time left: with 30 ms to go it waits 30 ms, not 100.
            wait_for = std::min(wait_for, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        // The seconds can stay 0 because a slice is at most 100 ms.
        const timespec wait{0, static_cast<long>(wait_for.count())};
        if (sigtimedwait(&set, nullptr, &wait) >= 0) return true;
        // EAGAIN: this slice is over; EINTR: another signal.
    }
}

bool stop_requested() {
    const sigset_t set = stop_signals();
    // A zero timeout makes this a poll that returns at once when nothing is pending.
    const timespec now{0, 0};
    return sigtimedwait(&set, nullptr, &now) >= 0;
}

}  // namespace relay
