/*
 * Runs the web server on its own thread and carries frames and states to it from the callers'
 * threads. The constructor binds the port, so a failure to listen is thrown there; start() then
 * queues the first accept and tick and launches the thread. offer() stores a frame in its
 * performer's slot and posts a wakeup, on which on_wake() copies new frames into context_ and
 * prompts the viewers. publish_state() leaves a state under state_mutex_ for tick() to collect.
 * Once the thread runs, the views and the viewer list in context_ belong to it and need no lock.
 */
#include "web/web_server.hpp"

#include "web/http_session.hpp"
#include "web/server_thread_check.hpp"
#include "web/timeouts.hpp"
#include "web/viewer_messages.hpp"
#include "web/viewer_session.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace relay::web {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

// Dividing one duration by another gives a plain count of whole ticks.
constexpr auto ticks_per_state = state_interval / tick_interval;
// Connections still reading their first request, beside the browsers.
constexpr std::size_t max_http_connections = 64;

// Appended piece by piece: GCC 12 at -O3 misreads "[" + text as an overlapping copy (-Wrestrict).
std::string host_text(std::string_view host) {
    // A host with a colon is an IPv6 address, which a URL needs in brackets to tell its colons
    // from the port's.
    const bool bracketed = host.find(':') != std::string_view::npos;
    std::string text;
    if (bracketed) text += '[';
    text += host;
    if (bracketed) text += ']';
    return text;
}

std::vector<LatestFrameSlot> slots_for(const std::vector<PerformerSeat>& performers) {
    // Thrown before any socket is opened. From here on, index p means the same performer in
    // slots_, published_ and context_.performers.
    if (performers.empty()) throw std::invalid_argument("the web server needs a performer");
    return std::vector<LatestFrameSlot>(performers.size());
}

std::string hello_for(const std::vector<PerformerSeat>& performers) {
    std::vector<std::int64_t> uids;
    for (const PerformerSeat& seat : performers) uids.push_back(seat.uid);
    return hello_message(uids);
}

std::vector<PerformerView> views_of(const std::vector<PerformerSeat>& performers) {
    std::vector<PerformerView> views;
    for (const PerformerSeat& seat : performers) {
        // The skeleton text is built once here and reused for every viewer; the state and newest
        // frame start empty.
        views.push_back({seat.uid, skeleton_message(seat.uid, seat.rest), {}, {}});
    }
    return views;
}

}  // namespace

// The context's io reference is bound before io_ is built; it is only used once the server runs.
WebServer::WebServer(const WebAddress& address, std::size_t max_viewers, const ViewerFiles& files,
                     std::vector<PerformerSeat> performers)
    : slots_(slots_for(performers)),
      published_(performers.size()),
      context_{io_, files, max_viewers, false, hello_for(performers), slots_, views_of(performers), {}, 0,
               attached_, nullptr, nullptr},
      acceptor_(io_),
      tick_timer_(io_),
      accept_retry_timer_(io_) {
    const std::string where = host_text(address.host) + ":" + std::to_string(address.port);
    try {
        tcp::resolver resolver(io_);
        const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                              tcp::resolver::passive | tcp::resolver::numeric_service);
        // Only the first address the host resolves to is listened on.
        const tcp::endpoint endpoint = results.begin()->endpoint();
        acceptor_.open(endpoint.protocol());
        // Needs an open socket and takes effect at bind, hence its place between the two.
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
        // Read back after bind: for port 0 only the socket knows which port the system chose.
        const tcp::endpoint bound = acceptor_.local_endpoint();
        context_.loopback_only = bound.address().is_loopback();
        url_ = "http://";
        url_ += host_text(bound.address().to_string());
        url_ += ':';
        url_ += std::to_string(bound.port());
        url_ += '/';
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("--web " + where + ": cannot listen: " + e.code().message());
    }
}

WebServer::~WebServer() {
    // run() returns once the handler under way has ended. The join comes before the members are
    // destroyed, since handlers use them.
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void WebServer::set_frame_sent_hook(FrameSentHook hook, void* user) noexcept {
    // Written without a lock and read by the sessions on the server's thread, so the hook must be
    // set before start().
    context_.frame_sent = hook;
    context_.frame_sent_user = user;
}

void WebServer::start() {
    // Queued before the thread exists, so that run() finds work and does not return at once; both
    // steps then run on the server's thread.
    net::post(io_, [this] {
        expect_server_thread(io_);
        accept_next();
        tick();
    });
    thread_ = std::thread([this] {
        // After an exception run() can be entered again as it is, and the handlers still queued go
        // on. A normal return ends the thread.
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& e) {
                // A session's failure (out of memory, say) ends that handler, not the relay.
                std::cerr << "pose_relay: web server: " << e.what() << std::endl;
            }
        }
    });
}

