// The wrapper's hook gate: lets the wrapper's hooks in flight finish before
// the wrapper is destroyed, lock-free. The library keeps a door of its own for
// a handle's callbacks; the wrapper is compiled into the user's program and
// cannot reach it, so it guards its own hooks here.
#pragma once

#include <atomic>
#include <cstdint>

namespace zumavo {

// Callbacks arrive on the handle's I/O thread while the owner may be tearing
// down on another. Each callback passes through the gate; shut() shuts it
// and waits for those already inside, except the one it is called from.
// Lock-free on the callback path.
class HookGate {
public:
    // True when the callback may run; then a Pass must follow.
    bool try_enter() noexcept {
        inside_.fetch_add(1);
        if (closed_.load()) {
            leave();
            return false;
        }
        return true;
    }

    bool closed() const noexcept { return closed_.load(); }

    // Marks this thread as inside the gate, and leaves it on scope exit, also
    // when a callback throws.
    class Pass {
    public:
        explicit Pass(HookGate& gate) noexcept : gate_(gate), outer_(inside_on_this_thread) {
            inside_on_this_thread = &gate;
        }
        ~Pass() {
            inside_on_this_thread = outer_;
            gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        HookGate& gate_;
        const HookGate* outer_;
    };

    // After this returns no callback is inside and none will enter, but the
    // one this is called from, if any: the library calls one handle's
    // callbacks one at a time, so from inside one there is no other to wait for.
    void shut() noexcept {
        closed_.store(true);
        const std::uint32_t own = inside_on_this_thread == this ? 1 : 0;
        for (auto n = inside_.load(); n > own; n = inside_.load()) inside_.wait(n);
    }

private:
    // A drain waits for the count to fall to 0, or to 1 from inside a callback.
    void leave() noexcept {
        if (inside_.fetch_sub(1) <= 2) inside_.notify_all();
    }

    // The gate whose callback runs on this thread now, if any.
    static inline thread_local const HookGate* inside_on_this_thread = nullptr;

    // Sequentially consistent on both sides: a callback that saw the gate
    // open is counted before shut() reads the count.
    std::atomic<bool> closed_{false};
    std::atomic<std::uint32_t> inside_{0};
};

}  // namespace zumavo
