// The byte stream under an open link: a TCP socket in the library, an
// in-memory stream in tests of the core. Every reader implements this one
// contract: the epoll reader (ready_set_transport.hpp), Asio's own socket
// operations and test streams (StreamTransport below).
//
// The contract, for the layer above:
// - The buffer of a pending operation is the stream's until its completion
//   has run: the kernel may write into it, or read from it, until then. The
//   owner of the buffer keeps it alive at least as long as the completion's
//   keep-alive (TransportDone::keep).
// - Every operation started completes exactly once, never inside the call
//   that started it, also after close(): then with an error. So a completion
//   may come after close(), and the keep-alive holds the owner until it has.
// - One read and one write may be pending at a time.
//
// The completion is an interface of this layer (TransportCompletion), which
// the layer above implements, with its owner's keep-alive as a shared_ptr
// aliased onto it: copying it counts a reference and allocates nothing, so
// the frame path allocates nothing beyond what the stream itself does.
#pragma once

#include "io/wake_span.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace zumavo_sdk {

// Who hears a transport's completions; on the transport's I/O thread.
class TransportCompletion {
public:
    virtual void on_read(const boost::system::error_code& error, std::size_t bytes) = 0;
    virtual void on_written(const boost::system::error_code& error, std::size_t bytes) = 0;

protected:
    ~TransportCompletion() = default;
};

// One pending operation's completion, holding its hearer alive until it has run.
struct TransportDone {
    enum class Kind { read, write };

    std::shared_ptr<TransportCompletion> keep;
    Kind kind = Kind::read;

    void operator()(const boost::system::error_code& error, std::size_t bytes) const {
        if (kind == Kind::read) {
            keep->on_read(error, bytes);
        } else {
            keep->on_written(error, bytes);
        }
    }
};

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // done.kind is read.
    virtual void async_read_some(boost::asio::mutable_buffer buffer, TransportDone done) = 0;
    // Writes all of bytes, or fails; done.kind is write.
    virtual void async_write(boost::asio::const_buffer bytes, TransportDone done) = 0;
    // Ends the connection; pending operations complete with an error.
    virtual void close() noexcept = 0;
};

// A LinkTransport over an Asio stream: boost::asio::ip::tcp::socket, or a test stream.
template <class Stream>
class StreamTransport final : public LinkTransport {
public:
    explicit StreamTransport(Stream stream) : stream_(std::move(stream)) {}

    void async_read_some(boost::asio::mutable_buffer buffer, TransportDone done) override {
        stream_.async_read_some(buffer, AsWake{std::move(done)});
    }

    void async_write(boost::asio::const_buffer bytes, TransportDone done) override {
        boost::asio::async_write(stream_, bytes, AsWake{std::move(done)});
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
    // Each completion is a wake of the thread of its own (wake_span.hpp).
    struct AsWake {
        TransportDone done;
        void operator()(const boost::system::error_code& error, std::size_t bytes) const {
            const WakeSpan wake;
            done(error, bytes);
        }
    };

    Stream stream_;
};

}  // namespace zumavo_sdk
