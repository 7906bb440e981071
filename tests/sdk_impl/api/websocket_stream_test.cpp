// The library's WebSocket stream against a scripted service that writes the
// bytes a real service may send — frames in the same segment as the 101
// answer, frames cut across reads, fragmented messages, pings, protocol
// errors — and reads back what the library answers.
#include <callback_recorder.hpp>
#include "scripted_service.hpp"

#include <wire/frame_codec.hpp>
#include <wire/protocol.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackRecorder;
using test_support::ClientFrame;
using test_support::make_handle;
using test_support::one_to;
using test_support::open_local;
using test_support::pose_frame;
using test_support::pose_payload;
using test_support::ScriptedConnection;
using test_support::ScriptedService;
using test_support::server_frame;
namespace opcode = test_support::opcode;

// Throwing ends the script at the first failed check, where a gtest EXPECT would let it run on
// with a wrong frame. The tests look at the script's outcome through service.result(), which they
// expect to be empty.
void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

// Close code 4001 in network order: not the 1000 the client uses itself, so an echo shows.
const std::string service_close_code{"\x0F\xA1", 2};

// The service ends the connection with a close frame; the client must answer
// with a masked close frame carrying the same code, then end the connection.
void close_from_service(ScriptedConnection& connection) {
    // The reason "bye" follows the code so that the check of the answer's payload can tell an echo
    // of the two code bytes from a copy of the whole payload.
    connection.write(server_frame(opcode::close, service_close_code + "bye"));
    const ClientFrame answer = connection.read_frame();
    require(answer.opcode == opcode::close, "answer to close has opcode " + std::to_string(answer.opcode));
    require(answer.fin && answer.masked, "close answer is not a final masked frame");
    require(answer.payload == service_close_code, "close answer does not echo the code");
    connection.expect_end_of_stream();
}

TEST(WebSocketStream, FramesInTheSameWriteAsThe101AnswerAreDelivered) {
    // Declared outside the script and before the service, because the script fills it by reference
    // and the test compares its fields after the connection has ended.
    ScriptedConnection::UpgradeRequest request;
    ScriptedService service{[&](ScriptedConnection& connection) {
        request = connection.read_upgrade();
        // The answer and both frames form one string and one write, so the client can receive
        // frame bytes in the read that completes the HTTP header. A client that dropped what
        // follows the blank line would lose frame 1.
        connection.write(request.accepting_answer + pose_frame(1) + pose_frame(2));
        close_from_service(connection);
    }};
    // Declared before the handle, so it is destroyed after it and callbacks still running while
    // the handle goes away find a living recorder.
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port(), "stream_test", 11), ZUMAVO_WS_SDK_OK);
    // The close callback comes after the last frame, so the recorded sequences are complete once
    // this wait succeeds. Comparing them earlier would race with delivery.
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(service.result(), "");
    EXPECT_EQ(recorder.sequences(), one_to(2));
    EXPECT_EQ(recorder.close_count(), 1u);

    EXPECT_EQ(request.target, wire::make_request_target("stream_test", 11));
    EXPECT_EQ(request.host, "127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ(request.user_agent, "zumavo_ws_sdk");
    EXPECT_EQ(request.version, "13");
    EXPECT_EQ(request.upgrade, "websocket");
    // Base64 writes 4 characters for each started group of 3 bytes: 16 bytes make 6 groups, so 24
    // characters including the padding.
    EXPECT_EQ(request.key.size(), 24u) << "base64 of 16 bytes";
}

