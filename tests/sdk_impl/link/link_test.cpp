// The link's liveness rules and closing handshake over an in-memory stream,
// with the library's timeouts shortened: the same tables as against a real
// service, in milliseconds.
#include "memory_peer.hpp"

#include "log/diagnostic_log.hpp"
#include "link/link.hpp"
#include "io/timeouts.hpp"

#include <scripted_service.hpp>

#include <wire/frame_codec.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zumavo_sdk;
using test_support::MemoryPeer;
using test_support::pose_frame;
using test_support::server_frame;
namespace opcode = test_support::opcode;
using Clock = std::chrono::steady_clock;
using milliseconds = std::chrono::milliseconds;

// Idle after 120 ms (a check every 20 ms, a ping after 60 ms), a closing
// handshake of 60 ms; the clock's ping only as the link opens.
Timeouts short_timeouts() {
    Timeouts timeouts;
    timeouts.idle = 120ms;
    timeouts.close_handshake = 60ms;
    timeouts.clock_ping_period = 1h;
    return timeouts;
}

std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span{text.data(), text.size()});
}

milliseconds since(Clock::time_point from) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - from);
}

// The link's end of the stream, whose writes stay in flight until released:
// a socket whose send buffer is full.
class HeldWrites final : public LinkTransport {
public:
    explicit HeldWrites(std::unique_ptr<LinkTransport> inner) : inner_(std::move(inner)) {}

    void async_read_some(boost::asio::mutable_buffer buffer, TransportDone done) override {
        inner_->async_read_some(buffer, std::move(done));
    }
    void async_write(boost::asio::const_buffer bytes, TransportDone done) override {
        if (!holding_) return inner_->async_write(bytes, std::move(done));
        held_.emplace(bytes, std::move(done));
    }
    void close() noexcept override { inner_->close(); }

    bool holds_a_write() const noexcept { return held_.has_value(); }
    // The write held goes on, and every one after it.
    void release() {
        holding_ = false;
        if (auto held = std::exchange(held_, std::nullopt)) inner_->async_write(held->first, std::move(held->second));
    }

private:
    std::unique_ptr<LinkTransport> inner_;
    bool holding_ = true;
    std::optional<std::pair<boost::asio::const_buffer, TransportDone>> held_;
};

class LinkTest : public ::testing::Test, private LinkEvents {
protected:
    // The link opens with frame 1, as after a handshake whose answer brought
    // it; with hold_writes its writes wait for held->release().
    void open(const Timeouts& timeouts = short_timeouts(), bool hold_writes = false) {
        peer = std::make_shared<MemoryPeer>(io);
        const std::string first = pose_frame(1);
        LinkEvents& events = *this;
        std::unique_ptr<LinkTransport> transport = peer->client_end();
        if (hold_writes) {
            auto holding = std::make_unique<HeldWrites>(std::move(transport));
            held = holding.get();
            transport = std::move(holding);
        }
        link = std::make_shared<Link>(io, std::move(transport), bytes_of(first), events, log, timeouts);
        opened_at = Clock::now();
        on_io([&] {
            link->start();
            return true;
        });
    }

    // Runs work on the link's I/O thread, as its attempts do: this thread,
    // inside the context's run.
    bool on_io(const std::function<bool()>& work) {
        std::optional<bool> result;
        boost::asio::post(io, [&] { result = work(); });
        if (io.stopped()) io.restart();  // it ran out of work before
        while (!result) io.run_one();
        return *result;
    }

    // Runs the link's context until done() or for at most limit; done() at the end.
    bool run_until(const std::function<bool()>& done, milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!done() && Clock::now() < until) io.run_one_until(until);
        return done();
    }
    bool run_until_ended(milliseconds limit = 2s) { return run_until([&] { return ended.has_value(); }, limit); }

    // The pings that ask whether the service lives: empty, unlike the
    // clock's, which carry their send time.
    std::size_t liveness_pings() const {
        return static_cast<std::size_t>(std::count_if(peer->received().begin(), peer->received().end(), [](const auto& f) {
            return f.opcode == opcode::ping && f.payload.empty();
        }));
    }

    // Writes piece(0), piece(1), ... every period until the link ends.
    void trickle(std::function<std::string(int)> piece, milliseconds period) {
        piece_ = std::move(piece);
        period_ = period;
        write_piece(0);
    }

    boost::asio::io_context io;
    DiagnosticLog log{LogLevel::off, 0};
    std::shared_ptr<MemoryPeer> peer;
    std::shared_ptr<Link> link;
    HeldWrites* held = nullptr;  // the link's, with hold_writes

    std::size_t messages = 0;
    std::optional<ClockEstimate> clock;  // the latest the link reported
    std::optional<LinkEnd> ended;
    Clock::time_point opened_at;
    Clock::time_point ended_at;

