#include "session.hpp"

#include "timeouts.hpp"

#include <wire/frame_codec.hpp>

#include <boost/asio/post.hpp>

#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;

Session::Session(CoordinateSpaceType coordinate_space, bool reconnect)
    : coordinate_space_(coordinate_space),
      reconnect_(reconnect),
      backoff_(reconnect_initial_delay, reconnect_max_delay) {}

Session::~Session() {
    stop_requested_ = true;
    stop_thread(std::chrono::milliseconds::zero());
    link_.reset();
    reconnect_timer_.reset();
    io_.reset();
}

void Session::set_pose_callback(void* user, PoseMsgFn callback) noexcept {
    const std::lock_guard lock{callbacks_mutex_};
    pose_callback_ = {callback, user};
}

void Session::set_close_callback(void* user, ExceptionCloseFn callback) noexcept {
    const std::lock_guard lock{callbacks_mutex_};
    close_callback_ = {callback, user};
}

bool Session::on_io_thread() const noexcept {
    return io_thread_id_.load() == std::this_thread::get_id();
}

bool Session::is_open() const noexcept {
    const State state = state_.load();
    return !stop_requested_ && (state == State::connected || state == State::reconnecting);
}

int Session::last_frame(QuatMsg& out) const noexcept {
    return last_frame_.load(out) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NO_FRAME;
}

int Session::open(Endpoint endpoint) {
    if (on_io_thread()) return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
    const std::lock_guard lock{api_mutex_};
    if (io_thread_.joinable()) {
        if (is_open()) return ZUMAVO_WS_SDK_E_ALREADY_OPEN;
        // Dropped without reconnection, or closed from a callback: collect that thread.
        stop_thread(close_handshake_timeout + thread_stop_margin);
    }

    endpoint_ = std::move(endpoint);
    last_frame_.clear();
    stop_requested_ = false;
    backoff_.reset();
    open_reported_ = false;
    open_result_ = std::promise<int>{};
    auto result = open_result_.get_future();
    io_ = std::make_unique<net::io_context>(1);
    reconnect_timer_.emplace(*io_);
    state_ = State::connecting;
    net::post(*io_, [this] { start_attempt(); });

    std::promise<void> done;
    thread_done_ = done.get_future();
    std::promise<void> may_start;
    try {
        io_thread_ = std::thread(&Session::run_io, this, std::move(done), may_start.get_future());
    } catch (...) {
        // No thread (resource limit): leave the handle as if never opened.
        state_ = State::idle;
        reconnect_timer_.reset();
        io_.reset();
        return ZUMAVO_WS_SDK_E_INTERNAL;
    }
    may_start.set_value();

    int status = ZUMAVO_WS_SDK_E_TIMEOUT;
    if (result.wait_for(open_timeout + thread_stop_margin) == std::future_status::ready) {
        status = result.get();
    }
    if (status != ZUMAVO_WS_SDK_OK) {
        stop_requested_ = true;
        stop_thread(std::chrono::milliseconds::zero());
        state_ = State::idle;
    }
    return status;
}

