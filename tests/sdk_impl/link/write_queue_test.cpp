// The order in which a connection's frames go out, without a socket.
#include "link/write_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zumavo_sdk;

// The opcode of a written frame, and its payload unmasked.
struct SeenFrame {
    unsigned opcode;
    std::string payload;
};

// Reads a masked client frame: two header bytes, the four-byte key at bytes 2 to 5, then the
// payload. Payload byte i was XORed with key byte i % 4, so payload byte 5, at index 11, is
// restored with the key byte at index 3.
SeenFrame seen(const PendingWrite& write) {
    const auto& bytes = write.bytes;
    // The mask drops the top bit, which marks the payload as masked. Lengths 126 and 127 would
    // announce a longer length field that moves the key, so texts passed through here must stay
    // within 125 bytes.
    const std::size_t length = std::to_integer<unsigned>(bytes[1]) & 0x7F;  // short frames only
    std::string payload;
    for (std::size_t i = 0; i < length; ++i) {
        payload.push_back(static_cast<char>(bytes[6 + i] ^ bytes[2 + i % 4]));
    }
    return {std::to_integer<unsigned>(bytes[0]) & 0x0F, payload};
}

// The view owns nothing. Callers pass literals, whose temporary string is gone after the
// statement, yet the tests read the payload from the queue later.
std::span<const std::byte> as_bytes(const std::string& text) {
    return std::as_bytes(std::span{text.data(), text.size()});
}

constexpr unsigned text = 0x1, close = 0x8, ping = 0x9, pong = 0xA;

TEST(WriteQueueTest, OneWriteAtATimeControlFramesFirst) {
    WriteQueue queue;
    std::vector<bool> done;
    EXPECT_FALSE(queue.start_next()) << "nothing waits";
    ASSERT_TRUE(queue.push_text(as_bytes("register"), [&](bool ok) { done.push_back(ok); }));
    EXPECT_FALSE(queue.push_text(as_bytes("second"), [](bool) {})) << "one text at a time";
    queue.push_control(FrameOpcode::pong, as_bytes("a"));

    // The pong was pushed after the text and still goes first.
    auto first = queue.start_next();
    ASSERT_TRUE(first);
    EXPECT_EQ(seen(*first).opcode, pong);
    EXPECT_FALSE(queue.start_next()) << "a write is in flight";
    // A newer pong replaces one still waiting; the one in flight is untouched.
    queue.push_control(FrameOpcode::pong, as_bytes("b"));
    queue.push_control(FrameOpcode::pong, as_bytes("c"));
    EXPECT_EQ(seen(*first).payload, "a");
    // This call does two things: it names the kind of write that finished, and it frees the queue
    // for the next start.
    EXPECT_EQ(queue.written(true), WriteKind::control);

    const auto second = queue.start_next();
    ASSERT_TRUE(second);
    EXPECT_EQ(seen(*second).opcode, pong);
    EXPECT_EQ(seen(*second).payload, "c");
    queue.written(true);

    const auto third = queue.start_next();
    ASSERT_TRUE(third);
    EXPECT_EQ(seen(*third).opcode, text);
    EXPECT_EQ(seen(*third).payload, "register");
    // A text holds the single text place until its write has finished, not merely until it has
    // started.
    EXPECT_FALSE(queue.push_text(as_bytes("while writing"), [](bool) {}));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(queue.written(false), WriteKind::text);
    EXPECT_EQ(done, std::vector<bool>{false}) << "the write's outcome reaches the sender";
    // A failed text is not tried again.
    EXPECT_FALSE(queue.start_next());
}

// A pong answers the service's ping and a ping of ours asks the service: a
// waiting one is replaced only by a newer one of its kind, and a waiting pong
// goes first, whichever came first, while a write is in flight.
struct ControlCase {
    const char* name;
    std::vector<std::pair<FrameOpcode, std::string>> queued;  // while a text is being written
    std::vector<std::pair<unsigned, std::string>> out;        // what follows the text, in order
};

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }

