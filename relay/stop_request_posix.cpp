#include "stop_request.hpp"

#include <signal.h>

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
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN);
#endif
}

bool wait_for_stop_request(std::optional<std::chrono::seconds> limit) {
    const sigset_t set = stop_signals();
    if (!limit) {
        for (;;) {
            int signal_number = 0;
            if (sigwait(&set, &signal_number) == 0) return true;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<std::time_t>(whole.count()),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole).count())};
        if (sigtimedwait(&set, nullptr, &wait) >= 0) return true;
        // EAGAIN: the time is up (checked above); EINTR: another signal.
    }
}

bool stop_requested() {
    const sigset_t set = stop_signals();
    const timespec now{0, 0};
    return sigtimedwait(&set, nullptr, &now) >= 0;
}

}  // namespace relay
