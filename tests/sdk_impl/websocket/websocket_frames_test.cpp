// The pieces of the library's WebSocket stream on their own: the splitter of
// the service's frames, message reassembly and the writer of client frames.
#include "websocket/client_frame_writer.hpp"
#include "websocket/message_assembler.hpp"
#include "websocket/server_frame_splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zumavo_sdk;

// Turns each value into one byte and appends zero_payload zero bytes: {0x82, 126, 0x01, 0x98} with
// 408 gives a 4-byte header and its payload, 412 bytes in all.
std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values, std::size_t zero_payload = 0) {
    std::vector<std::byte> out;
    for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
    out.resize(out.size() + zero_payload);
    return out;
}

// 65536 is one more than a 16-bit length can state, so a frame exactly at the limit needs the
// 64-bit form.
constexpr std::size_t limit = 65536;

// An input and what the splitter must make of it. The violation is compared in every case and is
// none for a frame; opcode, fin and payload, the expected size in bytes, count only when status is
// frame.
struct SplitCase {
    const char* name;
    std::vector<std::byte> bytes;
    SplitStatus status;
    ProtocolViolation violation = ProtocolViolation::none;  // for protocol errors
    FrameOpcode opcode = FrameOpcode::continuation;         // for frames from here on
    bool fin = false;
    std::size_t payload = 0;
};

SplitCase frame_case(const char* name, std::vector<std::byte> bytes, FrameOpcode opcode, bool fin,
                     std::size_t payload) {
    return {name, std::move(bytes), SplitStatus::frame, ProtocolViolation::none, opcode, fin, payload};
}

// Leaves the frame fields at their defaults, because the test returns before it compares them.
SplitCase error_case(const char* name, std::vector<std::byte> bytes, ProtocolViolation violation) {
    return {name, std::move(bytes), SplitStatus::protocol_error, violation};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase. Failures then show the name instead of a dump of the bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitServerFrame : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitServerFrame, ReadsTheFirstFrame) {
    const SplitCase& c = GetParam();
    // Trailing bytes of a next frame must not change the first.
    auto bytes = c.bytes;
    bytes.push_back(std::byte{0x82});
    const SplitResult result = split_server_frame(bytes, limit);
    ASSERT_EQ(result.status, c.status);
    EXPECT_EQ(result.violation, c.violation);
    if (c.status != SplitStatus::frame) return;
    EXPECT_EQ(result.frame.opcode, c.opcode);
    EXPECT_EQ(result.frame.fin, c.fin);
    EXPECT_EQ(result.frame.payload.size(), c.payload);
    // The size covers header and payload but not the byte added above: 4 + 408 = 412 for
    // sixteen_bit_length. It tells where the next frame starts.
    EXPECT_EQ(result.size, c.bytes.size());
    // Compares addresses, not contents: the payload must be a view into the input that ends where
    // the frame ends. This holds for an empty payload too, which must point just past the header.
    EXPECT_EQ(result.frame.payload.data() + result.frame.payload.size(), bytes.data() + c.bytes.size());
}

// Frame cases sit at the edges of the length encodings; error cases break one rule each. Two of
// these, above_limit_by_header_alone and top_bit_of_64_bit_length, carry no payload, so the
// splitter must refuse them from the header instead of waiting for more. The lambda makes each
// name part of a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitServerFrame,
    ::testing::Values(
        frame_case("empty_binary", bytes_of({0x82, 0x00}), FrameOpcode::binary, true, 0),
        frame_case("seven_bit_length", bytes_of({0x81, 125}, 125), FrameOpcode::text, true, 125),
        frame_case("sixteen_bit_length", bytes_of({0x82, 126, 0x01, 0x98}, 408), FrameOpcode::binary, true, 408),
        frame_case("sixteen_bit_length_maximum", bytes_of({0x02, 126, 0xFF, 0xFF}, 65535), FrameOpcode::binary,
                   false, 65535),
        frame_case("sixty_four_bit_length_at_limit", bytes_of({0x00, 127, 0, 0, 0, 0, 0, 1, 0, 0}, 65536),
                   FrameOpcode::continuation, false, 65536),
        frame_case("close_with_code", bytes_of({0x88, 2, 0x03, 0xE8}), FrameOpcode::close, true, 2),
        frame_case("ping_of_125_bytes", bytes_of({0x89, 125}, 125), FrameOpcode::ping, true, 125),
        frame_case("pong", bytes_of({0x8A, 0}), FrameOpcode::pong, true, 0),
        error_case("above_limit_by_header_alone", bytes_of({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 1}),
                   ProtocolViolation::frame_too_large),
        error_case("mask_bit", bytes_of({0x82, 0x80, 1, 2, 3, 4}), ProtocolViolation::masked_frame),
        error_case("rsv1", bytes_of({0xC2, 0}), ProtocolViolation::reserved_bits),
        error_case("rsv2", bytes_of({0xA2, 0}), ProtocolViolation::reserved_bits),
        error_case("rsv3", bytes_of({0x92, 0}), ProtocolViolation::reserved_bits),
        error_case("opcode_3", bytes_of({0x83, 0}), ProtocolViolation::undefined_opcode),
        error_case("opcode_7", bytes_of({0x87, 0}), ProtocolViolation::undefined_opcode),
        error_case("opcode_11", bytes_of({0x8B, 0}), ProtocolViolation::undefined_opcode),
        error_case("opcode_15", bytes_of({0x8F, 0}), ProtocolViolation::undefined_opcode),
        error_case("fragmented_ping", bytes_of({0x09, 0}), ProtocolViolation::fragmented_control_frame),
        error_case("fragmented_close", bytes_of({0x08, 0}), ProtocolViolation::fragmented_control_frame),
        error_case("pong_of_126_bytes", bytes_of({0x8A, 126, 0, 126}, 126),
                   ProtocolViolation::control_frame_too_long),
        error_case("top_bit_of_64_bit_length", bytes_of({0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0}),
                   ProtocolViolation::length_top_bit)),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

