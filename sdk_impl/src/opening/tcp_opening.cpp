/*
 * Opens a TCP connection to the service and performs the WebSocket upgrade on it, all under one
 * deadline. start() arms the timer and begins the name lookup; each successful completion then
 * starts the next step: connect, send the request, read the answer's header, check it. The steps
 * share done_, which is both the callback to report through and the sign that the attempt is still
 * running. Success, failure and the deadline empty it as they report, and cancel() empties it
 * without reporting, so at most one result gets out.
 */
#include "opening/tcp_opening.hpp"

#include "log/log_text.hpp"
#include "io/name_lookup.hpp"
#include "io/socket_transport.hpp"
#include "opening/open_status.hpp"
#include "websocket/opening_handshake.hpp"

#include <zumavo_ws_sdk.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

// Pending operations hold shared pointers to the attempt, so it lives until the last of them
// completes, even if the caller lets go of it earlier.
class TcpOpening final : public Opening, public std::enable_shared_from_this<TcpOpening> {
    // The completion of one step, dropped once the attempt has finished (at
    // its deadline, or cancelled): a late completion starts nothing.
    template <class... Args>
    auto next(void (TcpOpening::*step)(Args...)) {
        return [self = shared_from_this(), step](Args... args) {
            if (self->done_) ((*self).*step)(args...);
        };
    }

public:
    TcpOpening(net::io_context& io, Endpoint endpoint, const DiagnosticLog& log, OpeningDone done)
        : io_(io), endpoint_(std::move(endpoint)), log_(log), done_(std::move(done)), socket_(io), deadline_(io) {}

    void start(std::chrono::milliseconds deadline) {
        deadline_.expires_after(deadline);
        // Cancelling the timer completes this wait with an error, which is skipped; only a real
        // expiry goes on to on_deadline().
        deadline_.async_wait([self = shared_from_this(), deadline](const error_code& error) {
            if (!error) self->on_deadline(deadline);
        });
        look_up(endpoint_.host, endpoint_.port, socket_.get_executor(), next(&TcpOpening::on_resolved));
    }

    void cancel() noexcept override {
        // Cleared, not called: the completions that stop() brings about find it empty, and next()
        // drops them.
        done_ = nullptr;
        stop();
    }

private:
    void on_deadline(std::chrono::milliseconds deadline) {
        // An expiry already queued when the timer is cancelled still arrives without an error,
        // after the attempt has finished.
        if (!done_) return;
        // Reported now, not when the cancelled operation completes: a name
        // lookup cannot be interrupted and may take longer.
        log_.info([&] { return "no answer within " + milliseconds_text(deadline) + " while " + step_; });
        fail(ZUMAVO_WS_SDK_E_TIMEOUT);
    }

    void on_resolved(const error_code& error, const tcp::resolver::results_type& results) {
        if (error) {
            log_.info([&] { return "name lookup of " + endpoint_.host + " failed: " + error.message(); });
            return fail(open_failure_status(OpenStep::resolve, error));
        }
        log_.info([&] {
            std::string found;
            for (const auto& entry : results) found += (found.empty() ? "" : ", ") + entry.endpoint().address().to_string();
            return "name lookup of " + endpoint_.host + ": " + found;
        });
        step_ = "connecting";
        net::async_connect(
            socket_, results,
            [self = shared_from_this()](const error_code& previous, const tcp::endpoint& next) {
                return self->on_connect_attempt(previous, next);
            },
            next(&TcpOpening::on_connected));
    }

    // Before each address async_connect tries: the previous one's failure, if any.
    bool on_connect_attempt(const error_code& previous, const tcp::endpoint& next) {
        // Not set before the first address. With two addresses, the first one's failure is logged
        // here before the second is tried, and the second one's in on_connected().
        if (previous) {
            log_.info([&] { return "connect to " + address_text(connecting_to_) + " failed: " + previous.message(); });
        }
        connecting_to_ = next;
        log_.debug([&] { return "connecting to " + address_text(next); });
        // Returning false would make async_connect skip this address.
        return true;
    }

