#if defined(__linux__)

#include "io/ready_set_transport.hpp"

#include "io/forced_unwind.hpp"
#include "io/io_pool.hpp"
#include "io/wake_span.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zumavo_sdk {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

// Full reads of one socket in a row before the other handlers of the thread
// get a turn: 1 MiB of a flood, far more than any live stream brings at once.
constexpr int full_reads_per_turn = 16;

error_code last_error() noexcept { return {errno, boost::system::system_category()}; }

// Without SIGPIPE when the peer has gone: the error is returned instead.
ssize_t send_some(int fd, const void* bytes, std::size_t size) noexcept {
    return ::send(fd, bytes, size, MSG_NOSIGNAL);
}

}  // namespace

ReadySetTransport::ReadySetTransport(net::io_context& io, net::ip::tcp::socket& socket)
    : io_(io.get_executor()), set_(net::use_service<ReadySet>(io)) {
    const int fd = socket.native_handle();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw boost::system::system_error(last_error(), "O_NONBLOCK");
    }
    ticket_ = set_.add(fd, *this);
    error_code error;
    fd_ = socket.release(error);
    if (error) {
        set_.remove(ticket_, fd);
        fd_ = -1;
        throw boost::system::system_error(error, "socket release");
    }
}

ReadySetTransport::~ReadySetTransport() { close(); }

// Per read, reached from the link's read step or its start: no thread check of its own.
void ReadySetTransport::async_read_some(net::mutable_buffer buffer, TransportDone done) {
    read_.emplace(std::move(done), buffer);
    if (fd_ < 0) return finish_later(read_, net::error::bad_descriptor);
    if (readable_ && !in_read_loop_) post_attempt(&ReadySetTransport::read_while_ready, read_->done);
}

void ReadySetTransport::async_write(net::const_buffer bytes, TransportDone done) {
    expect_io_thread(io_);
    write_.emplace(std::move(done), bytes);
    if (fd_ < 0) return finish_later(write_, net::error::bad_descriptor);
    post_attempt(&ReadySetTransport::write_while_ready, write_->done);
}

void ReadySetTransport::close() noexcept {
    if (fd_ < 0) return;
    expect_io_thread(io_);
    set_.remove(ticket_, fd_);
    // A socket says goodbye with a FIN before it goes.
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    if (read_) finish_later(read_, net::error::operation_aborted);
    if (write_) finish_later(write_, net::error::operation_aborted);
}

void ReadySetTransport::on_ready(std::uint32_t events) {
    // A completion may let go of the transport's owner, and so of the transport.
    const std::shared_ptr<TransportCompletion> keep = read_ ? read_->done.keep : write_ ? write_->done.keep : nullptr;
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) peer_done_ = true;
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        readable_ = true;
        read_while_ready();
    }
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
        writable_ = true;
        write_while_ready();
    }
}

// Serves the pending read, and each one its completion asks for, until a read
// comes back short or the link stops asking. A completion may close the
// transport or let its owner go: the loop asks after each one.
void ReadySetTransport::read_while_ready() {
    if (in_read_loop_ || !read_) return;
    const std::shared_ptr<TransportCompletion> keep = read_->done.keep;
    in_read_loop_ = true;
    struct LoopEnd {
        bool& in_loop;
        ~LoopEnd() { in_loop = false; }
    } loop_end{in_read_loop_};
    int full_reads = 0;
    while (read_ && readable_ && fd_ >= 0) {
        const std::size_t room = read_->buffer.size();
        if (room == 0) {
            finish(read_, {});
            continue;
        }
        if (full_reads == full_reads_per_turn) return post_attempt(&ReadySetTransport::read_while_ready, read_->done);
        const ssize_t got = ::recv(fd_, read_->buffer.data(), room, 0);
        if (got > 0) {
            read_->transferred = static_cast<std::size_t>(got);
            if (read_->transferred < room && !peer_done_) {
                readable_ = false;  // drained: the next bytes bring the next edge
            } else {
                ++full_reads;
            }
            finish(read_, {});
        } else if (got == 0) {
            finish(read_, net::error::eof);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            readable_ = false;
        } else if (errno != EINTR) {
            finish(read_, last_error());
        }
    }
}

void ReadySetTransport::write_while_ready() {
    if (!write_ || !writable_ || fd_ < 0) return;
    const std::shared_ptr<TransportCompletion> keep = write_->done.keep;
    while (write_->transferred < write_->buffer.size()) {
        const net::const_buffer rest = write_->buffer + write_->transferred;
        const ssize_t sent = send_some(fd_, rest.data(), rest.size());
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return finish(write_, last_error());
            writable_ = false;  // the rest goes at the next writable edge
            return;
        }
        write_->transferred += static_cast<std::size_t>(sent);  // never 0: some bytes were left
    }
    finish(write_, {});
}

void ReadySetTransport::post_attempt(void (ReadySetTransport::*attempt)(), const TransportDone& holder) {
    // holder's keep-alive owns this transport: both stay until the attempt has run.
    net::post(io_, [this, attempt, keep = holder.keep] {
        expect_io_thread(io_);
        const WakeSpan wake;
        (this->*attempt)();
    });
}

template <class Buffer>
void ReadySetTransport::finish(std::optional<Operation<Buffer>>& operation, const error_code& error) {
    Operation<Buffer> done = std::move(*operation);
    operation.reset();
    done.done(error, done.transferred);
}

template <class Buffer>
void ReadySetTransport::finish_later(std::optional<Operation<Buffer>>& operation, const error_code& error) noexcept {
    auto done = std::move(*operation);
    operation.reset();
    const bool posted = or_on_exception(
        [&] {
            net::post(io_, [step = done.done, error, transferred = done.transferred] {
                const WakeSpan wake;
                step(error, transferred);
            });
            return true;
        },
        [] { return false; });
    // Out of memory: the completion runs now, which a link's steps take as they would later.
    if (!posted) done.done(error, done.transferred);
}

}  // namespace zumavo_sdk

#endif
