/*
 * Keeps one wake's poses in a reusable list of entries, found through a hash index with linear
 * probing. Raising the wake number empties the index without touching it, because a slot counts as
 * taken only while it carries the current number. A lookup yields either the pose's slot or the
 * free one where add then records it.
 */
#include "streams/wake_poses.hpp"

namespace pose_service {
namespace {

std::size_t hash_of(std::int64_t uid, WakePoses::Clock::time_point moment) noexcept {
    std::uint64_t z = static_cast<std::uint64_t>(uid) * 0x9e3779b97f4a7c15u ^
                      static_cast<std::uint64_t>(moment.time_since_epoch().count());
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

}  // namespace

void WakePoses::new_wake() noexcept {
    ++wake_;
    used_ = 0;
}

std::size_t WakePoses::find_slot(std::int64_t uid, Clock::time_point moment) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    // Ends because add keeps at least half the slots free.
    for (std::size_t slot = hash_of(uid, moment) & mask;; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.wake != wake_) return slot;  // free in this wake
        const Entry& e = entries_[s.entry];
        if (e.uid == uid && e.moment == moment) return slot;
    }
}

WakePoses::Entry& WakePoses::add(std::int64_t uid, Clock::time_point moment, std::size_t slot) {
    if (used_ == entries_.size()) entries_.emplace_back();
    Entry& entry = entries_[used_];
    entry.uid = uid;
    entry.moment = moment;
    slots_[slot] = {wake_, used_};
    ++used_;
    // The 33rd pose turns 64 slots into 128. That makes slot stale, but entry stays valid, as the
    // deque doesn't move it.
    if (2 * used_ > slots_.size()) grow_index();
    return entry;
}

void WakePoses::grow_index() {
    std::vector<Slot> old(2 * slots_.size());
    slots_.swap(old);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < used_; ++i) {
        // New slots carry wake 0, which wake_, starting at 1, has already passed, so they read as
        // free.
        std::size_t slot = hash_of(entries_[i].uid, entries_[i].moment) & mask;
        while (slots_[slot].wake == wake_) slot = (slot + 1) & mask;
        slots_[slot] = {wake_, i};
    }
}

}  // namespace pose_service
