#include "handle/attempts.hpp"

#include "io/forced_unwind.hpp"
#include "log/status_text.hpp"

#include <wire/frame_codec.hpp>

#include <boost/asio/post.hpp>

#include <string>
#include <utility>

namespace zumavo_sdk {

Attempts::Attempts(std::shared_ptr<IoThreadShare> io_thread, std::shared_ptr<AttemptsEvents> handle, std::uint64_t epoch,
                       Endpoint endpoint, const Timeouts& timeouts, Connector connector, const DiagnosticLog& log,
                       FirstFailure first_failure)
    : io_thread_(std::move(io_thread)),
      handle_(std::move(handle)),
      epoch_(epoch),
      endpoint_(std::move(endpoint)),
      timeouts_(timeouts),
      connect_(std::move(connector)),
      log_(log),
      first_failure_(first_failure),
      reconnect_timer_(io_thread_->context()),
      backoff_(timeouts.reconnect_first_step, timeouts.reconnect_max_step, timeouts.reconnect_reset_after) {}

void Attempts::start() {
    expect_io_thread(executor());
    self_ = shared_from_this();
    start_attempt();
}

void Attempts::close() {
    expect_io_thread(executor());
    if (finished_) return;
    closing_ = true;
    reconnect_timer_.cancel();
    if (opening_) opening_->cancel();
    opening_.reset();
    // The link's end, at the latest after the closing handshake's timeout, finishes.
    if (!link_ || !link_->close()) finish();
}

void Attempts::abandon() {
    expect_io_thread(executor());
    if (finished_) return;
    closing_ = true;
    finish();
}

bool Attempts::send_text(std::string text, std::function<void(bool)> done) {
    expect_io_thread(executor());
    return !finished_ && link_ && link_->send_text(std::move(text), std::move(done));
}

void Attempts::start_attempt() {
    expect_io_thread(executor());
    or_on_exception(
        [&] {
            opening_ = connect_(context(), endpoint_, [self = shared_from_this()](OpeningResult result) {
                self->on_opened(std::move(result));
            });
        },
        [&] {
            // Out of memory, or no lookup thread, before the opening's deadline runs: nothing else would report.
            opening_.reset();
            attempt_failed(ZUMAVO_WS_SDK_E_INTERNAL);
        });
}

void Attempts::on_opened(OpeningResult result) {
    expect_io_thread(executor());
    opening_.reset();
    if (result.status != ZUMAVO_WS_SDK_OK) return attempt_failed(result.status);
    const bool made = or_on_exception(
        [&] {
            LinkEvents& events = *this;
            link_ = std::make_shared<Link>(context(), std::move(result.transport), result.leftover, events, log_,
                                           timeouts_);
            return true;
        },
        [] { return false; });
    if (!made) return attempt_failed(ZUMAVO_WS_SDK_E_INTERNAL);
    connected();
    link_->start();
}

// The attempt opened a link; the frames that came with the handshake follow.
void Attempts::connected() {
    expect_io_thread(executor());
    backoff_.connected(ReconnectBackoff::Clock::now());
    if (open_reported_) {  // a reconnection
        log_.info([&] { return "reconnected after " + std::to_string(reconnect_attempts_) + " attempts"; });
        reconnect_attempts_ = 0;
        return handle_->reconnected(*this);
    }
    reconnect_attempts_ = 0;  // a retried first attempt's
    open_reported_ = true;
    handle_->opened(*this, ZUMAVO_WS_SDK_OK);
}

void Attempts::attempt_failed(int status) {
    expect_io_thread(executor());
    if (!open_reported_ && first_failure_ == FirstFailure::ends) {
        // The first attempt: open() reports the status; nothing more happens.
        open_reported_ = true;
        handle_->opened(*this, status);
        return finish();
    }
    if (closing_) return;
    log_.info([&] { return "attempt to connect failed: " + status_text(status); });
    const auto next_attempt = schedule_reconnect(backoff_.next_delay());
    // The handle's state callback may close or release it: the timer is then cancelled.
    handle_->attempt_failed(*this, status, next_attempt);
}

std::chrono::steady_clock::time_point Attempts::schedule_reconnect(std::chrono::milliseconds delay) {
    expect_io_thread(executor());
    ++reconnect_attempts_;
    log_.info([&] {
        return "reconnecting in " + std::to_string(delay.count()) + " ms (attempt " +
               std::to_string(reconnect_attempts_) + ")";
    });
    reconnect_timer_.expires_after(delay);
    reconnect_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->closing_) self->start_attempt();
    });
    return reconnect_timer_.expiry();
}

void Attempts::on_message(Link& link, bool binary, std::span<const std::byte> bytes) {
    // Per frame: reached from the link's read, which checks the thread.
    // Anything but a pose frame is ignored; binary messages of another size are counted.
    if (!binary) return;
    if (bytes.size() != wire::frame_size) return handle_->malformed(*this);
    QuatMsg frame;
    wire::decode_frame(bytes.first<wire::frame_size>(), frame);
    link.frame_stamped(frame.timestamp_ms);
    handle_->frame(*this, frame, link.read_at());
}

void Attempts::on_clock_estimate(Link& link, const ClockEstimate& estimate) {
    expect_io_thread(executor());
    if (&link != link_.get() || finished_) return;
    handle_->clock_estimated(*this, estimate);
}

void Attempts::on_link_ended(Link& link, LinkEnd end) {
    expect_io_thread(executor());
    if (&link != link_.get() || finished_) return;  // the link has logged why
    if (closing_) {  // close() asked for this end, whatever its reason
        handle_->closed(*this, end);
        return finish();
    }
    backoff_.disconnected(ReconnectBackoff::Clock::now());
    // Drawn first, so that the state callback can say when the attempt comes.
    const auto delay = backoff_.next_delay();
    // The handle runs the close callback, which may close or release it.
    if (handle_->lost(*this, end, ReconnectBackoff::Clock::now() + delay) && !closing_) {
        schedule_reconnect(delay);
        return;
    }
    finish();
}

void Attempts::finish() {
    expect_io_thread(executor());
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    reconnect_timer_.cancel();
    if (opening_) opening_->cancel();
    opening_.reset();
    if (link_) link_->abandon();  // reported to on_link_ended, which ignores it now
    // The handle is told last, and let go: nothing here uses it or its log after this.
    const auto handle = std::move(handle_);
    handle->ended(*this);
    // The handle may drop its share at any time now; this handler may still be
    // inside (a link's report comes by reference): the last share of our own
    // goes only after it has returned. Out of memory it stays, a small leak.
    try {
        boost::asio::post(context(), [self = std::move(self_)] {});
    } catch (...) {
    }
}

}  // namespace zumavo_sdk
