#include "handle/handle.hpp"

#include "io/io_pool.hpp"
#include "log/status_text.hpp"
#include "opening/tcp_opening.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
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

// a + b, held at the ends of the range: a stamp from the far future or past
// gives an age that says so, not one that wrapped around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > most - b) return most;
    if (b < 0 && a < least - b) return least;
    return a + b;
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

void Handle::clear_outage() noexcept {
    reconnect_attempts_ = 0;
    last_attempt_status_ = 0;
    next_attempt_ns_ = 0;
}

std::shared_ptr<Attempts> Handle::current() const {
    const auto held = attempts_wait_.lock();
    return attempts_;
}


int Handle::last_frame(QuatMsg& out) const noexcept {
    const auto held = door_.hold();
    return last_frame_.load(out) ? ZUMAVO_WS_SDK_OK : ZUMAVO_WS_SDK_E_NO_FRAME;
}

int Handle::frame_age(const QuatMsg& frame, std::int64_t& age_ns) const noexcept {
    const ClockEstimate estimate = clock_.get();
    if (!estimate.ready) return ZUMAVO_WS_SDK_E_NOT_READY;
    const std::int64_t wall_now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Our wall clock now, on the service's: minus the stamp, in nanoseconds.
    constexpr std::uint64_t most_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
    const std::int64_t stamp_ns = frame.timestamp_ms > most_ms ? std::numeric_limits<std::int64_t>::max()
                                                                : static_cast<std::int64_t>(frame.timestamp_ms) * 1'000'000;
    age_ns = saturating_add(saturating_add(wall_now_ns, estimate.offset_ns), -stamp_ns);
    return ZUMAVO_WS_SDK_OK;
}

ZumavoWsSdkConnection Handle::connection_state() const noexcept {
    switch (state_.load()) {
        case State::opening: return ZUMAVO_WS_SDK_OPENING;
        case State::open: return link_up_.load() ? ZUMAVO_WS_SDK_OPEN : ZUMAVO_WS_SDK_RECONNECTING;
        case State::idle:
        case State::stopping:
        case State::lost: break;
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
    state.reconnect_attempts = reconnect_attempts_.load(std::memory_order_relaxed);
    state.last_attempt_status = last_attempt_status_.load(std::memory_order_relaxed);
    state.next_attempt_steady_ns = next_attempt_ns_.load(std::memory_order_relaxed);
    end_.copy_to(state);
    const ClockEstimate clock = clock_.get();
    state.round_trip_ns = clock.round_trip_ns;
    state.service_clock_offset_ns = clock.offset_ns;
    state.clock_uncertainty_ns = clock.uncertainty_ns;
    state.clock_ready = clock.ready ? 1u : 0u;
    state.now_steady_ns = steady_ns(std::chrono::steady_clock::now());  // last: never before the last frame's arrival
    return state;
}

std::shared_ptr<Attempts> Handle::start_opening(Endpoint endpoint, bool waited, int& status) {
    // Claimed before anything changes: an asynchronous open from a callback
    // takes no api_mutex_, and whichever open claims the handle first goes on.
    State before = state_.load();
    do {
        if (before != State::idle && before != State::lost) {
            status = ZUMAVO_WS_SDK_E_ALREADY_OPEN;
            return nullptr;
        }
    } while (!state_.compare_exchange_weak(before, State::opening));
    // Earlier attempts that are still ending (closed from a callback, or
    // their close ran out of time) end by themselves; their callbacks are turned away.
    log_.info([&] { return std::string{waited ? "opening" : "opening asynchronously"} + " ws://" +
                           endpoint.host_header + endpoint.target; });
    std::shared_ptr<IoThreadShare> io_thread;
    try {
        io_thread = IoPool::instance().share();
    } catch (const std::system_error&) {
        state_ = before;
        status = ZUMAVO_WS_SDK_E_INTERNAL;  // no thread (resource limit): as if never opened
        return nullptr;
    }
    {
        const auto held = door_.hold();
        last_frame_.clear();
    }
    link_up_ = false;
    malformed_messages_ = 0;
    reconnections_ = 0;
    clock_.clear();
    clear_outage();
    const std::uint64_t epoch = door_.open();
    std::shared_ptr<AttemptsEvents> events{shared_from_this(), this};
    const auto first_failure =
        !waited && reconnect_ ? Attempts::FirstFailure::retried : Attempts::FirstFailure::ends;
    auto attempts = std::make_shared<Attempts>(std::move(io_thread), std::move(events), epoch, std::move(endpoint),
                                               timeouts_, connect_, log_, first_failure);
    {
        const auto held = attempts_wait_.lock();
        attempts_ = attempts;
        attempts_ended_ = false;
        open_status_.reset();
        open_waited_ = waited;
    }
    post_to(attempts, [attempts] { attempts->start(); });
    status = ZUMAVO_WS_SDK_OK;
    return attempts;
}

int Handle::open_async(Endpoint endpoint) {
    // From a callback no lock: the claim in start_opening keeps opens apart.
    std::unique_lock<std::mutex> lock;
    if (!IoPool::instance().on_io_thread()) lock = std::unique_lock{api_mutex_};
    int status = ZUMAVO_WS_SDK_OK;
    start_opening(std::move(endpoint), false, status);
    return status;
}

int Handle::open(Endpoint endpoint) {
    if (IoPool::instance().on_io_thread()) return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
    const std::lock_guard lock{api_mutex_};
    int status = ZUMAVO_WS_SDK_OK;
    const auto attempts = start_opening(std::move(endpoint), true, status);
    if (!attempts) return status;

    // The opening reports by its deadline, unless its thread is held up by
    // another handle's callback that stalls: then the attempt is given up.
    status = ZUMAVO_WS_SDK_E_TIMEOUT;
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
        State opening = State::opening;  // an asynchronous open's first attempt
        if (!state_.compare_exchange_strong(open, State::idle) &&
            !state_.compare_exchange_strong(opening, State::idle)) {
            return ZUMAVO_WS_SDK_E_NOT_OPEN;
        }
        clear_outage();
        door_.shut();  // at once from this handle's own callback
        clock_.clear();  // closed: no connection to estimate
        end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
        if (const auto attempts = current()) post_to(attempts, [attempts] { attempts->close(); });
        return ZUMAVO_WS_SDK_OK;
    }
    const std::lock_guard lock{api_mutex_};
    const auto attempts = current();
    if (!attempts) return ZUMAVO_WS_SDK_E_NOT_OPEN;
    // Opening here is an asynchronous open's: a blocking one holds api_mutex_ till it has an outcome.
    const State before = state_.exchange(State::stopping);
    const bool was_open = before == State::open || before == State::opening;
    if (was_open) end_.set(ZUMAVO_WS_SDK_OK, 0, closed_as_asked);  // the service's answer adds its code
    post_to(attempts, [attempts] { attempts->close(); });
    {
        // The closing handshake's bound, and a margin for an I/O thread slow to run its timers.
        auto held = attempts_wait_.lock();
        attempts_wait_.wait_for(held, timeouts_.close_handshake + timeouts_.thread_stop_margin,
                                [&] { return attempts_ended_; });
        attempts_.reset();
    }
    clear_outage();  // after the attempts have ended: none reports a failure after it
    door_.shut();
    clock_.clear();  // closed: no connection to estimate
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
    bool waited = true;
    {
        const auto held = attempts_wait_.lock();
        if (&attempts != attempts_.get()) return;  // open() gave them up
        if (status == ZUMAVO_WS_SDK_OK) {
            link_up_ = true;
            clock_.clear();
            clear_outage();
            // Open already when a retried first attempt failed before.
            State opening = State::opening;
            state_.compare_exchange_strong(opening, State::open);
        }
        open_status_ = status;
        waited = open_waited_;
    }
    attempts_wait_.wake();
    // Outside the lock: the callback may close the handle, which takes it.
    if (status == ZUMAVO_WS_SDK_OK) {
        if (state_.load() == State::open) report_state(attempts);
        return;
    }
    // A failed blocking open reports itself; an asynchronous one ends here,
    // unless close() came first.
    if (waited) return;
    State opening = State::opening;
    if (!state_.compare_exchange_strong(opening, State::lost)) return;
    end_.set(status, 0, status_meaning(status));
    report_state(attempts);
}

