#include "handle/session.hpp"

#include "io/io_pool.hpp"
#include "log/status_text.hpp"
#include "opening/tcp_opening.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;

namespace {

constexpr const char* closed_as_asked = "closed as asked";

// Hands work to a connection's lane. Posting allocates; out of memory the
// work is lost, and the connection ends by its timers or with the process.
template <typename Work>
void post_to(const std::shared_ptr<Connection>& connection, Work work) noexcept {
    try {
        net::post(connection->context(), std::move(work));
    } catch (...) {
    }
}

std::uint64_t steady_ns(std::chrono::steady_clock::time_point time) noexcept {
    const auto since_epoch = time.time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace

Session::Session(bool reconnect, const Timeouts& timeouts, Connector connector)
    : reconnect_(reconnect),
      timeouts_(timeouts),
      connect_(std::move(connector)),
      log_(DiagnosticLog::for_new_handle()) {
    if (!connect_) {
        connect_ = [this](net::io_context& io, const Endpoint& endpoint, OpeningDone done) {
            return open_tcp_link(io, endpoint, log_, timeouts_.open, std::move(done));
        };
    }
    log_.debug([&] { return std::string{"handle made, reconnect "} + (reconnect_ ? "on" : "off"); });
}

std::shared_ptr<Connection> Session::current() const {
    const std::lock_guard lock{connection_mutex_};
    return connection_;
}

int Session::last_frame(QuatMsg& out) const noexcept {
    return last_frame_.load(out) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NO_FRAME;
}

ZumavoWsSdkConnection Session::connection_state() const noexcept {
    switch (state_.load()) {
        case State::opening: return ZUMAVO_WS_SDK_OPENING;
        case State::open: return link_up_.load() ? ZUMAVO_WS_SDK_OPEN : ZUMAVO_WS_SDK_RECONNECTING;
        case State::idle:
        case State::stopping:
        case State::ended: break;
    }
    return ZUMAVO_WS_SDK_CLOSED;
}

ZumavoWsSdkState Session::state() const noexcept {
    ZumavoWsSdkState state{};
    state.size = sizeof state;
    state.connection = connection_state();
    const auto arrivals = last_frame_.arrivals();
    state.frames = arrivals.frames;
    state.last_frame_steady_ns = arrivals.last_ns;
    state.malformed_messages = malformed_messages_.load(std::memory_order_relaxed);
    state.reconnections = reconnections_.load(std::memory_order_relaxed);
    end_.copy_to(state);
    state.now_steady_ns = steady_ns(std::chrono::steady_clock::now());  // last: never before the last frame's arrival
    return state;
}

int Session::open(Endpoint endpoint) {
    if (IoPool::on_io_thread()) return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
    const std::lock_guard lock{api_mutex_};
    if (is_open()) return ZUMAVO_WS_SDK_E_ALREADY_OPEN;
    // An earlier connection that is still ending (closed from a callback, or
    // its close ran out of time) ends by itself; its callbacks are turned away.
    log_.info([&] { return "opening ws://" + endpoint.host_header + endpoint.target; });
    std::shared_ptr<LaneLease> lane;
    try {
        lane = IoPool::instance().lease();
    } catch (const std::system_error&) {
        return ZUMAVO_WS_SDK_E_INTERNAL;  // no thread (resource limit): as if never opened
    }
    last_frame_.clear();
    link_up_ = false;
    malformed_messages_ = 0;
    reconnections_ = 0;
    const std::uint64_t epoch = door_.open();
    epoch_ = epoch;
    std::shared_ptr<ConnectionOwner> owner{shared_from_this(), this};
    auto connection = std::make_shared<Connection>(std::move(lane), std::move(owner), epoch, std::move(endpoint),
                                                   timeouts_, connect_, log_);
    std::future<int> result;
    {
        const std::lock_guard connection_lock{connection_mutex_};
        connection_ = connection;
        ended_ = false;
        open_result_ = std::promise<int>{};
        result = open_result_.get_future();
    }
    state_ = State::opening;
    post_to(connection, [connection] { connection->start(); });

    // The opening reports by its deadline, unless its thread is held up by
    // another handle's callback that stalls: then the attempt is given up.
    int status = ZUMAVO_WS_SDK_E_TIMEOUT;
    if (result.wait_for(timeouts_.open + timeouts_.thread_stop_margin) == std::future_status::ready) {
        status = result.get();
    } else {
        log_.info([] { return std::string{"the I/O thread did not report the opening in time"}; });
        post_to(connection, [connection] { connection->abandon(); });
        const std::lock_guard connection_lock{connection_mutex_};
        connection_.reset();  // a late report is turned away
    }
    if (status != ZUMAVO_WS_SDK_OK) {
        state_ = State::idle;  // the connection has ended, or ends by itself
        door_.shut();
        end_.set(status, 0, status_meaning(status));
    }
    return status;
}

int Session::close() {
    if (IoPool::on_io_thread()) {
        // From a callback: start the closing handshake and return at once.
        State open = State::open;
        if (!state_.compare_exchange_strong(open, State::idle)) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        door_.shut();  // at once from this handle's own callback
        end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
        if (const auto connection = current()) post_to(connection, [connection] { connection->close(); });
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    const auto connection = current();
    if (!connection) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    const bool was_open = state_.exchange(State::stopping) == State::open;
    if (was_open) end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
    post_to(connection, [connection] { connection->close(); });
    {
        // The closing handshake's bound, and a margin for a lane slow to run its timers.
        std::unique_lock connection_lock{connection_mutex_};
        connection_ended_.wait_for(connection_lock, timeouts_.close_handshake + timeouts_.thread_stop_margin,
                                   [&] { return ended_; });
        connection_.reset();
    }
    door_.shut();
    state_ = State::idle;
    return was_open ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NOT_OPEN;
}

void Session::release(std::shared_ptr<Session>&& handle) noexcept {
    Session& session = *handle;
    session.state_ = State::stopping;
    session.door_.shut();
    if (const auto connection = session.current()) post_to(connection, [connection] { connection->abandon(); });
    handle.reset();  // the connection holds the session until it has ended
}

int Session::send_text(std::string text) {
    if (IoPool::on_io_thread()) {
        if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        const auto connection = current();
        if (!connection) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        if (connection->on_its_thread()) {
            return connection->send_text(std::move(text), [](bool) {}) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
        }
        // Another handle's callback, on another lane: hand it over without waiting.
        post_to(connection, [connection, message = std::move(text)]() mutable {
            connection->send_text(std::move(message), [](bool) {});
        });
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    const auto connection = current();
    if (!connection || !is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    return wait_for_sent(connection, std::move(text));
}

// Hands text to the connection and waits until it is written, at most the send timeout.
int Session::wait_for_sent(const std::shared_ptr<Connection>& connection, std::string text) {
    auto sent = std::make_shared<std::promise<bool>>();
    auto outcome = sent->get_future();
    post_to(connection, [connection, sent, message = std::move(text)]() mutable {
        if (!connection->send_text(std::move(message), [sent](bool ok) { sent->set_value(ok); })) {
            sent->set_value(false);
        }
    });
    if (outcome.wait_for(timeouts_.send) != std::future_status::ready) return ZUMAVO_WS_SDK_E_SEND;
    try {
        return outcome.get() ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
    } catch (const std::future_error&) {
        return ZUMAVO_WS_SDK_E_SEND;  // the connection went before it could send
    }
}

// ---- On the connection's lane thread ----------------------------------------

Session::ThreadEndWatch::~ThreadEndWatch() {
    if (!returned) session.callback_ended_thread(connection);
}

void Session::callback_ended_thread(Connection& connection) noexcept {
    door_.shut();  // inside the callback: at once
    try {
        auto self = connection.shared_from_this();
        net::post(connection.context(), [self] { self->abandon(); });
    } catch (...) {
    }
}

void Session::report_state(Connection& connection) {
    const ZumavoWsSdkState now = state();
    ThreadEndWatch watch{*this, connection};
    door_.call_state(connection.epoch(), now);
    watch.returned = true;
}

void Session::opened(Connection& connection, int status) {
    {
        const std::lock_guard lock{connection_mutex_};
        if (&connection != connection_.get()) return;  // open() gave it up
        if (status == ZUMAVO_WS_SDK_OK) {
            link_up_ = true;
            State opening = State::opening;
            state_.compare_exchange_strong(opening, State::open);
        }
        open_result_.set_value(status);
    }
    // Outside the lock: the callback may close the handle, which takes it.
    if (status == ZUMAVO_WS_SDK_OK && state_.load() == State::open) report_state(connection);
}

void Session::reconnected(Connection& connection) {
    if (connection.epoch() != epoch_.load()) return;
    reconnections_.fetch_add(1, std::memory_order_relaxed);
    link_up_ = true;
    if (state_.load() == State::open) report_state(connection);
}

void Session::malformed(Connection& connection) {
    if (connection.epoch() != epoch_.load(std::memory_order_relaxed)) return;
    malformed_messages_.fetch_add(1, std::memory_order_relaxed);
}

void Session::closed(Connection& connection, const LinkEnd& end) {
    if (connection.epoch() != epoch_.load()) return;
    LinkEnd asked = end;  // whatever ended the link, close() asked for it
    asked.reason = LinkEndReason::closed;
    end_.set(asked);
}

void Session::frame(Connection& connection, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) {
    if (connection.epoch() != epoch_.load(std::memory_order_relaxed)) return;
    last_frame_.store(frame, steady_ns(arrived));
    if (state_.load() == State::stopping) return;
    ThreadEndWatch watch{*this, connection};
    door_.call_pose(connection.epoch(), frame);
    watch.returned = true;
}

bool Session::lost(Connection& connection, const LinkEnd& end) {
    if (connection.epoch() != epoch_.load()) return false;
    link_up_ = false;
    State open = State::open;
    const State after = reconnect_ ? State::open : State::ended;
    if (!state_.compare_exchange_strong(open, after)) return false;  // closing or released
    end_.set(end);
    log_.info([&] {
        return std::string{"unexpected close: the state and close callbacks run, then "} +
               (reconnect_ ? "reconnection" : "the handle is closed");
    });
    report_state(connection);
    ThreadEndWatch watch{*this, connection};
    door_.call_close(connection.epoch());
    watch.returned = true;
    // Closed or released from the callback: no reconnection.
    return reconnect_ && state_.load() == State::open;
}

void Session::ended(Connection& connection) {
    const std::lock_guard lock{connection_mutex_};
    if (&connection != connection_.get()) return;
    ended_ = true;
    connection_ended_.notify_all();
}

}  // namespace zumavo_sdk
