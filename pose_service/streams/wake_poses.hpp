// The walk's poses made during one wake of the frame clock, by uid and
// moment: a uid's pose is made once however many of its connections are due,
// and every connection of that uid writes the same bytes. Forgotten at the
// next wake (the entries are overwritten, not freed), so the steady state
// allocates nothing; it grows only when a wake sees more poses than any before.
//
// The bytes of a pose stay where they are for the whole wake (a deque never
// moves what it holds), so a connection may gather several of them into one
// write while others are added.
#pragma once

#include "streams/frame_bytes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pose_service {

class WakePoses {
public:
    using Clock = std::chrono::steady_clock;

    // Forgets every pose of the last wake.
    void new_wake() noexcept;

    // The shared bytes of uid's pose at moment: made by make(SharedFrame&) at
    // the first ask in this wake, the same bytes after.
    template <class Make>
    const SharedFrame& find_or_make(std::int64_t uid, Clock::time_point moment, Make&& make) {
        const std::size_t slot = find_slot(uid, moment);
        if (slots_[slot].wake == wake_) return entries_[slots_[slot].entry].bytes;
        Entry& entry = add(uid, moment, slot);
        make(entry.bytes);
        return entry.bytes;
    }

    // Poses made in this wake.
    std::size_t size() const noexcept { return used_; }

private:
    struct Entry {
        std::int64_t uid = 0;
        Clock::time_point moment{};
        SharedFrame bytes{};
    };
    // An open-addressing index into entries_: a slot is taken in this wake
    // only when it carries this wake's number.
    struct Slot {
        std::uint64_t wake = 0;
        std::size_t entry = 0;
    };

    std::size_t find_slot(std::int64_t uid, Clock::time_point moment) const noexcept;
    Entry& add(std::int64_t uid, Clock::time_point moment, std::size_t slot);
    void grow_index();

    std::deque<Entry> entries_;
    std::size_t used_ = 0;
    std::vector<Slot> slots_ = std::vector<Slot>(64);  // a power of two, at least twice used_
    std::uint64_t wake_ = 1;
};

}  // namespace pose_service
