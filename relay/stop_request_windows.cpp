#include "stop_request.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace relay {
namespace {

std::mutex stop_mutex;
std::condition_variable stop_changed;
bool requested = false;

// Windows runs console control handlers on a thread of their own, so taking
// a lock here is safe. TRUE keeps the process alive to finish by itself.
BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    {
        const std::lock_guard lock(stop_mutex);
        requested = true;
    }
    stop_changed.notify_all();
    return TRUE;
}

}  // namespace

void catch_stop_requests() { SetConsoleCtrlHandler(on_console_control, TRUE); }

bool wait_for_stop_request(std::optional<std::chrono::seconds> limit, const std::function<bool()>& ended) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    std::unique_lock lock(stop_mutex);
    for (;;) {
        if (requested) return true;
        if (ended()) return false;
        auto until = std::chrono::steady_clock::now() + stop_poll_interval;
        if (deadline) {
            if (std::chrono::steady_clock::now() >= *deadline) return false;
            until = std::min(until, *deadline);
        }
        stop_changed.wait_until(lock, until, [] { return requested; });
    }
}

bool stop_requested() {
    const std::lock_guard lock(stop_mutex);
    return requested;
}

}  // namespace relay
