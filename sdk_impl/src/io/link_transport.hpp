// The byte stream under an open link: a TCP socket in the library, an
// in-memory stream in tests of the core.
//
// A link passes only its own completion handler type (LinkStep), so the
// stream's operations take it as it is: nothing is type-erased or allocated on
// the frame path beyond what the stream itself does.
#pragma once

#include <boost/asio/buffer.hpp>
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
public:
    explicit StreamTransport(Stream stream) : stream_(std::move(stream)) {}

    void async_read_some(boost::asio::mutable_buffer buffer, LinkStep done) override {
        stream_.async_read_some(buffer, std::move(done));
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
    Stream stream_;
};

}  // namespace zumavo_sdk