    void on_connected(const error_code& error, const tcp::endpoint& peer) {
        if (error) {
            log_.info([&] { return "connect to " + address_text(connecting_to_) + " failed: " + error.message(); });
            // A connect that the system itself timed out becomes E_TIMEOUT here, a refused one
            // E_CONNECT.
            return fail(open_failure_status(OpenStep::connect, error));
        }
        log_.info([&] { return "connected to " + address_text(peer); });
        step_ = "waiting for the answer to the upgrade request";
        error_code ignored;  // without it only the pings and the close frame go out later
        socket_.set_option(tcp::no_delay(true), ignored);
        // Kept in a member because the write and the read that follow use its request, buffer and
        // parser until they complete.
        handshake_.emplace(endpoint_.host_header, endpoint_.target);
        http::async_write(socket_, handshake_->request(), next(&TcpOpening::on_request_written));
    }

    void on_request_written(const error_code& error, std::size_t) {
        if (error) {
            log_.info([&] { return "upgrade request not sent: " + error.message(); });
            return fail(open_failure_status(OpenStep::handshake, error));
        }
        // Stops at the end of the header; bytes past it that arrived in the same read stay in the
        // buffer.
        http::async_read_header(socket_, handshake_->buffer(), handshake_->parser(), next(&TcpOpening::on_response));
    }

    void on_response(const error_code& error, std::size_t) {
        if (error) {
            log_.info([&] { return "no answer to the upgrade request: " + error.message(); });
            return fail(open_failure_status(OpenStep::handshake, error));
        }
        // Beast gives the version as major times ten plus minor, so 11 is logged as HTTP/1.1.
        log_.info([&] {
            const auto& answer = handshake_->parser().get();
            return "upgrade answer: HTTP/" + std::to_string(answer.version() / 10) + "." +
                   std::to_string(answer.version() % 10) + " " + std::to_string(answer.result_int()) + " " +
                   std::string{answer.reason()};
        });
        if (const UpgradeCheck check = handshake_->accepted(); check != UpgradeCheck::accepted) {
            log_.info([&] { return "upgrade refused: " + std::string{describe(check)}; });
            return fail(ZUMAVO_WS_SDK_E_HANDSHAKE);
        }
        // Frames that came with the answer are the start of the stream.
        const auto leftover = handshake_->leftover();
        // The leftover bytes go into a vector of their own, since the handshake's buffer ends with
        // this object.
        OpeningResult opened{ZUMAVO_WS_SDK_OK,
                             socket_transport(io_, std::move(socket_)),
                             {leftover.begin(), leftover.end()}};
        deadline_.cancel();
        // Taken out of done_ first, so that a cancel() from inside the callback cannot destroy the
        // function while it runs.
        std::exchange(done_, nullptr)(std::move(opened));
    }

    // Needs a non-empty done_, since calling an empty std::function throws; next() and
    // on_deadline() check it before any path gets here. The socket is closed before the report
    // goes out.
    void fail(int status) {
        stop();
        std::exchange(done_, nullptr)(OpeningResult{status, nullptr, {}});
    }

    void stop() noexcept {
        deadline_.cancel();
        error_code ignored;
        socket_.close(ignored);
        // handshake_ stays: a cancelled read may still hold its buffer and parser.
    }

    net::io_context& io_;
    const Endpoint endpoint_;
    const DiagnosticLog& log_;
    OpeningDone done_;  // empty once the attempt has finished
    tcp::socket socket_;
    net::steady_timer deadline_;
    std::optional<OpeningHandshake> handshake_;

    // For the log only: where the opening stands.
    const char* step_ = "looking up the host";
    tcp::endpoint connecting_to_;
};

}  // namespace

// Keeps io and log by reference, so both must outlive the attempt's last completion; the endpoint
// is copied. start() is separate from the constructor because shared_from_this() needs the
// shared_ptr made here.
std::shared_ptr<Opening> open_tcp_link(net::io_context& io, const Endpoint& endpoint, const DiagnosticLog& log,
                                       std::chrono::milliseconds deadline, OpeningDone done) {
    auto opening = std::make_shared<TcpOpening>(io, endpoint, log, std::move(done));
    opening->start(deadline);
    return opening;
}

}  // namespace zumavo_sdk