class ControlFrames : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlFrames, APongIsNeverDisplacedByAPing) {
    WriteQueue queue;
    ASSERT_TRUE(queue.push_text(as_bytes("in flight"), [](bool) {}));
    ASSERT_TRUE(queue.start_next());
    for (const auto& [opcode, payload] : GetParam().queued) queue.push_control(opcode, as_bytes(payload));
    EXPECT_EQ(queue.written(true), WriteKind::text);
    std::vector<std::pair<unsigned, std::string>> out;
    while (const auto write = queue.start_next()) {
        out.emplace_back(seen(*write).opcode, seen(*write).payload);
        EXPECT_EQ(queue.written(true), out.back().first == close ? WriteKind::close : WriteKind::control);
    }
    EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFrames,
    ::testing::Values(
        ControlCase{"pong_then_ping", {{FrameOpcode::pong, "s1"}, {FrameOpcode::ping, "ours"}},
                    {{pong, "s1"}, {ping, "ours"}}},
        ControlCase{"ping_then_pong", {{FrameOpcode::ping, "ours"}, {FrameOpcode::pong, "s1"}},
                    {{pong, "s1"}, {ping, "ours"}}},
        ControlCase{"newer_of_each_kind",
                    {{FrameOpcode::pong, "s1"}, {FrameOpcode::ping, "a"}, {FrameOpcode::pong, "s2"},
                     {FrameOpcode::ping, "b"}},
                    {{pong, "s2"}, {ping, "b"}}},
        ControlCase{"a_close_ends_both", {{FrameOpcode::pong, "s1"}, {FrameOpcode::ping, "a"},
                                          {FrameOpcode::close, ""}, {FrameOpcode::pong, "s2"}},
                    {{close, ""}}}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(WriteQueueTest, NothingFollowsACloseFrame) {
    WriteQueue queue;
    std::vector<bool> done;
    ASSERT_TRUE(queue.push_text(as_bytes("dropped"), [&](bool ok) { done.push_back(ok); }));
    const std::array<std::byte, 2> code{std::byte{0x03}, std::byte{0xE8}};
    queue.push_control(FrameOpcode::close, code);
    EXPECT_EQ(done, std::vector<bool>{false}) << "a text not started is dropped";

    queue.push_control(FrameOpcode::ping, {});
    EXPECT_FALSE(queue.push_text(as_bytes("late"), [](bool) { FAIL() << "not kept"; }));
    const auto write = queue.start_next();
    ASSERT_TRUE(write);
    EXPECT_EQ(seen(*write).opcode, close);
    EXPECT_EQ(seen(*write).payload, std::string("\x03\xE8"));
    EXPECT_EQ(queue.written(true), WriteKind::close);
    EXPECT_FALSE(queue.start_next());
}

TEST(WriteQueueTest, ATextBeingWrittenStillCompletesAfterAClose) {
    WriteQueue queue;
    std::vector<bool> done;
    ASSERT_TRUE(queue.push_text(as_bytes("on its way"), [&](bool ok) { done.push_back(ok); }));
    ASSERT_TRUE(queue.start_next());
    // The text's frame is already on its way, so the close can only queue behind it, and the
    // callback waits for the real outcome.
    queue.push_control(FrameOpcode::close, {});
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(queue.written(true), WriteKind::text);
    EXPECT_EQ(done, std::vector<bool>{true});
    const auto write = queue.start_next();
    ASSERT_TRUE(write);
    EXPECT_EQ(seen(*write).opcode, close);
}

// The link ended while a ping was being written and a text waited behind it:
// the text is reported unsent at once, not when the queue goes, and never starts.
TEST(WriteQueueTest, AWaitingTextIsReportedUnsentWhenTheLinkEnds) {
    WriteQueue queue;
    std::vector<bool> done;
    queue.push_control(FrameOpcode::ping, {});
    ASSERT_TRUE(queue.start_next());
    ASSERT_TRUE(queue.push_text(as_bytes("waiting"), [&](bool ok) { done.push_back(ok); }));
    // Only the waiting text goes. The ping stays in flight, so the next written() still reports a
    // control frame.
    queue.drop_waiting_text();
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_EQ(queue.written(false), WriteKind::control);
    EXPECT_FALSE(queue.start_next());
    EXPECT_EQ(done, std::vector<bool>{false}) << "reported once";
}

}  // namespace
