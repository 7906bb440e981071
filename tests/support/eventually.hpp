// Waits for a condition another thread makes true, polling, with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as condition() holds; false once timeout has passed without it.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_support