// What the service writes after the 101 answer and the first frame, and which
// frames (by sequence number) must arrive before its close.
struct Write {
    std::string bytes;
    bool pause_before = false;  // lets the client read what came before on its own
};
// The test itself sends frame 1 together with the 101 answer, so sequences starts with 1 although
// writes does not contain that frame.
struct StreamCase {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::uint32_t> sequences;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name on a failure
// instead of dumping the object's bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// Frame 2 cut after `at` bytes: the rest comes in a later write.
StreamCase split_case(const char* name, std::size_t at) {
    // An unmasked frame whose payload takes a 16-bit length has a 4-byte header: the opcode byte,
    // the length marker and two length bytes. Cuts at 1, 3 and 4 therefore fall after the first
    // byte, between the length bytes and right before the payload.
    const std::string frame = pose_frame(2);
    // Frame 3 follows the rest of frame 2 directly, so a parser that resumes at the wrong byte
    // misreads frame 3 even if frame 2 came through. The cut must not lie beyond the frame's end,
    // or substr throws.
    return {name, {{frame.substr(0, at)}, {frame.substr(at) + pose_frame(3), true}}, one_to(3)};
}

// payload in pieces: the first as a binary (or text) frame without FIN, the rest as continuations.
std::string fragmented(std::uint8_t first_opcode, const std::string& payload, const std::vector<std::size_t>& cuts) {
    // The cuts are ascending offsets into the payload, not lengths, and n cuts give n + 1 frames.
    // Cuts {100, 300} give bytes 0 to 99, 100 to 299 and the rest. Equal neighbours give an empty
    // fragment: {0, 0, 408} on 408 bytes gives pieces of 0, 0, 408 and 0 bytes.
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : payload.size();
        // FIN is set on the last piece alone. With no cuts the loop runs once and the result is
        // one ordinary, unfragmented frame.
        out += server_frame(i == 0 ? first_opcode : opcode::continuation, payload.substr(from, to - from),
                            i == cuts.size());
        from = to;
    }
    return out;
}

std::string many_frames(std::uint32_t first, std::uint32_t count) {
    std::string out;
    // The end is exclusive: first 2 and count 400 give frames 2 to 401, which together with the
    // test's frame 1 is the one_to(401) expected below.
    for (std::uint32_t s = first; s < first + count; ++s) out += pose_frame(s);
    return out;
}

std::vector<StreamCase> stream_cases() {
    // A message of this size is allowed but is no pose frame, so the client has to take it in
    // without a callback and without ending the connection. Frame 2 behind it shows that both
    // hold.
    const std::string largest(wire::max_message_size, 'x');
    return {
        split_case("split_after_first_header_byte", 1),
        split_case("split_inside_16_bit_length", 3),
        split_case("split_after_header", 4),
        split_case("split_inside_payload", 200),
        split_case("split_one_byte_short", pose_frame(2).size() - 1),
        {"fragmented_in_three", {{fragmented(opcode::binary, pose_payload(2), {100, 300}) + pose_frame(3)}}, one_to(3)},
        {"fragments_in_separate_writes",
         {{server_frame(opcode::binary, pose_payload(2).substr(0, 10), false)},
          {server_frame(opcode::continuation, pose_payload(2).substr(10), true) + pose_frame(3), true}},
         one_to(3)},
        {"empty_fragments", {{fragmented(opcode::binary, pose_payload(2), {0, 0, 408})}}, one_to(2)},
        {"control_frames_between_fragments",
         {{server_frame(opcode::binary, pose_payload(2).substr(0, 8), false) + server_frame(opcode::pong, "p") +
           server_frame(opcode::continuation, pose_payload(2).substr(8), true)}},
         one_to(2)},
        // A fragmented text message of frame size is still not a frame.
        {"fragmented_text_is_not_a_frame", {{fragmented(opcode::text, pose_payload(7), {200}) + pose_frame(2)}}, one_to(2)},
        {"largest_message_as_one_frame", {{server_frame(opcode::binary, largest) + pose_frame(2)}}, one_to(2)},
        {"largest_message_fragmented", {{fragmented(opcode::binary, largest, {30000, 60000}) + pose_frame(2)}}, one_to(2)},
        // More than one read buffer holds: frames straddle the reads.
        {"many_frames_in_one_write", {{many_frames(2, 400)}}, one_to(401)},
    };
}