private:
    void write_piece(int index) {
        if (ended) return;
        peer->write(piece_(index));
        trickle_timer_.expires_after(period_);
        trickle_timer_.async_wait([this, index](const boost::system::error_code& error) {
            if (!error) write_piece(index + 1);
        });
    }

    std::function<std::string(int)> piece_;
    milliseconds period_{};
    boost::asio::steady_timer trickle_timer_{io};

    void on_message(Link& from, bool, std::span<const std::byte> bytes) override {
        ++messages;
        std::uint64_t stamp_ms = 0;
        std::memcpy(&stamp_ms, bytes.data() + 400, sizeof stamp_ms);
        from.frame_stamped(stamp_ms);
    }
    void on_clock_estimate(Link&, const ClockEstimate& estimate) override { clock = estimate; }
    void on_link_ended(Link&, LinkEnd end) override {
        ended = end;
        ended_at = Clock::now();
    }
};

// Only whole messages and control frames show that the service lives: a
// frame that never completes, or fragments without content, do not keep the
// link. Each piece comes every 8 ms, more often than the liveness check looks
// (every 20 ms); the link must still be given up after the idle timeout, with
// a ping at half-time.
struct TrickleCase {
    const char* name;
    std::string (*piece)(int index);  // nullptr: nothing at all
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

class TricklingPeers : public LinkTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(TricklingPeers, AreFoundSilent) {
    open();
    if (GetParam().piece) trickle(GetParam().piece, 8ms);
    ASSERT_TRUE(run_until_ended());
    const milliseconds lived = std::chrono::duration_cast<milliseconds>(ended_at - opened_at);
    EXPECT_EQ(ended->reason, LinkEndReason::silent);
    EXPECT_GE(lived, 120ms) << "ended before the idle timeout: not for silence";
    EXPECT_LE(lived, 120ms + 2 * 20ms + 400ms) << "silence counted in whole checks, with room for a slow machine";
    EXPECT_EQ(messages, 1u);
    ASSERT_TRUE(run_until([&] { return peer->ended(); }, 1s)) << "the link closes its end";
    ASSERT_EQ(liveness_pings(), 1u) << "one ping at half-time, then the drop";
    EXPECT_TRUE(peer->received().front().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TricklingPeers,
    ::testing::Values(TrickleCase{"nothing_at_all", nullptr},
                      // The header of a 408-byte binary frame, then one payload byte at a time.
                      TrickleCase{"frame_that_never_completes",
                                  [](int i) { return i == 0 ? std::string{"\x82\x7E\x01\x98"} : std::string{"x"}; }},
                      TrickleCase{"empty_fragments",
                                  [](int i) {
                                      return server_frame(i == 0 ? opcode::binary : opcode::continuation, "", false);
                                  }}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

// Pongs count as life: a peer that sends nothing but answers every ping keeps
// the link for three idle timeouts and more; whole messages keep it without a ping.
TEST_F(LinkTest, AnsweredPingsKeepASilentLink) {
    open();
    peer->answer_pings();
    run_until([] { return false; }, 3 * 120ms);
    EXPECT_FALSE(ended) << "dropped for silence although every ping was answered";
    EXPECT_GE(peer->count(opcode::ping), 2u);
}

TEST_F(LinkTest, MessagesKeepALinkWithoutPings) {
    open();
    trickle([](int i) { return pose_frame(static_cast<std::uint32_t>(i + 2)); }, 10ms);
    run_until([] { return false; }, 3 * 120ms);
    EXPECT_FALSE(ended);
    EXPECT_GT(messages, 10u);
    EXPECT_EQ(liveness_pings(), 0u);
}

// The closing handshake: ours answered ends the link at once, unanswered at
// its timeout; the service's is answered with its own code.
TEST_F(LinkTest, OurCloseAnsweredEndsTheLinkWithoutWaiting) {
    Timeouts long_close = short_timeouts();
    long_close.close_handshake = 10s;
    open(long_close);
    peer->answer_close();
    ASSERT_TRUE(on_io([&] { return link->close(); }));
    ASSERT_TRUE(run_until_ended());
    EXPECT_EQ(ended->reason, LinkEndReason::closed);
    EXPECT_LT(since(opened_at), 5s);
    ASSERT_EQ(peer->count(opcode::close), 1u);
    EXPECT_EQ(peer->received().back().payload, std::string("\x03\xE8", 2)) << "code 1000";
    EXPECT_FALSE(on_io([&] { return link->close(); })) << "ended already";
}

TEST_F(LinkTest, OurCloseUnansweredEndsTheLinkAtItsTimeout) {
    open();
    const auto asked = Clock::now();
    ASSERT_TRUE(on_io([&] { return link->close(); }));
    EXPECT_FALSE(on_io([&] { return link->send_text("late", [](bool) {}); })) << "nothing after our close frame";
    ASSERT_TRUE(run_until_ended());
    EXPECT_EQ(ended->reason, LinkEndReason::closed);
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended_at - asked), 60ms);
    ASSERT_TRUE(run_until([&] { return peer->ended(); }, 1s));
    EXPECT_EQ(peer->count(opcode::close), 1u);
}

TEST_F(LinkTest, TheServicesCloseIsAnsweredWithItsCode) {
    open();
    peer->write(server_frame(opcode::close, std::string("\x0F\xA1", 2) + "bye"));  // 4001
    ASSERT_TRUE(run_until_ended());
    EXPECT_EQ(ended->reason, LinkEndReason::service_closed);
    ASSERT_TRUE(run_until([&] { return peer->ended(); }, 1s));
    ASSERT_EQ(peer->count(opcode::close), 1u);
    EXPECT_EQ(peer->received().back().payload, std::string("\x0F\xA1", 2)) << "the code, without the reason";
}

// The service pings while our clock's ping is still being written, and our
// next clock ping is queued behind its pong: the pong is not displaced by
// it, and goes out before it, so that a service waiting for its pong keeps us.
TEST_F(LinkTest, APongWaitingIsNotDisplacedByOurPing) {
    Timeouts timeouts = short_timeouts();
    timeouts.idle = 300ms;              // checks every 50 ms, far from silent meanwhile
    timeouts.clock_ping_period = 40ms;  // at each check: our next ping comes while the pong waits
    open(timeouts, true);
    peer->answer_pings();
    ASSERT_TRUE(held->holds_a_write()) << "the clock's first ping, in flight";
    peer->write(server_frame(opcode::ping, "service"));
    run_until([] { return false; }, 120ms);
    ASSERT_TRUE(held->holds_a_write());
    held->release();
    const auto pong_at = [&]() -> std::optional<std::size_t> {
        const auto& frames = peer->received();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].opcode == opcode::pong) return i;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(run_until([&] { return pong_at() && peer->count(opcode::ping) >= 2; }, 1s))
        << "the pong and our second ping both go out";
    const auto& frames = peer->received();
    EXPECT_EQ(*pong_at(), 1u) << "the pong right after the write that held it up";
    EXPECT_EQ(frames[1].payload, "service") << "echoing the service's ping";
    EXPECT_EQ(frames[0].opcode, opcode::ping);
    EXPECT_EQ(frames[2].opcode, opcode::ping) << "our ping after it";
    EXPECT_NE(frames[2].payload, frames[0].payload) << "a newer clock ping";
    EXPECT_FALSE(ended);
}

// The service's clock: a link whose pings are answered and whose frames are
// stamped 5 s ahead of our wall clock finds the offset within what it says
// it may be off, once ready; pongs that answer no ping of ours, or none at
// all, give no round trip and so no estimate.
struct ClockPeerCase {
    const char* name;
    bool answers_pings;
    bool forges_pongs;  // pongs with an 8-byte payload we never sent
    bool ready;
};

void PrintTo(const ClockPeerCase& c, std::ostream* out) { *out << c.name; }

class ClockPeers : public LinkTest, public ::testing::WithParamInterface<ClockPeerCase> {};

std::string frame_stamped_ahead(std::chrono::milliseconds ahead, std::uint32_t sequence) {
    QuatMsg msg{};
    const auto wall = std::chrono::system_clock::now().time_since_epoch() + ahead;
    msg.timestamp_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(wall).count());
    wire::set_frame_sequence(msg, sequence);
    wire::FrameBytes bytes{};
    wire::encode_frame(msg, bytes);
    return server_frame(opcode::binary, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

TEST_P(ClockPeers, EstimateTheServicesClockOnlyFromOurOwnPings) {
    constexpr milliseconds ahead = 5000ms;
    Timeouts timeouts = short_timeouts();
    timeouts.clock_ping_period = 40ms;  // checks every 20 ms
    open(timeouts);
    if (GetParam().answers_pings) peer->answer_pings();
    const bool forges = GetParam().forges_pongs;
    trickle([&](int i) {
        std::string piece = frame_stamped_ahead(ahead, static_cast<std::uint32_t>(i + 2));
        if (forges && i % 4 == 0) {
            // Our own clock's reading, as a ping of ours would carry: a round trip of about 0.
            const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                Clock::now().time_since_epoch()).count();
            piece += server_frame(opcode::pong, {reinterpret_cast<const char*>(&now_ns), sizeof now_ns});
        }
        return piece;
    }, 10ms);
    run_until([] { return false; }, 1300ms);
    ASSERT_FALSE(ended);
    ASSERT_TRUE(clock) << "the link reports its estimate at its checks";
    EXPECT_EQ(clock->ready, GetParam().ready);
    EXPECT_GE(peer->count(opcode::ping), 20u) << "a clock ping every 40 ms";
    if (!GetParam().ready) {
        EXPECT_EQ(clock->round_trip_ns, 0) << "no round trip without a pong to our own ping";
        return;
    }
    const std::int64_t truth_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count();
    EXPECT_GT(clock->round_trip_ns, 0);
    EXPECT_GE(clock->uncertainty_ns, clock->round_trip_ns / 2 + 1'000'000);
    EXPECT_LE(std::abs(clock->offset_ns - truth_ns), clock->uncertainty_ns)
        << "offset " << clock->offset_ns << " ns, uncertainty " << clock->uncertainty_ns << " ns";
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockPeers,
                         ::testing::Values(ClockPeerCase{"answering", true, false, true},
                                           ClockPeerCase{"forging_pongs", false, true, false},
                                           ClockPeerCase{"answering_nothing", false, false, false}),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

}  // namespace
