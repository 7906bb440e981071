#include "session.hpp"

#include "forced_unwind.hpp"
#include "status_text.hpp"
#include "tcp_opening.hpp"

#include <wire/frame_codec.hpp>

#include <boost/asio/post.hpp>

#include <string>
#include <system_error>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;

Session::Session(bool reconnect, const Timeouts& timeouts, Connector connector)
    : reconnect_(reconnect),
      timeouts_(timeouts),
      connect_(std::move(connector)),
      log_(DiagnosticLog::for_new_handle()),
      backoff_(timeouts.reconnect_first_step, timeouts.reconnect_max_step, timeouts.reconnect_reset_after) {
    if (!connect_) {
        connect_ = [this](net::io_context& io, const Endpoint& endpoint, OpeningDone done) {
            return open_tcp_link(io, endpoint, log_, timeouts_.open, std::move(done));
        };
    }
    log_.debug([&] { return std::string{"handle made, reconnect "} + (reconnect_ ? "on" : "off"); });
}

// Either no thread runs, or this is the I/O thread dropping the last share
// after run() returned: link_ and the timer go, then the context.
Session::~Session() = default;

void Session::set_pose_callback(void* user, PoseMsgFn callback) noexcept {
    const std::lock_guard lock{callbacks_mutex_};
    pose_function_ = callback;
    pose_user_ = user;
}

void Session::set_close_callback(void* user, ExceptionCloseFn callback) noexcept {
    const std::lock_guard lock{callbacks_mutex_};
    close_function_ = callback;
    close_user_ = user;
}

int Session::last_frame(QuatMsg& out) const noexcept {
    return last_frame_.load(out) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NO_FRAME;
}

int Session::open(Endpoint endpoint) {
    if (io_thread_.on_this_thread()) return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
    const std::lock_guard lock{api_mutex_};
    if (io_thread_.started()) {
        if (is_open()) return ZUMAVO_WS_SDK_E_ALREADY_OPEN;
        // Dropped without reconnection, or closed from a callback: collect that thread.
        stop_thread(timeouts_.close_handshake + timeouts_.thread_stop_margin);
    }

    endpoint_ = std::move(endpoint);
    log_.info([&] { return "opening ws://" + endpoint_.host_header + endpoint_.target; });
    last_frame_.clear();
    backoff_.reset();
    reconnect_attempts_ = 0;
    open_reported_ = false;
    closing_ = false;
    open_result_ = std::promise<int>{};
    auto result = open_result_.get_future();
    net::post(io_thread_.renew_context(), [this] { start_attempt(); });
    reconnect_timer_.emplace(io_thread_.context());
    state_ = State::opening;
    try {
        io_thread_.start(shared_from_this());
    } catch (const std::system_error&) {
        // No thread (resource limit): leave the handle as if never opened.
        state_ = State::idle;
        reconnect_timer_.reset();
        return ZUMAVO_WS_SDK_E_INTERNAL;
    }

    const int status = result.get();  // the opening reports by its deadline
    if (status != ZUMAVO_WS_SDK_OK) {
        state_ = State::stopping;
        stop_thread(std::chrono::milliseconds::zero());
        state_ = State::idle;
    }
    return status;
}

