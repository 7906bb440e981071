/*
 * Paces frames for many connections with a single timer. add() arms it for the earliest
 * next_due(); on_wake() calls write_due() on the connections that are due, then arms it again.
 * armed_for_ holds the moment waited for, with max meaning none. Each connection's clock_slot_ is
 * its index in connections_, so the two must change together.
 */
#include "frame_clock.hpp"

#include "wire/websocket_frame.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pose_service {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

Clock::duration period_for(double rate_hz) {
    // Clamped so that extreme rates neither overflow nor spin on a zero period.
    const double seconds = std::clamp(1.0 / rate_hz, 1e-9, 3600.0);
    // The cast truncates, so a clock with ticks coarser than a nanosecond could yield zero, and
    // first_due() divides by the period.
    return std::max(Clock::duration{1}, std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds)));
}

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

void fill_shared(const QuatMsg& msg, SharedFrame& out) noexcept {
    wire::FrameBytes bytes;
    wire::encode_frame(msg, bytes);
    const auto header = pose_frame_header();
    std::copy(header.begin(), header.end(), out.begin());
    // Stops short of the sequence number and timestamp, which differ per connection.
    std::copy_n(bytes.begin(), wire::sequence_offset, out.begin() + frame_header_size);
}

}  // namespace

std::array<std::byte, frame_header_size> pose_frame_header() noexcept {
    // The four-byte header has room for just the 16-bit length form, high byte first: a size of
    // 412 would give 0x01, 0x9c.
    static_assert(wire::extended_length_size(wire::frame_size) == 2);
    return {std::byte{wire::fin_bit | static_cast<std::uint8_t>(wire::FrameOpcode::binary)},
            std::byte{wire::length_16_follows}, std::byte{wire::frame_size >> 8},
            std::byte{wire::frame_size & 0xff}};
}

void fill_own_bytes(std::uint32_t sequence, std::uint64_t timestamp_ms, OwnFrameBytes& out) noexcept {
    // Little-endian on the wire, whatever the host.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::byte>(sequence >> (8 * i));
    for (std::size_t i = 0; i < 8; ++i) out[4 + i] = static_cast<std::byte>(timestamp_ms >> (8 * i));
}

FrameClock::FrameClock(const net::any_io_executor& executor, double rate_hz, const MotionGenerator& motion,
                       const takes::ReplayTake* take, Clock::time_point motion_start)
    : timer_(executor), period_(period_for(rate_hz)), motion_(motion), take_(take), motion_start_(motion_start) {
    if (take_) {
        take_frames_.resize(take_->size());
        // Encoded up front, so take_frame() only has to index.
        for (std::uint64_t k = 0; k < take_->size(); ++k) fill_shared(take_->frame(k), take_frames_[k]);
    }
}

Clock::time_point FrameClock::first_due(Clock::time_point now) const noexcept {
    if (take_ || now <= motion_start_) return std::max(now, motion_start_);
    // Rounds up to the walk's grid, so that connections ask walk_frame() for equal moments. With a
    // 10 ms period, 25 ms after the start gives 3 periods, and exactly 20 ms gives 2.
    const auto periods = (now - motion_start_ + period_ - Clock::duration{1}) / period_;
    return motion_start_ + periods * period_;
}

const SharedFrame& FrameClock::walk_frame(Clock::time_point moment) {
    for (const WalkMoment& known : walk_moments_) {
        if (known.moment == moment) return known.bytes;
    }
    // The oldest slot is reused, so a returned reference holds its frame only until the eighth
    // further new moment is built.
    WalkMoment& slot = walk_moments_[next_walk_slot_];
    next_walk_slot_ = (next_walk_slot_ + 1) % walk_moments_.size();
    QuatMsg msg{};
    motion_.fill(std::chrono::duration<double>(moment - motion_start_).count(), msg);
    fill_shared(msg, slot.bytes);
    slot.moment = moment;
    return slot.bytes;
}

void FrameClock::add(PacedConnection& connection) {
    assert(!serves(connection));
    connection.clock_slot_ = connections_.size();
    connections_.push_back(&connection);
    // Added while serving: the pass reaches it, and arms the timer after.
    if (!serving_ && connection.next_due() < armed_for_) arm();
}

void FrameClock::remove(PacedConnection& connection) noexcept {
    // Clearing the slot first makes a second remove() do nothing.
    const std::size_t slot = std::exchange(connection.clock_slot_, none);
    if (slot == none) return;
    if (serving_) {
        // The pass walks the slots by index: leave a hole, closed after it.
        connections_[slot] = nullptr;
        removed_while_serving_ = true;
        return;
    }
    // The last entry fills the gap: removing B from A, B, C, D leaves A, D, C.
    PacedConnection* last = connections_.back();
    connections_.pop_back();
    if (last != &connection) {
        connections_[slot] = last;
        last->clock_slot_ = slot;
    }
    if (connections_.empty()) {
        // Nothing to wake for: an idle clock keeps no work in the io_context.
        armed_for_ = Clock::time_point::max();
        timer_.cancel();
    }
}

void FrameClock::arm() {
    Clock::time_point earliest = Clock::time_point::max();
    for (const PacedConnection* connection : connections_) earliest = std::min(earliest, connection->next_due());
    if (earliest == armed_for_) return;
    armed_for_ = earliest;
    if (earliest == Clock::time_point::max()) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(earliest);  // cancels a wait for a later moment
    timer_.async_wait([this, armed = earliest](boost::system::error_code ec) {
        // A wait that had already expired when the timer was moved still arrives without an error;
        // only the moment it was armed for tells it is stale.
        if (ec || armed != armed_for_) return;  // re-armed or stopped meanwhile
        on_wake(ec);
    });
}

void FrameClock::on_wake(boost::system::error_code) {
    // No wait is pending now. Left at the old value, arm() could take an equal moment for one
    // already waited for and never wake again.
    armed_for_ = Clock::time_point::max();
    // Read once, so that the whole pass shares one cutoff and one timestamp.
    now_ = Clock::now();
    wall_clock_ms_ = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    serving_ = true;
    // By index: a connection may end (leaving a hole) or another join meanwhile.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        PacedConnection* connection = connections_[i];
        if (connection && connection->next_due() <= now_) connection->write_due(*this);
    }
    serving_ = false;
    if (std::exchange(removed_while_serving_, false)) {
        // Holes must go before arm(), which dereferences each entry; closing them shifts the later
        // ones, hence the new slot numbers.
        std::erase(connections_, nullptr);
        for (std::size_t i = 0; i < connections_.size(); ++i) connections_[i]->clock_slot_ = i;
    }
    arm();
}

}  // namespace pose_service
