// The newest frame, handed from the library's callback thread to the web
// server's thread. A sequence lock over atomic words: the writer never waits,
// allocates nothing, and a reader that overlapped a write reads again.
// One writer at a time (the library calls a handle's callbacks in order).
#pragma once

#include <zumavo_ws_sdk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace relay::web {

class LatestFrameSlot {
public:
    struct Copy {
        QuatMsg msg;
        std::uint64_t number = 0;  // 1 for the first frame stored; 0: none yet
        std::chrono::steady_clock::time_point stored_at;
    };

    void store(const QuatMsg& msg, std::chrono::steady_clock::time_point now) noexcept {
        std::array<std::uint64_t, words> bits;
        std::memcpy(bits.data(), &msg, sizeof msg);
        const std::uint64_t version = version_.load(std::memory_order_relaxed);
        version_.store(version + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < words; ++i) words_[i].store(bits[i], std::memory_order_relaxed);
        number_.store(number_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        stored_at_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        version_.store(version + 2, std::memory_order_release);
    }

    // The number of the newest frame, without copying it.
    std::uint64_t number() const noexcept { return number_.load(std::memory_order_acquire); }

    void load(Copy& out) const noexcept {
        std::array<std::uint64_t, words> bits;
        for (;;) {
            const std::uint64_t before = version_.load(std::memory_order_acquire);
            if (before % 2 != 0) continue;
            for (std::size_t i = 0; i < words; ++i) bits[i] = words_[i].load(std::memory_order_relaxed);
            out.number = number_.load(std::memory_order_relaxed);
            const auto stored_at = stored_at_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (version_.load(std::memory_order_relaxed) == before) {
                std::memcpy(&out.msg, bits.data(), sizeof out.msg);
                out.stored_at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stored_at));
                return;
            }
        }
    }

private:
    static constexpr std::size_t words = sizeof(QuatMsg) / sizeof(std::uint64_t);
    static_assert(sizeof(QuatMsg) % sizeof(std::uint64_t) == 0);

    std::atomic<std::uint64_t> version_{0};
    std::array<std::atomic<std::uint64_t>, words> words_{};
    std::atomic<std::uint64_t> number_{0};
    std::atomic<std::chrono::steady_clock::rep> stored_at_{0};
};

}  // namespace relay::web