// Every strict prefix of a frame is incomplete: a frame is never handled early.
TEST(SplitServerFrameTest, EveryPrefixOfAFrameIsIncomplete) {
    // One frame for each length encoding. The third writes 408 in eight bytes, longer than needed,
    // and must still be accepted.
    for (const auto& frame : {bytes_of({0x82, 5}, 5), bytes_of({0x82, 126, 0x01, 0x98}, 408),
                              bytes_of({0x82, 127, 0, 0, 0, 0, 0, 0, 0x01, 0x98}, 408)}) {
        // The cuts fall in the header, in the length bytes and in the payload, up to one byte
        // short of the whole.
        for (std::size_t size = 0; size < frame.size(); ++size) {
            const auto result = split_server_frame(std::span{frame}.first(size), limit);
            EXPECT_EQ(result.status, SplitStatus::incomplete) << "prefix of " << size << " of " << frame.size();
        }
        // Without this check, a splitter that answered incomplete to everything would pass.
        EXPECT_EQ(split_server_frame(frame, limit).status, SplitStatus::frame);
    }
}

// The frame only refers to the payload's bytes, so the vector must live until the assembler has
// handled the frame.
ServerFrame data_frame(FrameOpcode opcode, const std::vector<std::byte>& payload, bool fin) {
    return {fin, opcode, payload};
}

