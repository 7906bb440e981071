#include "link.hpp"

#include "open_status.hpp"
#include "timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <wire/protocol.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace zumavo_sdk {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// A 408-byte frame fits many times over; larger messages grow the buffer once.
constexpr std::size_t initial_read_capacity = 4096;

}  // namespace

std::shared_ptr<Link> Link::create(net::io_context& io, LinkEvents& events, Endpoint endpoint) {
    return std::make_shared<Link>(io, events, std::move(endpoint));
}

Link::Link(net::io_context& io, LinkEvents& events, Endpoint endpoint)
    : events_(events),
      endpoint_(std::move(endpoint)),
      resolver_(io),
      open_deadline_(io),
      ws_(io),
      read_buffer_(wire::max_message_size + initial_read_capacity) {
    read_buffer_.reserve(initial_read_capacity);
    ws_.read_message_max(wire::max_message_size);
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "zumavo_ws_sdk");
    }));
    // The opening handshake is bounded by open_deadline_ together with the lookup and the connect.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
}

void Link::start() {
    phase_ = Phase::resolving;
    open_deadline_.expires_after(open_timeout);
    open_deadline_.async_wait(beast::bind_front_handler(&Link::on_deadline, shared_from_this()));
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            beast::bind_front_handler(&Link::on_resolved, shared_from_this()));
}

void Link::fail_attempt(int status) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    open_deadline_.cancel();
    resolver_.cancel();
    close_socket();
    if (!quiet_) events_.on_link_failed(*this, status);
}

void Link::on_deadline(const error_code& error) {
    if (error == net::error::operation_aborted) return;
    if (phase_ == Phase::resolving || phase_ == Phase::connecting || phase_ == Phase::handshaking) {
        // Reported now, not when the cancelled operation completes: a name
        // lookup cannot be interrupted and may take longer.
        fail_attempt(ZUMAVO_WS_SDK_E_TIMEOUT);
    }
}

void Link::on_resolved(const error_code& error, const net::ip::tcp::resolver::results_type& results) {
    if (phase_ != Phase::resolving) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::resolve, error));
    phase_ = Phase::connecting;
    beast::get_lowest_layer(ws_).async_connect(
        results, beast::bind_front_handler(&Link::on_connected, shared_from_this()));
}

void Link::on_connected(const error_code& error, const net::ip::tcp::endpoint&) {
    if (phase_ != Phase::connecting) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::connect, error));
    phase_ = Phase::handshaking;
    beast::get_lowest_layer(ws_).socket().set_option(net::ip::tcp::no_delay(true));
    ws_.async_handshake(endpoint_.host_header, endpoint_.target,
                        beast::bind_front_handler(&Link::on_handshake, shared_from_this()));
}

void Link::on_handshake(const error_code& error) {
    if (phase_ != Phase::handshaking) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::handshake, error));
    open_deadline_.cancel();
    phase_ = Phase::open;
    // From now on Beast pings a quiet peer and drops one that stays silent.
    websocket::stream_base::timeout keep_alive{};
    keep_alive.handshake_timeout = close_handshake_timeout;
    keep_alive.idle_timeout = idle_timeout;
    keep_alive.keep_alive_pings = true;
    ws_.set_option(keep_alive);
    if (!quiet_) events_.on_link_open(*this);
    if (phase_ == Phase::open) read_next();
}

void Link::read_next() {
    ws_.async_read(read_buffer_, beast::bind_front_handler(&Link::on_read, shared_from_this()));
}

void Link::on_read(const error_code& error, std::size_t) {
    if (error) {
        if (phase_ == Phase::open) {
            phase_ = Phase::ended;
            close_socket();
            if (!quiet_) events_.on_link_lost(*this);
        }
        return;
    }
    if (phase_ != Phase::open && phase_ != Phase::closing) return;
    const auto data = read_buffer_.cdata();
    if (!quiet_) {
        events_.on_message(*this, ws_.got_binary(),
                           {static_cast<const std::byte*>(data.data()), data.size()});
    }
    read_buffer_.consume(read_buffer_.size());
    // The owner may have closed or aborted the link from inside on_message.
    if (phase_ == Phase::open || phase_ == Phase::closing) read_next();
}

void Link::close() {
    if (phase_ == Phase::open) {
        phase_ = Phase::closing;
        ws_.async_close(websocket::close_code::normal,
                        beast::bind_front_handler(&Link::on_closed, shared_from_this()));
        return;
    }
    if (phase_ == Phase::closing) return;
    const bool report = !quiet_;
    abort();
    if (report) events_.on_link_closed(*this);
}

void Link::on_closed(const error_code&) {
    // A peer that does not answer within the handshake timeout ends here too.
    phase_ = Phase::ended;
    close_socket();
    if (!quiet_) events_.on_link_closed(*this);
}

void Link::abort() noexcept {
    quiet_ = true;
    phase_ = Phase::ended;
    open_deadline_.cancel();
    resolver_.cancel();
    close_socket();
}

void Link::close_socket() noexcept {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

bool Link::send_text(std::string text, std::function<void(bool)> done) {
    if (phase_ != Phase::open || send_in_progress_) return false;
    send_in_progress_ = true;
    outgoing_text_ = std::move(text);
    ws_.text(true);
    ws_.async_write(net::buffer(outgoing_text_),
                    [self = shared_from_this(), done = std::move(done)](const error_code& error,
                                                                         std::size_t) {
                        self->send_in_progress_ = false;
                        done(!error);
                    });
    return true;
}

}  // namespace zumavo_sdk
