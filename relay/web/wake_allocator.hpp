// Memory for the one wakeup the frame callback posts to the server's thread
// at a time: a fixed block, so that handing a frame over allocates nothing.
// Asio frees a posted handler's memory before it runs the handler, and the
// server posts the next wakeup only after that, so the block is free again by
// then; should it not be (or a handler be larger), the heap serves.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace relay::web {

class WakeArena {
public:
    void* allocate(std::size_t bytes) {
        if (bytes <= sizeof block_ && !in_use_.exchange(true, std::memory_order_acquire)) return block_;
        return ::operator new(bytes);
    }
    void deallocate(void* pointer) noexcept {
        if (pointer == block_) {
            in_use_.store(false, std::memory_order_release);
        } else {
            ::operator delete(pointer);
        }
    }

private:
    alignas(std::max_align_t) unsigned char block_[256];
    std::atomic<bool> in_use_{false};
};

template <typename T>
class WakeAllocator {
public:
    using value_type = T;
    explicit WakeAllocator(WakeArena& arena) noexcept : arena_(&arena) {}
    template <typename U>
    WakeAllocator(const WakeAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T))); }
    void deallocate(T* pointer, std::size_t) noexcept { arena_->deallocate(pointer); }
    WakeArena* arena() const noexcept { return arena_; }

    friend bool operator==(const WakeAllocator& a, const WakeAllocator& b) noexcept { return a.arena_ == b.arena_; }

private:
    WakeArena* arena_;
};

}  // namespace relay::web
