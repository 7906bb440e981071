// Linux: a link's TCP socket, taken over from Asio into its I/O thread's
// ReadySet (ready_set.hpp says why). Reads go straight to recv(): when the
// set says the socket is ready, the link's pending read is served, then each
// read the link asks for while a read came back full, until one comes back
// short; the next edge brings the next frames. Writes go straight to send();
// one that would block waits for the socket's next writable edge.
//
// As with Asio's operations, a completion never runs inside the call that
// started it: a read or write that can be tried at once is posted.
#pragma once

#if defined(__linux__)

#include "io/link_transport.hpp"
#include "io/ready_set.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace zumavo_sdk {

class ReadySetTransport final : public LinkTransport, private ReadyMember {
public:
    // Takes socket's descriptor over (socket is left closed). Throws
    // boost::system::system_error when the set cannot take it; socket is then
    // as it was.
    ReadySetTransport(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket);
    ~ReadySetTransport() override;
    ReadySetTransport(const ReadySetTransport&) = delete;
    ReadySetTransport& operator=(const ReadySetTransport&) = delete;

    void async_read_some(boost::asio::mutable_buffer buffer, TransportDone done) override;
    void async_write(boost::asio::const_buffer bytes, TransportDone done) override;
    void close() noexcept override;

private:
    template <class Buffer>
    struct Operation {
        Operation(TransportDone step, Buffer bytes) : done(std::move(step)), buffer(bytes) {}
        TransportDone done;
        Buffer buffer;
        std::size_t transferred = 0;
    };
    using Read = Operation<boost::asio::mutable_buffer>;
    using Write = Operation<boost::asio::const_buffer>;

    void on_ready(std::uint32_t events) override;
    void read_while_ready();
    void write_while_ready();
    void post_attempt(void (ReadySetTransport::*attempt)(), const TransportDone& holder);
    template <class Buffer>
    static void finish(std::optional<Operation<Buffer>>& operation, const boost::system::error_code& error);
    template <class Buffer>
    void finish_later(std::optional<Operation<Buffer>>& operation, const boost::system::error_code& error) noexcept;

    const boost::asio::io_context::executor_type io_;
    ReadySet& set_;
    int fd_ = -1;  // -1 once closed
    ReadySet::Ticket ticket_ = 0;

    // Until a read comes back short (or finds nothing), the socket may hold
    // bytes; until a write would block, it may take more.
    bool readable_ = true;
    bool writable_ = true;
    bool in_read_loop_ = false;  // a read asked for now is served by the loop
    // The peer has shut its side, or the socket failed: a short read no longer
    // means drained, since the end that follows the last bytes brings no edge of its own.
    bool peer_done_ = false;

    std::optional<Read> read_;
    std::optional<Write> write_;
};

}  // namespace zumavo_sdk

#endif
