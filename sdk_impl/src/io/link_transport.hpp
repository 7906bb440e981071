// The byte stream under an open link: a TCP socket in the library, an
// in-memory stream in tests of the core.
//
// A link passes only its own completion handler type (LinkStep), so the
// stream's operations take it as it is: nothing is type-erased or allocated on
// the frame path beyond what the stream itself does.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace zumavo_sdk {

class Link;

// A link's completion step, holding the link alive while an operation is pending.
struct LinkStep {
    std::shared_ptr<Link> link;
    void (Link::*step)(const boost::system::error_code&, std::size_t);

    void operator()(const boost::system::error_code& error, std::size_t bytes) const {
        ((*link).*step)(error, bytes);
    }
};

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    virtual void async_read_some(boost::asio::mutable_buffer buffer, LinkStep done) = 0;
    // Writes all of bytes, or fails.
    virtual void async_write(boost::asio::const_buffer bytes, LinkStep done) = 0;
    // Ends the connection; pending operations complete with an error.
    virtual void close() noexcept = 0;
};

// A LinkTransport over an Asio stream: boost::asio::ip::tcp::socket, or a test stream.
template <class Stream>
class StreamTransport final : public LinkTransport {
    // A socket can be waited on for readiness; a test stream only read. On
    // Windows reads complete through the I/O completion port with no empty
    // read first, and Asio would serve a readiness wait from a select() thread.
#if defined(_WIN32)
    static constexpr bool waits_for_readiness = false;
#else
    static constexpr bool waits_for_readiness =
        requires(Stream& stream) { stream.async_wait(Stream::wait_read, [](const boost::system::error_code&) {}); };
#endif

public:
    explicit StreamTransport(Stream stream) : stream_(std::move(stream)) {
        if constexpr (waits_for_readiness) {
            boost::system::error_code ignored;
            stream_.non_blocking(true, ignored);  // the reads after a wait must not block
        }
    }

    // A read that came back short emptied the socket: the next waits for the
    // socket to be readable and then reads once, instead of first trying a
    // read that finds nothing (Asio's async_read_some does), which is one
    // system call per frame saved when frames come one at a time. After a
    // full read, more may wait in the socket: the next read goes at once.
    void async_read_some(boost::asio::mutable_buffer buffer, LinkStep done) override {
        if constexpr (waits_for_readiness) {
            if (socket_drained_) return read_when_ready(buffer, std::move(done));
        }
        stream_.async_read_some(buffer, ReadStep{this, buffer.size(), std::move(done)});
    }

    void async_write(boost::asio::const_buffer bytes, LinkStep done) override {
        boost::asio::async_write(stream_, bytes, std::move(done));
    }

    void close() noexcept override {
        boost::system::error_code ignored;
        // A socket says goodbye with a FIN before it goes.
        if constexpr (requires { stream_.shutdown(Stream::shutdown_both, ignored); }) {
            stream_.shutdown(Stream::shutdown_both, ignored);
        }
        if constexpr (requires { stream_.close(ignored); }) {
            stream_.close(ignored);
        } else {
            stream_.close();
        }
    }

private:
    // Notes whether the read emptied the socket, then completes the link's step.
    struct ReadStep {
        StreamTransport* transport;
        std::size_t capacity;
        LinkStep done;

        void operator()(const boost::system::error_code& error, std::size_t bytes) const {
            transport->socket_drained_ = bytes < capacity;
            done(error, bytes);
        }
    };

    void read_when_ready(boost::asio::mutable_buffer buffer, LinkStep done) {
        stream_.async_wait(Stream::wait_read, [this, buffer, done = std::move(done)](
                                                  const boost::system::error_code& error) mutable {
            if (error) return done(error, 0);
            boost::system::error_code read_error;
            const std::size_t bytes = stream_.read_some(buffer, read_error);
            // Readable but nothing to read: the readiness was already spent.
            if (read_error == boost::asio::error::would_block) return read_when_ready(buffer, std::move(done));
            socket_drained_ = bytes < buffer.size();
            done(read_error, bytes);
        });
    }

    Stream stream_;
    bool socket_drained_ = false;
};

}  // namespace zumavo_sdk
