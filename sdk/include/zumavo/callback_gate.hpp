// Lets library callbacks in flight finish before their targets are destroyed.
#pragma once

#include <atomic>
#include <cstdint>

namespace zumavo {

// Callbacks arrive on the library's thread while the owner may be tearing
// down on another. Each callback passes through the gate; close_and_drain()
// shuts it and waits for those already inside. Lock-free on the callback path.
class CallbackGate {
public:
    // True when the callback may run; then leave() must follow.
    bool try_enter() noexcept {
        inside_.fetch_add(1);
        if (closed_.load()) {
            leave();
            return false;
        }
        return true;
    }

    void leave() noexcept {
        if (inside_.fetch_sub(1) == 1) inside_.notify_all();
    }

    // Leaves the gate on scope exit, also when a callback throws.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) noexcept : gate_(gate) {}
        ~Pass() { gate_.leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        CallbackGate& gate_;
    };

    // After this returns no callback is inside and none will enter. Calling it
    // from inside a callback of the same gate would wait for itself forever.
    void close_and_drain() noexcept {
        closed_.store(true);
        for (auto n = inside_.load(); n != 0; n = inside_.load()) inside_.wait(n);
    }

private:
    // Sequentially consistent on both sides: a callback that saw the gate
    // open is counted before close_and_drain() reads the count.
    std::atomic<bool> closed_{false};
    std::atomic<std::uint32_t> inside_{0};
};

}  // namespace zumavo