int Session::close() {
    if (on_io_thread()) return close_from_callback();
    const std::lock_guard lock{api_mutex_};
    if (!io_thread_.joinable()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    const bool was_open = is_open();
    stop_requested_ = true;
    net::post(*io_, [this] { begin_close(); });
    stop_thread(close_handshake_timeout + thread_stop_margin);
    state_ = State::idle;
    return was_open ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NOT_OPEN;
}

int Session::close_from_callback() noexcept {
    if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    stop_requested_ = true;
    begin_close();
    return ZUMAVO_WS_SDK_OK;
}

void Session::release(Session* session) noexcept {
    if (session->on_io_thread()) {
        session->stop_requested_ = true;
        session->release_when_done_ = true;
        session->io_->stop();  // run() returns once the running callback does
        return;
    }
    delete session;
}

int Session::send_text(std::string text) {
    if (on_io_thread()) {
        if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        const bool started = link_ && link_->send_text(std::move(text), [](bool) {});
        return started ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
    }
    const std::lock_guard lock{api_mutex_};
    if (!io_thread_.joinable() || !is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;

    auto sent = std::make_shared<std::promise<bool>>();
    auto outcome = sent->get_future();
    net::post(*io_, [this, sent, message = std::move(text)]() mutable {
        const bool started =
            link_ && link_->send_text(std::move(message), [sent](bool ok) { sent->set_value(ok); });
        if (!started) sent->set_value(false);
    });
    if (outcome.wait_for(send_timeout) != std::future_status::ready) return ZUMAVO_WS_SDK_E_SEND;
    try {
        return outcome.get() ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
    } catch (const std::future_error&) {
        return ZUMAVO_WS_SDK_E_SEND;  // the I/O thread ended before it could send
    }
}

void Session::run_io(std::promise<void> done, std::future<void> may_start) {
    io_thread_id_ = std::this_thread::get_id();
    // io_thread_ is assigned by now, which a release from a callback relies on.
    may_start.wait();
    for (;;) {
        try {
            io_->run();
            break;
        } catch (...) {
            // A handler ran out of memory; the connection carries on or ends by its timers.
        }
    }
    io_thread_id_ = std::thread::id{};

    if (release_when_done_) {
        // A callback released the handle: wait for any public call still
        // returning (open() hands over the result before the first callback),
        // then free the session from here.
        { const std::lock_guard lock{api_mutex_}; }
        io_thread_.detach();
        delete this;
        return;
    }
    done.set_value();
}

void Session::stop_thread(std::chrono::milliseconds grace) noexcept {
    if (!io_thread_.joinable()) return;
    if (grace > std::chrono::milliseconds::zero()) thread_done_.wait_for(grace);
    io_->stop();
    io_thread_.join();
    // Objects bound to the io_context go before it; its destructor then drops
    // the handlers that never ran.
    link_.reset();
    reconnect_timer_.reset();
    io_.reset();
}

void Session::start_attempt() {
    link_ = Link::create(*io_, *this, endpoint_);
    link_->start();
}

void Session::schedule_reconnect() {
    reconnect_timer_->expires_after(backoff_.next_delay());
    reconnect_timer_->async_wait([this](const boost::system::error_code& error) {
        if (!error && !stop_requested_) start_attempt();
    });
}

void Session::begin_close() {
    reconnect_timer_->cancel();
    if (link_) {
        link_->close();  // on_link_closed follows, at the latest after the handshake timeout
    } else {
        io_->stop();
    }
}

void Session::report_open_result(int status) {
    open_reported_ = true;
    open_result_.set_value(status);
}

void Session::on_link_open(Link& link) {
    if (&link != link_.get()) return;
    backoff_.reset();
    state_ = State::connected;
    if (!open_reported_) report_open_result(ZUMAVO_WS_SDK_OK);
}

void Session::on_link_failed(Link& link, int status) {
    if (&link != link_.get()) return;
    if (!open_reported_) {
        // The first attempt: open() reports the status and stops this thread.
        report_open_result(status);
        return;
    }
    if (!stop_requested_) schedule_reconnect();
}

void Session::on_message(Link&, bool binary, std::span<const std::byte> bytes) {
    if (!binary || bytes.size() != wire::frame_size) {
        ++ignored_messages_;
        return;
    }
    QuatMsg frame;
    wire::decode_frame(bytes.first<wire::frame_size>(), frame);
    last_frame_.store(frame);
    if (stop_requested_) return;

    PoseCallback callback;
    {
        const std::lock_guard lock{callbacks_mutex_};
        callback = pose_callback_;
    }
    if (callback.function == nullptr) return;
    try {
        callback.function(&frame, callback.user);
    } catch (...) {
        // A callback that throws must not end the connection or cross into the caller.
    }
}

void Session::on_link_lost(Link& link) {
    if (&link != link_.get() || stop_requested_) return;
    state_ = reconnect_ ? State::reconnecting : State::ended;

    CloseCallback callback;
    {
        const std::lock_guard lock{callbacks_mutex_};
        callback = close_callback_;
    }
    if (callback.function != nullptr) {
        try {
            callback.function(callback.user);
        } catch (...) {
        }
    }

    if (stop_requested_) return;  // closed or released from the callback
    if (reconnect_) {
        schedule_reconnect();
    } else {
        io_->stop();
    }
}

void Session::on_link_closed(Link&) { io_->stop(); }

}  // namespace zumavo_sdk