int Session::close() {
    if (io_thread_.on_this_thread()) {
        // From a callback: start the closing handshake and let the thread end by itself.
        if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        state_ = State::stopping;
        begin_close();
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    if (!io_thread_.started()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    const bool was_open = state_.exchange(State::stopping) == State::open;
    net::post(io_thread_.context(), [this] { begin_close(); });
    stop_thread(timeouts_.close_handshake + timeouts_.thread_stop_margin);
    state_ = State::idle;
    return was_open ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NOT_OPEN;
}

void Session::release(std::shared_ptr<Session>&& handle) noexcept {
    Session& session = *handle;
    session.state_ = State::stopping;
    if (session.io_thread_.on_this_thread()) {
        session.io_thread_.stop();  // run() returns once the running callback does
    } else {
        session.stop_thread(std::chrono::milliseconds::zero());
    }
    handle.reset();
}

int Session::send_text(std::string text) {
    if (io_thread_.on_this_thread()) {
        if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        const bool started = link_ && link_->send_text(std::move(text), [](bool) {});
        return started ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
    }
    const std::lock_guard lock{api_mutex_};
    if (!io_thread_.started() || !is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    return wait_for_sent(std::move(text));
}

// Hands text to the I/O thread and waits until it is written, at most the send timeout.
int Session::wait_for_sent(std::string text) {
    auto sent = std::make_shared<std::promise<bool>>();
    auto outcome = sent->get_future();
    net::post(io_thread_.context(), [this, sent, message = std::move(text)]() mutable {
        const bool started =
            link_ && link_->send_text(std::move(message), [sent](bool ok) { sent->set_value(ok); });
        if (!started) sent->set_value(false);
    });
    if (outcome.wait_for(timeouts_.send) != std::future_status::ready) return ZUMAVO_WS_SDK_E_SEND;
    try {
        return outcome.get() ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
    } catch (const std::future_error&) {
        return ZUMAVO_WS_SDK_E_SEND;  // the I/O thread ended before it could send
    }
}

void Session::stop_thread(std::chrono::milliseconds grace) noexcept {
    io_thread_.join(grace);
    // Objects bound to the context go before the next open renews it; its
    // handlers that never ran go with it.
    if (opening_) opening_->cancel();
    opening_.reset();
    link_.reset();
    reconnect_timer_.reset();
}

// ---- On the I/O thread -----------------------------------------------------

void Session::start_attempt() {
    or_on_exception(
        [&] {
            opening_ = connect_(io_thread_.context(), endpoint_,
                                [this](OpeningResult result) { on_opened(std::move(result)); });
        },
        [&] {
            // Out of memory before the opening's deadline runs: nothing else would report.
            opening_.reset();
            attempt_failed(ZUMAVO_WS_SDK_E_INTERNAL);
        });
}

void Session::on_opened(OpeningResult result) {
    opening_.reset();
    if (result.status != ZUMAVO_WS_SDK_OK) return attempt_failed(result.status);
    const bool made = or_on_exception(
        [&] {
            LinkEvents& events = *this;
            link_ = std::make_shared<Link>(io_thread_.context(), std::move(result.transport), result.leftover, events,
                                           log_, timeouts_);
            return true;
        },
        [] { return false; });
    if (!made) return attempt_failed(ZUMAVO_WS_SDK_E_INTERNAL);
    connected();
    link_->start();
}

void Session::schedule_reconnect() {
    const auto delay = backoff_.next_delay();
    ++reconnect_attempts_;
    log_.info([&] {
        return "reconnecting in " + std::to_string(delay.count()) + " ms (attempt " +
               std::to_string(reconnect_attempts_) + ")";
    });
    reconnect_timer_->expires_after(delay);
    reconnect_timer_->async_wait([this](const boost::system::error_code& error) {
        if (!error && state_.load() != State::stopping) start_attempt();
    });
}

void Session::begin_close() {
    closing_ = true;
    reconnect_timer_->cancel();
    if (opening_) opening_->cancel();
    opening_.reset();
    // The link's end, at the latest after the closing handshake's timeout, stops the thread.
    if (!link_ || !link_->close()) io_thread_.stop();
}

// The attempt opened a link; the frames that came with the handshake follow.
void Session::connected() {
    backoff_.connected(ReconnectBackoff::Clock::now());
    if (open_reported_) {  // a reconnection: still open
        log_.info([&] { return "reconnected after " + std::to_string(reconnect_attempts_) + " attempts"; });
        reconnect_attempts_ = 0;
        return;
    }
    open_reported_ = true;
    State opening = State::opening;
    state_.compare_exchange_strong(opening, State::open);
    open_result_.set_value(ZUMAVO_WS_SDK_OK);
}

void Session::on_message(Link&, bool binary, std::span<const std::byte> bytes) {
    // Anything but a pose frame is ignored.
    if (!binary || bytes.size() != wire::frame_size) return;
    QuatMsg frame;
    wire::decode_frame(bytes.first<wire::frame_size>(), frame);
    last_frame_.store(frame);
    if (state_.load() == State::stopping) return;

    PoseMsgFn function = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard lock{callbacks_mutex_};
        function = pose_function_;
        user = pose_user_;
    }
    if (function == nullptr) return;
    // A callback that throws must not end the connection or cross into the
    // caller; one that ends the thread (forced_unwind.hpp) ends it.
    or_on_exception([&] { function(&frame, user); }, [] {});
}

void Session::on_link_ended(Link& link, LinkEnd /*end: the link has logged why*/) {
    if (&link != link_.get()) return;
    if (closing_) return io_thread_.stop();  // close() asked for this end, whatever its reason
    backoff_.disconnected(ReconnectBackoff::Clock::now());
    connection_lost();
}

void Session::attempt_failed(int status) {
    if (!open_reported_) {
        // The first attempt: open() reports the status and stops this thread.
        open_reported_ = true;
        open_result_.set_value(status);
        return;
    }
    if (state_.load() == State::stopping) return;
    log_.info([&] { return "reconnection attempt failed: " + status_text(status); });
    schedule_reconnect();
}

void Session::connection_lost() {
    State open = State::open;
    const State after = reconnect_ ? State::open : State::ended;
    if (!state_.compare_exchange_strong(open, after)) return;  // closing or released
    log_.info([&] {
        return std::string{"unexpected close: the close callback runs, then "} +
               (reconnect_ ? "reconnection" : "the handle is closed");
    });

    ExceptionCloseFn function = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard lock{callbacks_mutex_};
        function = close_function_;
        user = close_user_;
    }
    if (function != nullptr) {
        or_on_exception([&] { function(user); }, [] {});
    }

    if (state_.load() == State::stopping) return;  // closed or released from the callback
    if (reconnect_) {
        schedule_reconnect();
    } else {
        io_thread_.stop();
    }
}

}  // namespace zumavo_sdk