TEST(MessageAssemblerTest, JoinsFragmentsAndReusesItsBufferForTheNextMessage) {
    // The limit is 10 bytes and the first message has 3 + 4 + 3 = 10, so a message of exactly the
    // limit must pass.
    MessageAssembler assembler{10};
    const auto a = bytes_of({1, 2, 3});
    const auto b = bytes_of({4, 5, 6, 7});
    const auto c = bytes_of({8, 9, 10});

    EXPECT_EQ(assembler.add(data_frame(FrameOpcode::text, a, false)).status, MessageAssembler::Status::partial);
    EXPECT_EQ(assembler.add(data_frame(FrameOpcode::continuation, b, false)).status,
              MessageAssembler::Status::partial);
    const auto whole = assembler.add(data_frame(FrameOpcode::continuation, c, true));
    ASSERT_EQ(whole.status, MessageAssembler::Status::message);
    // Only the first frame says text or binary; the continuation that completes the message does
    // not, so the assembler has to remember it.
    EXPECT_FALSE(whole.binary);
    EXPECT_EQ(std::vector<std::byte>(whole.bytes.begin(), whole.bytes.end()),
              bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // The next message starts afresh, binary this time.
    EXPECT_EQ(assembler.add(data_frame(FrameOpcode::binary, c, false)).status, MessageAssembler::Status::partial);
    // Had the first message's 10 bytes stayed in the buffer, these two fragments would have gone
    // over the limit instead of giving 6 bytes.
    const auto second = assembler.add(data_frame(FrameOpcode::continuation, a, true));
    ASSERT_EQ(second.status, MessageAssembler::Status::message);
    EXPECT_TRUE(second.binary);
    EXPECT_EQ(std::vector<std::byte>(second.bytes.begin(), second.bytes.end()), bytes_of({8, 9, 10, 1, 2, 3}));

    // An unfragmented message is its frame's payload, not a copy.
    const auto single = assembler.add(data_frame(FrameOpcode::binary, b, true));
    // The result points into the caller's bytes here, so it can be used only as long as they live.
    EXPECT_EQ(single.bytes.data(), b.data());
}

void expect_protocol_error(const MessageAssembler::Result& result, ProtocolViolation violation) {
    EXPECT_EQ(result.status, MessageAssembler::Status::protocol_error);
    EXPECT_EQ(result.violation, violation);
}

TEST(MessageAssemblerTest, RejectsOutOfOrderFramesAndMessagesAboveTheLimit) {
    const auto three = bytes_of({1, 2, 3});
    {
        // Each block has its own assembler, so a message left open or an error in one cannot
        // affect the next. In this one no message has been started.
        MessageAssembler assembler{10};
        expect_protocol_error(assembler.add(data_frame(FrameOpcode::continuation, three, true)),
                              ProtocolViolation::continuation_without_start);
    }
    {
        MessageAssembler assembler{10};
        // This frame is not final, so its message is still open when the text frame comes; until
        // it ends, only continuations may carry data.
        assembler.add(data_frame(FrameOpcode::binary, three, false));
        expect_protocol_error(assembler.add(data_frame(FrameOpcode::text, three, true)),
                              ProtocolViolation::message_inside_message);
    }
    {
        MessageAssembler assembler{10};
        assembler.add(data_frame(FrameOpcode::binary, three, false));
        assembler.add(data_frame(FrameOpcode::continuation, three, false));
        assembler.add(data_frame(FrameOpcode::continuation, three, false));  // 9 bytes
        // 9 + 2 = 11 bytes, one above the limit. The temporary vector lives to the end of the
        // statement, so the frame's view of it holds during add.
        expect_protocol_error(assembler.add(data_frame(FrameOpcode::continuation, bytes_of({1, 2}), true)),
                              ProtocolViolation::message_too_large);
    }
}

std::vector<std::byte> header_bytes(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Each payload size picks a length encoding: 7 bits up to 125, 16 bits up to
// 65535, 64 bits beyond. The expected headers are written out byte by byte.
TEST(ClientFrameWriterTest, WritesFinalMaskedFramesWithTheShortestLength) {
    struct HeaderCase {
        std::size_t size;
        std::vector<std::byte> header;  // up to the masking key
    };
    // The second byte is the mask bit, 0x80, plus the length or its marker: 125 gives 0xFD, 126
    // gives 0xFE and then 0x00, 0x7E, and 65536 gives 0xFF and then eight bytes. The sizes stand
    // on both sides of each change of encoding.
    const std::vector<HeaderCase> cases{
        {0, header_bytes({0x82, 0x80})},
        {1, header_bytes({0x82, 0x81})},
        {125, header_bytes({0x82, 0xFD})},
        {126, header_bytes({0x82, 0xFE, 0x00, 0x7E})},
        {65535, header_bytes({0x82, 0xFE, 0xFF, 0xFF})},
        {65536, header_bytes({0x82, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
    };
    // The four key bytes differ, so masking with the wrong one of them cannot go unseen.
    const MaskKey key{std::byte{0x12}, std::byte{0x34}, std::byte{0x56}, std::byte{0x78}};
    for (const auto& [size, header] : cases) {
        std::vector<std::byte> payload(size);
        // The values run 3, 10, 17 and so on, wrapping at 256, so neighbouring bytes differ and a
        // shifted payload shows.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::byte>(i * 7 + 3);
        // Header, 4 key bytes and payload: 4 + 4 + 126 = 134 for a payload of 126 bytes.
        const std::size_t frame_size = header.size() + key.size() + size;
        ASSERT_EQ(client_frame_size(size), frame_size) << size;
        // Three spare bytes of 0xEE follow the frame. The writer gets the whole buffer and must
        // return the bytes it used, not the buffer's size.
        std::vector<std::byte> out(client_frame_size(size) + 3, std::byte{0xEE});
        const std::size_t written = write_client_frame(FrameOpcode::binary, payload, key, out);
        ASSERT_EQ(written, frame_size) << size;
        EXPECT_EQ(out[written], std::byte{0xEE}) << "wrote past the frame";

        EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin())) << "header, size " << size;
        const auto at = header.size();
        EXPECT_TRUE(std::equal(key.begin(), key.end(), out.begin() + static_cast<std::ptrdiff_t>(at)));
        bool same = true;
        // XOR with the same key byte undoes the mask: the first byte, 0x03, is sent as 0x03 ^ 0x12
        // = 0x11, and 0x11 ^ 0x12 is 0x03 again. The key index counts from the payload's start,
        // not the frame's. One flag for all bytes keeps a failure to a single message.
        for (std::size_t i = 0; i < size; ++i) same = same && ((out[at + 4 + i] ^ key[i % 4]) == payload[i]);
        EXPECT_TRUE(same) << "payload does not unmask, size " << size;
    }
}

}  // namespace
