// One WebSocket client after the upgrade request: completes the handshake,
// then sends the frames the shared FrameClock finds due (or back to back
// under --flood, many frames per write), slips in injected messages, reads
// the client's messages all the while, and ends as the options say: close
// frame, dropped TCP, or silence. What it streams is its uid's: that uid's
// performer of the walk, or the take the uid is given.
//
// All of it runs on the streams thread. Paced frames (paced_frames.hpp) go
// straight to the non-blocking socket; a frame due while the socket is full,
// or while another write is on its way, is skipped and counted rather than
// queued. Other sends are chained (a frame, then its injected messages, then
// the next frame), so at most one write is ever in flight; a shutdown that
// arrives mid-chain waits for the current write before its close frame goes out.
#pragma once

#include "connection_registry.hpp"
#include "connection_trace.hpp"
#include "streams/flood_frames.hpp"
#include "streams/frame_clock.hpp"
#include "streams/gathered_writes.hpp"
#include "streams/paced_frames.hpp"
#include "streams/streams_context.hpp"
#include "streams/upgrade_request.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace pose_service {

class PoseSession : public Connection,
                    public PacedConnection,
                    public std::enable_shared_from_this<PoseSession> {
public:
    PoseSession(boost::beast::tcp_stream&& stream, ConnectionTrace trace,
                const StreamsContext& context);
    ~PoseSession() override;

    void run(UpgradeRequest request);
    void shut_down() override;
    void abort() override;

    Clock::time_point next_due() const noexcept override { return paced_.next_due(); }
    void write_due(FrameClock& clock) override;

private:
    enum class Phase { handshaking, streaming, closing, silent, ended };

    void on_accept(boost::beast::error_code ec);
    void read_next();
    void on_read(boost::beast::error_code ec, std::size_t bytes);
    void on_text_message(std::string_view text);

    // Decides what follows a completed send: the next frame, the end, or silence.
    void continue_streaming();
    // Frames that may go before the next event (the end, silence, an injection).
    std::uint64_t frames_before_next_event() const;
    void join_clock();
    void leave_clock() noexcept;
    void send_flood();
    void on_frames_sent(std::uint64_t frames, boost::beast::error_code ec, std::size_t bytes);
    void after_frames_sent(std::uint64_t frames);
    void send_injected();
    void on_injected_sent(boost::beast::error_code ec, std::size_t bytes);
    void on_write_failed(boost::beast::error_code ec);
    // Lets gathered frames reach the socket before the connection ends or
    // falls silent (only --flood gathers).
    template <class Then>
    void after_gathered_frames(Then then);

    void start_close(boost::beast::websocket::close_code code, std::string_view reason);
    void on_closed(boost::beast::error_code ec);
    void go_silent();
    void discard_incoming();
    void on_discarded(boost::beast::error_code ec, std::size_t bytes);
    // Ends at once: FIN to the peer, socket closed, pending operations cancelled.
    void end(std::string_view reason);
    // --drop: the uid's connections end as end() does, a while after they opened.
    void start_drop_timer();
    void on_drop_due(boost::beast::error_code ec);

    boost::beast::websocket::stream<GatheredWrites<boost::beast::tcp_stream>> ws_;
    ConnectionTrace trace_;
    const StreamsContext& context_;
    UpgradeRequest request_;
    std::int64_t uid_ = 0;
    Performer performer_{};
    const takes::ReplayTake* take_ = nullptr;  // null: the performer's walk
    boost::asio::steady_timer drop_timer_;
    PacedFrames paced_;
    FloodFrames flood_;
    boost::beast::flat_buffer read_buffer_;
    std::optional<boost::asio::ip::tcp::socket> silent_socket_;  // the connection once silent
    std::array<char, 1024> discarded_{};
    std::size_t next_injected_ = 0;
    Phase phase_ = Phase::handshaking;
    bool writing_ = false;
    bool shutdown_requested_ = false;
};

}  // namespace pose_service
