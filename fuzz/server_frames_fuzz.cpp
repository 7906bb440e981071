// The library's reader of the service's frames (the splitter and the message
// assembler, driven as the connection drives them) against the reference
// decoder, on any bytes arriving in any pieces. Both must report the same
// messages, control frames and error, however the stream is cut.
//
// Input: one byte choosing the limit (255: the connection's own limit, any
// other value: that many bytes, so that the limits are easy to reach), then
// the stream as pieces, each a length byte followed by that many bytes (fewer
// at the end of the input).
#include "fuzz_check.hpp"
#include "reference_frame_decoder.hpp"
#include "server_stream_event.hpp"

#include "websocket/message_assembler.hpp"
#include "websocket/server_frame_splitter.hpp"
#include <wire/protocol.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <span>
#include <vector>

namespace {

using fuzz::StreamEvent;
using zumavo_sdk::FrameOpcode;

using Pieces = std::vector<std::span<const std::byte>>;

bool is_control(FrameOpcode opcode) {
    return opcode == FrameOpcode::close || opcode == FrameOpcode::ping || opcode == FrameOpcode::pong;
}

std::vector<std::byte> copy_of(std::span<const std::byte> bytes) { return {bytes.begin(), bytes.end()}; }

// The reference decoder tells an oversize frame or message from other protocol errors.
StreamEvent error_event(zumavo_sdk::ProtocolViolation violation) {
    using zumavo_sdk::ProtocolViolation;
    fuzz::check(violation != ProtocolViolation::none, "a protocol error names its violation");
    const bool too_large =
        violation == ProtocolViolation::frame_too_large || violation == ProtocolViolation::message_too_large;
    return {too_large ? StreamEvent::Kind::too_large : StreamEvent::Kind::protocol_error, 0, {}};
}

// The frames of the pieces as the connection reads them: each piece appended
// to what is left of the last one, every whole frame at the front handled.
std::vector<StreamEvent> library_events(const Pieces& pieces, std::size_t limit) {
    std::vector<StreamEvent> events;
    zumavo_sdk::MessageAssembler messages(limit);
    std::vector<std::byte> buffer;
    for (const auto piece : pieces) {
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        std::size_t done = 0;
        for (;;) {
            const std::span<const std::byte> rest = std::span<const std::byte>(buffer).subspan(done);
            const auto split = zumavo_sdk::split_server_frame(rest, limit);
            if (split.status == zumavo_sdk::SplitStatus::incomplete) break;
            if (split.status == zumavo_sdk::SplitStatus::protocol_error) {
                events.push_back(error_event(split.violation));
                return events;
            }
            const auto& frame = split.frame;
            fuzz::check(split.size > 0 && split.size <= rest.size(), "a frame's size is within the bytes");
            fuzz::check(frame.payload.data() + frame.payload.size() == rest.data() + split.size,
                        "a frame's payload ends where the frame does");
            fuzz::check(frame.payload.data() >= rest.data(), "a frame's payload lies inside the bytes");
            fuzz::check(frame.payload.size() <= limit, "a frame's payload is within the limit");
            done += split.size;

            if (is_control(frame.opcode)) {
                events.push_back({StreamEvent::Kind::control_frame, static_cast<std::uint8_t>(frame.opcode),
                                  copy_of(frame.payload)});
                continue;
            }
            const auto message = messages.add(frame);
            using Status = zumavo_sdk::MessageAssembler::Status;
            switch (message.status) {
                case Status::partial:
                    break;
                case Status::message:
                    fuzz::check(message.bytes.size() <= limit, "a message is within the limit");
                    events.push_back({message.binary ? StreamEvent::Kind::binary_message
                                                     : StreamEvent::Kind::text_message,
                                      0, copy_of(message.bytes)});
                    break;
                case Status::protocol_error:
                    events.push_back(error_event(message.violation));
                    return events;
            }
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
    }
    return events;
}

std::vector<StreamEvent> reference_events(const Pieces& pieces, std::size_t limit) {
    fuzz::ReferenceFrameDecoder decoder(limit);
    for (const auto piece : pieces) {
        for (const std::byte byte : piece) decoder.feed(byte);
    }
    return decoder.events();
}

void report_difference(const std::vector<StreamEvent>& library, const std::vector<StreamEvent>& reference) {
    std::cerr << "library:\n";
    for (const auto& event : library) std::cerr << "  " << event << '\n';
    std::cerr << "reference:\n";
    for (const auto& event : reference) std::cerr << "  " << event << '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::byte> input = std::as_bytes(std::span{data, size});
    const auto limit_choice = std::to_integer<std::size_t>(input[0]);
    const std::size_t limit = limit_choice == 255 ? wire::max_message_size : limit_choice;

    Pieces pieces;
    for (std::size_t at = 1; at < input.size();) {
        const auto wanted = std::to_integer<std::size_t>(input[at++]);
        const std::size_t taken = std::min(wanted, input.size() - at);
        pieces.push_back(input.subspan(at, taken));
        at += taken;
    }

    const auto library = library_events(pieces, limit);
    const auto reference = reference_events(pieces, limit);
    if (library != reference) report_difference(library, reference);
    fuzz::check(library == reference, "the library reads the stream as the reference decoder does");
    return 0;
}
