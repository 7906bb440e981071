/*
 * Plays the service's side of an in-memory link: raw bytes go out through write, and what the
 * client sends is parsed back into frames. client_end connects the two streams and starts a read
 * loop that appends each chunk to unread_, takes the whole frames off its front, answers pings and
 * close frames if told to, and records each frame in received_. The loop advances only while the
 * io_context runs, and the first read error ends it and sets ended_.
 */
#include "memory_peer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace test_support {

namespace net = boost::asio;
using test_stream = boost::beast::test::stream;

namespace {

// The first whole client frame in bytes, unmasked, taken off the front.
std::optional<ClientFrame> take_client_frame(std::string& bytes) {
    // An early return leaves bytes untouched, so a frame cut short by a read is parsed again from
    // its start once more has come.
    if (bytes.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    ClientFrame frame;
    frame.fin = (byte(0) & 0x80) != 0;
    frame.opcode = byte(0) & 0x0F;
    frame.masked = (byte(1) & 0x80) != 0;
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t at = 2;
    if (length >= 126) {
        const std::size_t size = length == 126 ? 2 : 8;
        if (bytes.size() < at + size) return std::nullopt;
        length = 0;
        // The highest byte comes first: 0x01, 0x98 gives (1 << 8) | 0x98 = 408.
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | byte(at + i);
        at += size;
    }
    if (frame.masked) {
        if (bytes.size() < at + 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) frame.key[i] = byte(at + i);
        at += 4;
    }
    if (bytes.size() < at + length) return std::nullopt;
    frame.payload = bytes.substr(at, static_cast<std::size_t>(length));
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ frame.key[i % 4]);
        }
    }
    bytes.erase(0, at + static_cast<std::size_t>(length));
    return frame;
}

}  // namespace

std::unique_ptr<zumavo_sdk::LinkTransport> MemoryPeer::client_end() {
    test_stream client{stream_.get_executor()};
    client.connect(stream_);
    read_more();
    return std::make_unique<zumavo_sdk::StreamTransport<test_stream>>(std::move(client));
}

void MemoryPeer::write(std::string_view bytes) {
    boost::system::error_code ignored;  // after the link has gone, nobody reads
    net::write(stream_, net::buffer(bytes.data(), bytes.size()), ignored);
}

void MemoryPeer::close() { stream_.close(); }

std::size_t MemoryPeer::count(std::uint8_t opcode) const {
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const ClientFrame& f) { return f.opcode == opcode; }));
}

void MemoryPeer::read_more() {
    // The handler's shared pointer keeps the peer and its buffer alive while a read is pending, so
    // the peer must be owned by a shared_ptr.
    stream_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](const boost::system::error_code& error,
                                                                              std::size_t bytes) {
        if (error) {
            self->ended_ = true;
            return;
        }
        self->unread_.append(self->buffer_.data(), bytes);
        while (auto frame = take_client_frame(self->unread_)) {
            // Answers are built before the frame is moved into received_, because they send its
            // payload back.
            if (frame->opcode == opcode::ping && self->answer_pings_) {
                self->write(server_frame(opcode::pong, frame->payload));
            }
            if (frame->opcode == opcode::close && self->answer_close_) {
                self->write(server_frame(opcode::close, frame->payload));
            }
            self->received_.push_back(std::move(*frame));
        }
        self->read_more();
    });
}

}  // namespace test_support