void Handle::reconnected(Attempts& attempts) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    reconnections_.fetch_add(1, std::memory_order_relaxed);
    clear_outage();
    clock_.clear();  // another connection, perhaps to a service restarted with another clock
    link_up_ = true;
    if (state_.load() == State::open) report_state(attempts);
}

void Handle::malformed(Attempts& attempts) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    malformed_messages_.fetch_add(1, std::memory_order_relaxed);
}

void Handle::clock_estimated(Attempts& attempts, const ClockEstimate& estimate) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    clock_.set(estimate);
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

bool Handle::lost(Attempts& attempts, const LinkEnd& end, std::chrono::steady_clock::time_point next_attempt) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return false;
    link_up_ = false;
    clock_.clear();  // the lost link's clock is no estimate for the next
    State open = State::open;
    const State after = reconnect_ ? State::open : State::lost;
    if (!state_.compare_exchange_strong(open, after)) return false;  // closing or released
    end_.set(end);
    reconnect_attempts_ = 0;
    last_attempt_status_ = 0;
    next_attempt_ns_ = reconnect_ ? steady_ns(next_attempt) : 0;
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

void Handle::attempt_failed(Attempts& attempts, int status, std::chrono::steady_clock::time_point next_attempt) {
    expect_io_thread(attempts.executor());
    if (!door_.current(attempts.epoch())) return;
    // An asynchronous open's first attempt failed: reconnecting from now on.
    State opening = State::opening;
    state_.compare_exchange_strong(opening, State::open);
    if (state_.load() != State::open) return;  // closing or released
    reconnect_attempts_.fetch_add(1, std::memory_order_relaxed);
    last_attempt_status_ = status;
    next_attempt_ns_ = steady_ns(next_attempt);
    report_state(attempts);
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