// The fixture holds no state. Its name ties the TEST_P to the INSTANTIATE_TEST_SUITE_P below,
// which supplies the cases.
class AcceptedStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AcceptedStreams, DeliverEveryFrameOnceInOrder) {
    const StreamCase& c = GetParam();
    ScriptedService service{[&](ScriptedConnection& connection) {
        connection.write(connection.read_upgrade().accepting_answer + pose_frame(1));
        for (const Write& write : c.writes) {
            // TCP may join two writes into one read, and the pause makes that unlikely but cannot
            // rule it out. A joined read leaves the expected sequences unchanged, so slow timing
            // weakens a case without failing it.
            if (write.pause_before) connection.pause(30ms);
            connection.write(write.bytes);
        }
        close_from_service(connection);
    }};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(service.result(), "");
    EXPECT_EQ(recorder.sequences(), c.sequences);
    EXPECT_EQ(recorder.close_count(), 1u);
}

// The lambda makes each case's name part of the test's name. gtest requires these names to be
// unique within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptedStreams, ::testing::ValuesIn(stream_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(WebSocketStream, PingsAreAnsweredWithPongsCarryingTheirPayload) {
    // 125 bytes is the largest payload a WebSocket control frame may carry, and the empty one
    // checks that a pong is sent even when there is nothing to copy.
    const std::vector<std::string> payloads{"", "abc123", std::string(125, 'z')};
    std::vector<ClientFrame> answers;
    ScriptedService service{[&](ScriptedConnection& connection) {
        connection.write(connection.read_upgrade().accepting_answer + pose_frame(1));
        for (const auto& payload : payloads) {
            connection.write(server_frame(opcode::ping, payload));
            // Reading the pong before sending the next ping matters: the protocol lets an endpoint
            // with several pings waiting answer just the latest, and then the count of answers
            // would not match.
            answers.push_back(connection.read_frame());
        }
        // A pose frame after the pings shows that answering them has not disturbed the delivery of
        // frames.
        connection.write(pose_frame(2));
        close_from_service(connection);
    }};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    // This is an ASSERT because a script that stopped early leaves answers short. Together with
    // the size check below it guards the indexing that follows.
    ASSERT_EQ(service.result(), "");
    EXPECT_EQ(recorder.sequences(), one_to(2));
    ASSERT_EQ(answers.size(), payloads.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].opcode, opcode::pong) << "answer " << i;
        EXPECT_TRUE(answers[i].fin && answers[i].masked) << "answer " << i;
        EXPECT_EQ(answers[i].payload, payloads[i]) << "answer " << i;
    }
    // A fresh masking key for every frame.
    EXPECT_NE(answers[0].key, answers[1].key);
    EXPECT_NE(answers[1].key, answers[2].key);
}

