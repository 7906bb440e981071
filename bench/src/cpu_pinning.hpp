// Keeps the sender and the receiver on different cores, so that neither
// steals the other's time and the receiver's cost is its own.
#pragma once

namespace bench {

// The core the in-process sender runs on, and the one every receiving thread
// (ours, or the library's I/O thread, which inherits the affinity of the
// thread that opens the connection) runs on.
inline constexpr int sender_cpu = 0;
inline constexpr int receiver_cpu = 1;

// False when the core does not exist or the call is refused; the run goes on unpinned.
bool pin_current_thread(int cpu) noexcept;

// Lets the current thread (and the processes it starts) run on every core again.
void unpin_current_thread() noexcept;

}  // namespace bench
