// One browser's WebSocket: the hello, each performer's skeleton, then state
// texts and frames, one write at a time. A frame that arrives while a write
// is under way is not queued: when the write ends the browser gets that
// performer's newest frame, and the ones it never saw are counted as skipped
// for that performer. The performers with a new frame take turns, so that
// one performer's frames never hold back another's. The socket's send buffer is kept
// small, so that the kernel does not queue seconds of old frames in its stead.
// What the browser sends is read: a time request is answered with the relay's
// clock as the next text, before the skeletons and states still due (a newer
// request replaces one not answered yet), anything else is dropped; a message
// over 4 KiB, or over 64 KiB in a second, ends the session. A browser that does not answer pings
// for 10 s, or whose write has not ended after 10 s, is closed.
#pragma once

#include "web/server_context.hpp"
#include "web/viewer_messages.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <zumavo_ws_sdk.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace relay::web {

// Some 40 frames; the kernel doubles what it is asked for.
inline constexpr int send_buffer_bytes = 8 * 1024;

class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
public:
    ViewerSession(boost::beast::tcp_stream&& stream, ServerContext& context);
    ~ViewerSession();

    void run(boost::beast::http::request<boost::beast::http::empty_body> request);
    // A newer frame of some performer is in context.performers[p].latest.
    void frame_ready();
    // Time to tell the browser performer p's state (context.performers[p].state) again.
    void state_ready(std::size_t performer);
    // Ends the connection when a write has been under way for write_timeout.
    void check_write(std::chrono::steady_clock::time_point now) noexcept;
    // Ends the connection at once.
    void abort() noexcept;

private:
    void on_accept(boost::beast::error_code ec);
    void read_next();
    void on_read(boost::beast::error_code ec, std::size_t bytes);
    // Starts the next write if none is under way: a text first, else a performer's newest frame.
    void pump();
    // The next text due, if any, into text_out_.
    bool next_text();
    void on_written(boost::beast::error_code ec, std::size_t bytes);
    void end() noexcept;

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    ServerContext& context_;
    boost::beast::flat_buffer in_;
    bool accepted_ = false;
    bool ended_ = false;
    bool writing_ = false;
    std::chrono::steady_clock::time_point write_started_{};
    // What this browser has had of one performer.
    struct Seat {
        std::uint64_t sent_number = 0;  // the slot's number of the frame sent last
        std::uint64_t skipped = 0;
        bool state_pending = true;
    };
    std::vector<Seat> seats_;
    bool hello_pending_ = true;
    std::optional<double> time_request_;  // the page_ms of the time request to answer next
    std::size_t skeletons_sent_ = 0;
    std::size_t next_turn_ = 0;  // the performer whose frame goes first at the next write
    std::string text_out_;
    FrameMessage frame_out_{};
    std::chrono::steady_clock::time_point window_start_{};
    std::size_t window_bytes_ = 0;
};

}  // namespace relay::web