struct BrokenCase {
    const char* name;
    std::string bytes;  // written after frame 1, followed by frame 2
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

// Bytes are appended one by one, so zeros inside a header are kept. A string built from a plain
// literal would end at the first zero.
std::string bytes_of(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The hand-written headers differ from a valid one in the named point: 0xC2 is 0x82 plus the RSV1
// bit 0x40, 0x92 is 0x82 plus RSV3 0x10, and 0x09 is a ping without the FIN bit 0x80. The header
// sent alone declares 65537 bytes that never follow, so the client has to reject it on the length.
// The two fragments of 40000 and 30000 bytes break the limit just by their sum, so the limit must
// apply to the whole message.
std::vector<BrokenCase> broken_cases() {
    return {
        {"masked_server_frame", bytes_of({0x82, 0x84, 1, 2, 3, 4}) + "abcd"},
        {"rsv1_set", bytes_of({0xC2, 0x01}) + "a"},
        {"rsv3_set", bytes_of({0x92, 0x01}) + "a"},
        {"undefined_data_opcode", bytes_of({0x83, 0x00})},
        {"undefined_control_opcode", bytes_of({0x8B, 0x00})},
        {"fragmented_ping", bytes_of({0x09, 0x00})},
        {"ping_above_125_bytes", server_frame(opcode::ping, std::string(126, 'p'))},
        {"continuation_without_start", server_frame(opcode::continuation, "abc")},
        {"new_message_inside_a_fragmented_one",
         server_frame(opcode::binary, "ab", false) + server_frame(opcode::binary, "cd")},
        {"64_bit_length_with_top_bit", bytes_of({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1})},
        {"oversize_frame_header_alone", bytes_of({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 1})},
        {"oversize_fragmented_message", server_frame(opcode::binary, std::string(40000, 'a'), false) +
                                            server_frame(opcode::continuation, std::string(30000, 'b'))},
    };
}

class BrokenStreams : public ::testing::TestWithParam<BrokenCase> {};

// The link is lost at the faulty frame: one close callback, nothing after it,
// and the client ends the TCP connection.
TEST_P(BrokenStreams, EndTheConnectionWithOneCloseCallback) {
    const BrokenCase& c = GetParam();
    ScriptedService service{[&](ScriptedConnection& connection) {
        connection.write(connection.read_upgrade().accepting_answer + pose_frame(1));
        connection.pause(30ms);  // frame 1 on its own: delivered before the fault
        // Frame 2 is valid and may already be in the client's buffer when the fault is found. The
        // expected sequences stop at 1, so the client must discard it instead of looking for the
        // next good frame.
        connection.write(c.bytes + pose_frame(2));
        connection.expect_end_of_stream();
    }};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(service.result(), "");
    EXPECT_EQ(recorder.sequences(), one_to(1));
    EXPECT_EQ(recorder.close_count(), 1u);
    // The loss has already closed the handle, so an explicit close finds no open connection and
    // says so.
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenStreams, ::testing::ValuesIn(broken_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// The service's close frame and the client's answer: a close frame that
// keeps RFC 6455's rules has its code echoed; one that breaks them is
// answered with 1002 (protocol error) or 1007 (a reason that is not UTF-8).
// Either way the client then ends the connection and reports one close.
struct CloseCase {
    const char* name;
    std::string payload;         // of the service's close frame
    std::string answer_payload;  // of the client's
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

// High byte first, as the protocol sends it: 1002 is 0x03EA and gives the bytes 03 EA. Codes above
// 65535 do not fit in the two bytes.
std::string code_bytes(unsigned code) { return bytes_of({code >> 8, code & 0xFF}); }

// The codes sit on the edges of the permitted ranges: 999 and 1000, 2999 and 3000, 4999 and 5000.
// 1004, 1005, 1006 and 1015 are reserved and may not appear in a close frame. Among the reasons,
// E2 82 is the euro sign without its last byte AC, and F4 90 80 80 would be U+110000, one above
// the highest code point. A single byte is too short to be a code.
std::vector<CloseCase> close_cases() {
    const std::string protocol_error = code_bytes(1002);
    return {
        {"empty", "", ""},
        {"code_1000", code_bytes(1000), code_bytes(1000)},
        {"code_1003", code_bytes(1003), code_bytes(1003)},
        {"code_1007", code_bytes(1007), code_bytes(1007)},
        {"code_1014", code_bytes(1014), code_bytes(1014)},
        {"code_3000", code_bytes(3000), code_bytes(3000)},
        {"code_4999_with_utf8_reason", code_bytes(4999) + "f\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x98\x80",
         code_bytes(4999)},
        {"one_byte", bytes_of({0x03}), protocol_error},
        {"code_0", code_bytes(0), protocol_error},
        {"code_999", code_bytes(999), protocol_error},
        {"code_1004", code_bytes(1004), protocol_error},
        {"code_1005", code_bytes(1005), protocol_error},
        {"code_1006", code_bytes(1006), protocol_error},
        {"code_1015", code_bytes(1015), protocol_error},
        {"code_2999", code_bytes(2999), protocol_error},
        {"code_5000", code_bytes(5000), protocol_error},
        {"code_65535", code_bytes(65535), protocol_error},
        {"reason_with_invalid_byte", code_bytes(1000) + "bye\xFF", code_bytes(1007)},
        {"reason_overlong", code_bytes(1000) + "\xC0\xAF", code_bytes(1007)},
        {"reason_surrogate", code_bytes(1000) + "\xED\xA0\x80", code_bytes(1007)},
        {"reason_cut_short", code_bytes(1000) + "\xE2\x82", code_bytes(1007)},
        {"reason_above_u10ffff", code_bytes(1000) + "\xF4\x90\x80\x80", code_bytes(1007)},
    };
}

class CloseFrames : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseFrames, AreAnsweredThenTheConnectionEnds) {
    const CloseCase& c = GetParam();
    ScriptedService service{[&](ScriptedConnection& connection) {
        connection.write(connection.read_upgrade().accepting_answer + pose_frame(1));
        connection.pause(30ms);
        // Nothing after a close frame counts as data, so frame 2 in the same write must not reach
        // the callback even though it arrives intact.
        connection.write(server_frame(opcode::close, c.payload) + pose_frame(2));
        const ClientFrame answer = connection.read_frame();
        require(answer.opcode == opcode::close && answer.fin && answer.masked, "expected a final masked close frame");
        require(answer.payload == c.answer_payload, "the close answer's payload differs");
        connection.expect_end_of_stream();
    }};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(service.result(), "");
    EXPECT_EQ(recorder.sequences(), one_to(1));
    EXPECT_EQ(recorder.close_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseFrames, ::testing::ValuesIn(close_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// The answer is a function because a correct accept value depends on the key in the client's
// request, which is known only once the script has read it. The cases' lambdas capture nothing and
// so convert to this plain pointer.
struct AnswerCase {
    const char* name;
    std::string (*answer)(const ScriptedConnection::UpgradeRequest&);
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// Replaces the first occurrence and returns the text unchanged if there is none. A case whose
// pattern does not match accepting_answer exactly would thus send a valid answer, and its test
// would fail because the open succeeds.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class RejectedAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RejectedAnswers, FailTheOpenAsAHandshakeError) {
    ScriptedService service{[&](ScriptedConnection& connection) {
        // The script sends the altered answer and no frames, so the result of the open can depend
        // on the handshake alone.
        connection.write(GetParam().answer(connection.read_upgrade()));
        connection.expect_end_of_stream();
    }};
    auto handle = make_handle(true);
    EXPECT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_E_HANDSHAKE);
    EXPECT_EQ(service.result(), "");
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedAnswers,
    ::testing::Values(
        AnswerCase{"wrong_accept_value",
                   [](const auto& r) { return replaced(r.accepting_answer, "Accept: ", "Accept: x"); }},
        AnswerCase{"accept_value_of_another_key",
                   [](const auto& r) {
                       // 8 is the length of "Accept: ", so this is the position of the first
                       // character of the accept value.
                       const auto at = r.accepting_answer.find("Accept: ") + 8;
                       std::string answer = r.accepting_answer;
                       // Exchanging one base64 character for another keeps the value's length and
                       // form. The client can notice it just by comparing the value with the one
                       // computed from its own key.
                       answer[at] = answer[at] == 'A' ? 'B' : 'A';
                       return answer;
                   }},
        AnswerCase{"status_200", [](const auto& r) { return replaced(r.accepting_answer, "101 Switching Protocols", "200 OK"); }},
        AnswerCase{"no_upgrade_header", [](const auto& r) { return replaced(r.accepting_answer, "Upgrade: websocket\r\n", ""); }},
        AnswerCase{"connection_keep_alive",
                   [](const auto& r) { return replaced(r.accepting_answer, "Connection: Upgrade", "Connection: keep-alive"); }},
        AnswerCase{"http_1_0", [](const auto& r) { return replaced(r.accepting_answer, "HTTP/1.1", "HTTP/1.0"); }},
        // We offer no extension and ask for no subprotocol.
        AnswerCase{"unrequested_extension",
                   [](const auto& r) {
                       // The first blank line ends the HTTP header, so the extra field becomes the
                       // last one and the header still ends properly.
                       return replaced(r.accepting_answer, "\r\n\r\n",
                                       "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
                   }},
        AnswerCase{"unrequested_protocol",
                   [](const auto& r) {
                       // The field name is in lower case because HTTP field names are
                       // case-insensitive, and the client has to recognise it in this spelling
                       // too.
                       return replaced(r.accepting_answer, "\r\n\r\n", "\r\nsec-websocket-protocol: chat\r\n\r\n");
                   }}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

// A frame in which every field says its sequence number, so that a copy torn
// between two frames shows wherever it tears.
std::string self_describing_frame(std::uint32_t sequence) {
    QuatMsg msg{};
    // A float holds every whole number up to 16777216 exactly, so the sequences used here, up to
    // 20000, survive the conversion and can be compared with ==.
    const auto value = static_cast<float>(sequence);
    for (float& f : msg.trans) f = value;
    for (float& f : msg.root_quat_xyzw) f = value;
    // Whole floats fill the area in front of the sequence number. The bound keeps the last one
    // from running into it, and a remainder shorter than a float stays zero from the
    // initialisation.
    for (std::size_t at = 0; at + sizeof(float) <= wire::sequence_offset - wire::joint_quats_offset;
         at += sizeof(float)) {
        std::memcpy(msg.pose_data + at, &value, sizeof value);
    }
    wire::set_frame_sequence(msg, sequence);
    msg.timestamp_ms = sequence;
    wire::FrameBytes bytes{};
    wire::encode_frame(msg, bytes);
    // The string is built from pointer and length because the encoded frame may contain zero
    // bytes.
    return server_frame(opcode::binary, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The sequence number every field of copy agrees on, or nullopt for a torn copy.
std::optional<std::uint32_t> agreed_sequence(const QuatMsg& copy) {
    // In a torn copy this number may belong to either of the two frames. That does not matter,
    // since some other field then disagrees with it.
    const std::uint32_t sequence = wire::frame_sequence(copy);
    const auto value = static_cast<float>(sequence);
    bool whole = copy.timestamp_ms == sequence;
    for (const float f : copy.trans) whole = whole && f == value;
    for (const float f : copy.root_quat_xyzw) whole = whole && f == value;
    // The bound has to stay the same as in self_describing_frame. Reading further than the writer
    // filled would report whole copies as torn.
    for (std::size_t at = 0; at + sizeof(float) <= wire::sequence_offset - wire::joint_quats_offset;
         at += sizeof(float)) {
        float f = 0;
        std::memcpy(&f, copy.pose_data + at, sizeof f);
        whole = whole && f == value;
    }
    return whole ? std::optional{sequence} : std::nullopt;
}

TEST(WebSocketStream, LastMsgCopiesAreWholeWhileFramesFlood) {
    // Must be a multiple of the batch size 100. With 20050 the last batch would run on to 20100,
    // and the final check for the last sequence could fail.
    constexpr std::uint32_t frames = 20000;
    ScriptedService service{[&](ScriptedConnection& connection) {
        const auto request = connection.read_upgrade();
        connection.write(request.accepting_answer);
        for (std::uint32_t first = 1; first <= frames; first += 100) {
            std::string batch;
            for (std::uint32_t s = first; s < first + 100; ++s) batch += self_describing_frame(s);
            connection.write(batch);
        }
        // After the flood the script waits for the client's close, which keeps the connection open
        // while the test is still polling for the last frame. Here the client closes first and the
        // service echoes, the reverse of close_from_service.
        const ClientFrame close = connection.read_frame();
        require(close.opcode == opcode::close, "expected the client's close");
        connection.write(server_frame(opcode::close, close.payload));
        connection.expect_end_of_stream();
    }};
    auto handle = make_handle(false);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);

    std::uint32_t previous = 0;
    std::size_t copies = 0;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The loop polls without sleeping so that as many copies as possible overlap with the arrival
    // of a frame. The deadline ends it if the last frame never comes.
    while (previous < frames && std::chrono::steady_clock::now() < give_up) {
        QuatMsg copy{};
        // Until the first frame has arrived there is no message to copy, so a failing call means
        // trying again.
        if (zumavo_ws_sdk_get_last_msg(handle.get(), &copy) != ZUMAVO_WS_SDK_OK) continue;
        const auto sequence = agreed_sequence(copy);
        ASSERT_TRUE(sequence) << "a torn copy near sequence " << wire::frame_sequence(copy);
        // Polling may be faster than the frames and read the same one twice, so equal numbers are
        // fine. Gaps are fine too, as newer frames replace unread ones; going backwards is not.
        ASSERT_GE(*sequence, previous);
        previous = *sequence;
        ++copies;
    }
    // Without this check, a run in which no copy ever succeeded would not show that the comparison
    // for torn copies had never been made.
    EXPECT_GT(copies, 0u);
    EXPECT_EQ(previous, frames);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(service.result(), "");
}

}  // namespace
