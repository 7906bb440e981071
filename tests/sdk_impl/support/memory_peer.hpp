// The service's end of an in-memory connection to a Link, for tests of the
// library's core without sockets. It lives on the link's context: bytes the
// test writes arrive as the service's, and what the link writes is read back
// as client frames, pings and the close frame answered when asked.
#pragma once

#include "io/link_transport.hpp"
#include <scripted_service.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class MemoryPeer : public std::enable_shared_from_this<MemoryPeer> {
public:
    explicit MemoryPeer(boost::asio::io_context& io) : stream_(io) {}

    // The link's end, connected to this one; the peer starts reading it.
    std::unique_ptr<zumavo_sdk::LinkTransport> client_end();

    void write(std::string_view bytes);
    // The link reads the end of the stream.
    void close();
    void answer_pings() { answer_pings_ = true; }
    void answer_close() { answer_close_ = true; }

    const std::vector<ClientFrame>& received() const noexcept { return received_; }
    std::size_t count(std::uint8_t opcode) const;
    // The link closed its end: the peer read the end of the stream.
    bool ended() const noexcept { return ended_; }

private:
    void read_more();

    boost::beast::test::stream stream_;
    std::array<char, 4096> buffer_{};
    std::string unread_;
    std::vector<ClientFrame> received_;
    bool answer_pings_ = false;
    bool answer_close_ = false;
    bool ended_ = false;
};

}  // namespace test_support