void WebServer::offer(std::size_t performer, const QuatMsg& msg) noexcept {
    if (performer >= slots_.size()) {
        std::fputs("pose_relay: a frame offered for a performer the web server does not have\n", stderr);
        std::abort();
    }
    // Stored even when no browser is attached: a session that opens later reads the slots in its
    // constructor.
    slots_[performer].store(msg, std::chrono::steady_clock::now());
    if (attached_.load(std::memory_order_relaxed) == 0) return;
    // One wakeup pending covers every performer's frames stored before it runs.
    if (wake_pending_.exchange(true, std::memory_order_acq_rel)) return;
    // Posted rather than called, because sessions may be touched only on the server's thread.
    net::post(io_, net::bind_allocator(WakeAllocator<void>(wake_arena_), [this] { on_wake(); }));
}

namespace {

// What the page shows at once; the counts go out with the next regular state.
bool news(const ServiceState& before, const ServiceState& now) {
    const ZumavoWsSdkState& a = before.record;
    const ZumavoWsSdkState& b = now.record;
    return a.connection != b.connection || a.end_status != b.end_status || a.end_close_code != b.end_close_code ||
           a.reconnections != b.reconnections || a.clock_ready != b.clock_ready || before.retrying != now.retrying ||
           before.take != now.take ||
           std::strncmp(a.end_reason, b.end_reason, sizeof a.end_reason) != 0;
}

}  // namespace

void WebServer::publish_state(std::size_t performer, const ServiceState& state) {
    PublishedState& published = published_.at(performer);
    const std::lock_guard lock(state_mutex_);
    // Counts changes between successive publications, not against what was sent: a connection that
    // drops and reopens between two ticks raises the version twice, and the next tick sends the
    // final state once.
    if (news(published.state, state)) ++published.version;
    published.state = state;
}

void WebServer::accept_next() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        on_accept(ec, std::move(socket));
    });
}

void WebServer::on_accept(boost::system::error_code ec, tcp::socket socket) {
    expect_server_thread(io_);
    // The acceptor was closed or cancelled, so no further accept is started.
    if (ec == net::error::operation_aborted) return;
    if (ec) {
        // Out of file descriptors, say: wait a little rather than spin on the same error.
        accept_retry_timer_.expires_after(accept_retry_delay);
        accept_retry_timer_.async_wait([this](boost::system::error_code wait_ec) {
            expect_server_thread(io_);
            if (!wait_ec) accept_next();
        });
        return;
    }
    // With 8 viewers allowed the limit is 72. Beyond it the socket is closed as it goes out of
    // scope, and accepting goes on.
    if (context_.http_connections < max_http_connections + context_.max_viewers) {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), context_)->run();
    }
    accept_next();
}

void WebServer::on_wake() {
    expect_server_thread(io_);
    // Cleared before reading: a frame stored from here on posts another wakeup.
    wake_pending_.store(false, std::memory_order_release);
    for (std::size_t p = 0; p < slots_.size(); ++p) {
        LatestFrameSlot::Copy& latest = context_.performers[p].latest;
        // The wakeup does not say whose frame is new, so the numbers tell. If a slot went from 5
        // to 8 since the last one, only frame 8 is loaded, and a session that last sent 5 counts
        // two as skipped.
        if (slots_[p].number() != latest.number) slots_[p].load(latest);
    }
    // frame_ready() must not end a session, as that would erase from the list being walked; a
    // failed write is reported later, in on_written().
    for (ViewerSession* viewer : context_.viewers) viewer->frame_ready();
}

void WebServer::tick() {
    expect_server_thread(io_);
    // Every performer's state at the regular beat; a performer's news at once.
    const bool beat = ++ticks_since_state_ >= ticks_per_state;
    if (beat) ticks_since_state_ = 0;
    for (std::size_t p = 0; p < published_.size(); ++p) {
        PublishedState& published = published_[p];
        {
            // Held only for the copy, so that publish_state() does not wait while the viewers'
            // messages are built.
            const std::lock_guard lock(state_mutex_);
            if (!beat && published.version == published.sent_version) continue;
            context_.performers[p].state = published.state;
            // Taken under the same lock as the state, so a change published just afterwards still
            // differs and goes out at the next tick.
            published.sent_version = published.version;
        }
        for (ViewerSession* viewer : context_.viewers) viewer->state_ready(p);
    }
    // Backwards: a viewer that ends takes itself, and only itself, out of the list.
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = context_.viewers.size(); i-- > 0;) context_.viewers[i]->check_write(now);
    // Set again only when the work is done, so ticks never overlap.
    tick_timer_.expires_after(tick_interval);
    tick_timer_.async_wait([this](boost::system::error_code ec) {
        expect_server_thread(io_);
        if (!ec) tick();
    });
}

}  // namespace relay::web
