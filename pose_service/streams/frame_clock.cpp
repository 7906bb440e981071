#include "streams/frame_clock.hpp"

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
    return std::max(Clock::duration{1}, std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds)));
}

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

}  // namespace

FrameClock::FrameClock(ServiceThreads& threads, double rate_hz, const Performance& performance)
    : threads_(threads), timer_(threads.streams()), period_(period_for(rate_hz)), performance_(performance) {
    const Takes& takes = performance_.takes();
    const auto build = [this](const takes::ReplayTake& take) {
        std::vector<SharedFrame>& frames = take_frames_[&take];
        frames.resize(take.size());
        for (std::uint64_t k = 0; k < take.size(); ++k) fill_shared(take.frame(k), frames[k]);
    };
    if (takes.every_uid) build(*takes.every_uid);
    for (const auto& [uid, take] : takes.by_uid) build(take);
}

Clock::time_point FrameClock::first_due(Clock::time_point now, const takes::ReplayTake* take) const noexcept {
    const Clock::time_point start = performance_.walk_start();
    if (take || now <= start) return std::max(now, start);
    const auto periods = (now - start + period_ - Clock::duration{1}) / period_;
    return start + periods * period_;
}

const SharedFrame& FrameClock::walk_frame(std::int64_t uid, const Performer& performer, Clock::time_point moment) {
    return wake_poses_.find_or_make(uid, moment, [&](SharedFrame& bytes) {
        QuatMsg msg{};
        performance_.walk_pose(performer, moment, msg);
        fill_shared(msg, bytes);
    });
}

std::span<const SharedFrame> FrameClock::take_frames(const takes::ReplayTake& take) const noexcept {
    const auto found = take_frames_.find(&take);
    if (found == take_frames_.end()) return {};
    return found->second;
}

void FrameClock::add(PacedConnection& connection) {
    assert(!serves(connection));
    connection.clock_slot_ = connections_.size();
    connections_.push_back(&connection);
    // Added while serving: the pass reaches it, and arms the timer after.
    if (!serving_ && connection.next_due() < armed_for_) arm();
}

void FrameClock::remove(PacedConnection& connection) noexcept {
    const std::size_t slot = std::exchange(connection.clock_slot_, none);
    if (slot == none) return;
    if (serving_) {
        // The pass walks the slots by index: leave a hole, closed after it.
        connections_[slot] = nullptr;
        removed_while_serving_ = true;
        return;
    }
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
    timer_.async_wait([this, armed = earliest](boost::system::error_code ec) { on_wake(ec, armed); });
}

void FrameClock::on_wake(boost::system::error_code ec, Clock::time_point armed) {
    expect_thread(threads_.streams());
    if (ec || armed != armed_for_) return;  // re-armed or stopped meanwhile
    armed_for_ = Clock::time_point::max();
    now_ = Clock::now();
    wall_clock_ms_ = pose_service::wall_clock_ms();
    wake_poses_.new_wake();
    serving_ = true;
    // By index: a connection may end (leaving a hole) or another join meanwhile.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        PacedConnection* connection = connections_[i];
        if (connection && connection->next_due() <= now_) connection->write_due(*this);
    }
    serving_ = false;
    if (std::exchange(removed_while_serving_, false)) {
        std::erase(connections_, nullptr);
        for (std::size_t i = 0; i < connections_.size(); ++i) connections_[i]->clock_slot_ = i;
    }
    arm();
}

}  // namespace pose_service
