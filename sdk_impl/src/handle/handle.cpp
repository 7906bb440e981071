#include "handle/handle.hpp"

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

// Hands work to the attempts' I/O thread. Posting allocates; out of memory
// the work is lost, and the attempts end by their timers or with the process.
template <typename Work>
void post_to(const std::shared_ptr<Attempts>& attempts, Work work) noexcept {
    try {
        net::post(attempts->context(), std::move(work));
    } catch (...) {
    }
}

std::uint64_t steady_ns(std::chrono::steady_clock::time_point time) noexcept {
    const auto since_epoch = time.time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace

Handle::Handle(bool reconnect, const Timeouts& timeouts, Connector connector)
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

std::shared_ptr<Attempts> Handle::current() const {
    const auto held = attempts_wait_.lock();
    return attempts_;
}


int Handle::last_frame(QuatMsg& out) const noexcept {
    const auto held = door_.hold();
    return last_frame_.load(out) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NO_FRAME;
}

ZumavoWsSdkConnection Handle::connection_state() const noexcept {
    switch (state_.load()) {
        case State::opening: return ZUMAVO_WS_SDK_OPENING;
        case State::open: return link_up_.load() ? ZUMAVO_WS_SDK_OPEN : ZUMAVO_WS_SDK_RECONNECTING;
        case State::idle:
        case State::stopping:
        case State::dropped: break;
    }
    return ZUMAVO_WS_SDK_CLOSED;
}

ZumavoWsSdkState Handle::state() const noexcept {
    ZumavoWsSdkState state{};
    state.size = sizeof state;
    state.connection = connection_state();
    LastFrameSlot::Arrivals arrivals;
    {
        const auto held = door_.hold();
        arrivals = last_frame_.arrivals();
    }
    state.frames = arrivals.frames;
    state.last_frame_steady_ns = arrivals.last_ns;
    state.malformed_messages = malformed_messages_.load(std::memory_order_relaxed);
    state.reconnections = reconnections_.load(std::memory_order_relaxed);
    end_.copy_to(state);
    state.now_steady_ns = steady_ns(std::chrono::steady_clock::now());  // last: never before the last frame's arrival
    return state;
}

int Handle::open(Endpoint endpoint) {
    if (IoPool::instance().on_io_thread()) return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
    const std::lock_guard lock{api_mutex_};
    if (is_open()) return ZUMAVO_WS_SDK_E_ALREADY_OPEN;
    // Earlier attempts that are still ending (closed from a callback, or
    // their close ran out of time) end by themselves; their callbacks are turned away.
    log_.info([&] { return "opening ws://" + endpoint.host_header + endpoint.target; });
    std::shared_ptr<IoThreadShare> io_thread;
    try {
        io_thread = IoPool::instance().share();
    } catch (const std::system_error&) {
        return ZUMAVO_WS_SDK_E_INTERNAL;  // no thread (resource limit): as if never opened
    }
    {
        const auto held = door_.hold();
        last_frame_.clear();
    }
    link_up_ = false;
    malformed_messages_ = 0;
    reconnections_ = 0;
    const std::uint64_t epoch = door_.open();
    std::shared_ptr<AttemptsEvents> events{shared_from_this(), this};
    auto attempts = std::make_shared<Attempts>(std::move(io_thread), std::move(events), epoch, std::move(endpoint),
                                               timeouts_, connect_, log_);
    {
        const auto held = attempts_wait_.lock();
        attempts_ = attempts;
        attempts_ended_ = false;
        open_status_.reset();
    }
    state_ = State::opening;
    post_to(attempts, [attempts] { attempts->start(); });

    // The opening reports by its deadline, unless its thread is held up by
    // another handle's callback that stalls: then the attempt is given up.
    int status = ZUMAVO_WS_SDK_E_TIMEOUT;
    bool reported = false;
    {
        auto held = attempts_wait_.lock();
        reported = attempts_wait_.wait_for(held, timeouts_.open + timeouts_.thread_stop_margin,
                                           [&] { return open_status_.has_value(); });
        if (reported) {
            status = *open_status_;
        } else {
            attempts_.reset();  // a late report is turned away
        }
    }
    if (!reported) {
        log_.info([] { return std::string{"the I/O thread did not report the opening in time"}; });
        post_to(attempts, [attempts] { attempts->abandon(); });
    }
    if (status != ZUMAVO_WS_SDK_OK) {
        state_ = State::idle;  // the attempts have ended, or end by themselves
        door_.shut();
        end_.set(status, 0, status_meaning(status));
    }
    return status;
}

int Handle::close() {
    if (IoPool::instance().on_io_thread()) {
        // From a callback: start the closing handshake and return at once.
        State open = State::open;
        if (!state_.compare_exchange_strong(open, State::idle)) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        door_.shut();  // at once from this handle's own callback
        end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
        if (const auto attempts = current()) post_to(attempts, [attempts] { attempts->close(); });
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    const auto attempts = current();
    if (!attempts) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    const bool was_open = state_.exchange(State::stopping) == State::open;
    if (was_open) end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
    post_to(attempts, [attempts] { attempts->close(); });
    {
        // The closing handshake's bound, and a margin for an I/O thread slow to run its timers.
        auto held = attempts_wait_.lock();
        attempts_wait_.wait_for(held, timeouts_.close_handshake + timeouts_.thread_stop_margin,
                                [&] { return attempts_ended_; });
        attempts_.reset();
    }
    door_.shut();
    state_ = State::idle;
    return was_open ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NOT_OPEN;
}

void Handle::release(std::shared_ptr<Handle>&& handle) noexcept {
    Handle& self = *handle;
    self.state_ = State::stopping;
    self.door_.shut();
    if (const auto attempts = self.current()) post_to(attempts, [attempts] { attempts->abandon(); });
    handle.reset();  // the attempts hold the handle until they have ended
}

int Handle::send_text(std::string text) {
    if (IoPool::instance().on_io_thread()) {
        if (!is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        const auto attempts = current();
        if (!attempts) return ZUMAVO_WS_SDK_E_NOT_OPEN;
        if (attempts->on_its_thread()) {
            return attempts->send_text(std::move(text), [](bool) {}) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
        }
        // Another handle's callback, on another I/O thread: hand it over without waiting.
        post_to(attempts, [attempts, message = std::move(text)]() mutable {
            attempts->send_text(std::move(message), [](bool) {});
        });
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    const auto attempts = current();
    if (!attempts || !is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    return wait_for_sent(attempts, std::move(text));
}

// Hands text to the attempts and waits until it is written, at most the send
// timeout. A report that comes later is for a send nobody waits for: dropped.
int Handle::wait_for_sent(const std::shared_ptr<Attempts>& attempts, std::string text) {
    std::uint64_t send = 0;
    {
        const auto held = attempts_wait_.lock();
        send = ++send_;
        sent_.reset();
    }
    // Weak: the link keeps the report until the write is done, and must not keep the handle.
    auto report = [handle = weak_from_this(), send](bool written) {
        if (const auto self = handle.lock()) self->report_sent(send, written);
    };
    post_to(attempts, [attempts, report, message = std::move(text)]() mutable {
        if (!attempts->send_text(std::move(message), report)) report(false);
    });
    auto held = attempts_wait_.lock();
    if (!attempts_wait_.wait_for(held, timeouts_.send, [&] { return sent_.has_value(); })) return ZUMAVO_WS_SDK_E_SEND;
    return *sent_ ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_SEND;
}

// ---- The I/O side: on the attempts' I/O thread ------------------------------

void Handle::report_sent(std::uint64_t send, bool written) {
    {
        const auto held = attempts_wait_.lock();
        if (send != send_) return;
        sent_ = written;
    }
    attempts_wait_.wake();
}

Handle::UnwindWatch::~UnwindWatch() {
    if (!returned) handle.callback_unwound(attempts);
}

void Handle::callback_unwound(Attempts& attempts) noexcept {
    door_.shut();  // inside the callback: at once
    try {
        auto self = attempts.shared_from_this();
        net::post(attempts.context(), [self] { self->abandon(); });
    } catch (...) {
    }
}

void Handle::report_state(Attempts& attempts) {
    const ZumavoWsSdkState now = state();
    UnwindWatch watch{*this, attempts};
    door_.call_state(attempts.epoch(), now);
    watch.returned = true;
}

void Handle::opened(Attempts& attempts, int status) {
    expect_io_thread(attempts.executor());
    {
        const auto held = attempts_wait_.lock();
        if (&attempts != attempts_.get()) return;  // open() gave them up
        if (status == ZUMAVO_WS_SDK_OK) {
            link_up_ = true;
            State opening = State::opening;
            state_.compare_exchange_strong(opening, State::open);
        }
        open_status_ = status;
    }
    attempts_wait_.wake();
    // Outside the lock: the callback may close the handle, which takes it.
    if (status == ZUMAVO_WS_SDK_OK && state_.load() == State::open) report_state(attempts);
}

void Handle::reconnected(Attempts& attempts) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    reconnections_.fetch_add(1, std::memory_order_relaxed);
    link_up_ = true;
    if (state_.load() == State::open) report_state(attempts);
}

void Handle::malformed(Attempts& attempts) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    malformed_messages_.fetch_add(1, std::memory_order_relaxed);
}

void Handle::closed(Attempts& attempts, const LinkEnd& end) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    LinkEnd asked = end;  // whatever ended the link, close() asked for it
    asked.reason = LinkEndReason::closed;
    end_.set(asked);
}

void Handle::frame(Attempts& attempts, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) {
    // Per frame: reached from the link's read, which checks the thread.
    if (!door_.current(attempts.epoch())) return;
    const std::uint64_t arrived_ns = steady_ns(arrived);
    UnwindWatch watch{*this, attempts};
    door_.call_pose(attempts.epoch(), frame, [&]() noexcept {
        last_frame_.store(frame, arrived_ns);
        return state_.load() != State::stopping;
    });
    watch.returned = true;
}

bool Handle::lost(Attempts& attempts, const LinkEnd& end) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return false;
    link_up_ = false;
    State open = State::open;
    const State after = reconnect_ ? State::open : State::dropped;
    if (!state_.compare_exchange_strong(open, after)) return false;  // closing or released
    end_.set(end);
    log_.info([&] {
        return std::string{"unexpected close: the state and close callbacks run, then "} +
               (reconnect_ ? "reconnection" : "the handle is closed");
    });
    report_state(attempts);
    UnwindWatch watch{*this, attempts};
    door_.call_close(attempts.epoch());
    watch.returned = true;
    // Closed or released from the callback: no reconnection.
    return reconnect_ && state_.load() == State::open;
}

void Handle::ended(Attempts& attempts) {
    expect_io_thread(attempts.executor());
    {
        const auto held = attempts_wait_.lock();
        if (&attempts != attempts_.get()) return;
        attempts_ended_ = true;
    }
    attempts_wait_.wake();
}

}  // namespace zumavo_sdk
