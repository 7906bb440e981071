// A stream layer under the WebSocket that gathers what is written and hands
// the socket large writes. Under --flood one send() call per 412-byte frame
// costs far more than the frame; gathered, the service writes frames many
// times faster than a client reads them.
//
// Order is kept: every byte the WebSocket writes (frames, and its own pongs
// and close frames) goes through the one buffer. A write completes once its
// bytes are copied; the socket gets them when `flush_at` bytes have gathered,
// on async_flush, or at the closing handshake's teardown. With flush_at 0
// (the default) and nothing gathered, writes pass straight to the socket. Past hold_at gathered bytes a write completes only when the socket
// has taken the older ones, so a slow reader holds the writer back.
//
// try_write writes at once what the socket takes, without waiting, and only
// when nothing else is on its way: paced frames never queue behind a full
// socket, and never cut into the WebSocket's own messages.
// Not thread-safe: one strand.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace pose_service {

template <class NextLayer>
class GatheredWrites {
public:
    using executor_type = typename NextLayer::executor_type;
    using next_layer_type = NextLayer;
    using error_code = boost::system::error_code;

    explicit GatheredWrites(NextLayer&& next)
        : next_(std::move(next)), state_(std::make_shared<State>(next_.get_executor())) {
        state_->next = &next_;
    }
    ~GatheredWrites() { state_->next = nullptr; }  // a write still in flight must not start another
    GatheredWrites(GatheredWrites&&) = delete;

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // Nothing gathered or on its way: the socket has taken every byte.
    bool idle() const noexcept { return !state_->flushing && state_->waiting.empty() && state_->passing == 0; }

    // Writes buffers now, as far as the socket takes them without waiting (it
    // must be in non-blocking mode), the rest gathered to follow. Writes
    // nothing, and says would_block, while the socket is full or another
    // write is on its way; otherwise the first error of the stream, if any.
    template <class ConstBuffers>
    error_code try_write(const ConstBuffers& buffers) {
        State& state = *state_;
        if (state.failed) return state.failed;
        if (!idle()) return boost::asio::error::would_block;
        error_code ec;
        const std::size_t written = next_.socket().write_some(buffers, ec);
        if (ec == boost::asio::error::try_again) ec = boost::asio::error::would_block;
        if (ec) return ec;
        boost::beast::buffers_suffix<ConstBuffers> rest{buffers};
        rest.consume(written);
        const std::size_t size = boost::asio::buffer_size(rest);
        if (size > 0) {
            state.waiting.resize(size);
            boost::asio::buffer_copy(boost::asio::buffer(state.waiting), rest);
            start_flush(state_);
        }
        return {};
    }

    // How many bytes gather before the socket gets them; 0: every write at once.
    void flush_at(std::size_t bytes) {
        state_->flush_at = bytes;
        maybe_flush(state_);
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) { gather(data, std::move(handler)); }, token,
            buffers);
    }

    // Completes once every byte written so far has reached the socket, or with
    // the error that stopped it.
    template <class Token>
    auto async_flush(Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code)>(
            [this](auto handler) {
                State& state = *state_;
                if (state.failed || (!state.flushing && state.waiting.empty())) {
                    return post(state, std::move(handler), state.failed);
                }
                state.flushed.emplace_back(
                    [h = std::move(handler)](error_code ec, std::size_t) mutable { std::move(h)(ec); });
                if (!state.flushing) start_flush(state_);
            },
            token);
    }

private:
    using WriteHandler = boost::asio::any_completion_handler<void(error_code, std::size_t)>;
    static constexpr std::size_t min_hold_at = 256 * 1024;

    struct State {
        explicit State(executor_type ex) : executor(std::move(ex)) {}
        executor_type executor;
        NextLayer* next = nullptr;
        std::size_t flush_at = 0;
        std::vector<unsigned char> waiting;    // gathered, not yet handed to the socket
        std::vector<unsigned char> in_flight;  // handed to the socket
        std::vector<std::pair<WriteHandler, std::size_t>> held;  // writes past hold_at
        std::vector<WriteHandler> flushed;     // async_flush callers
        bool flushing = false;
        int passing = 0;  // writes handed straight to the socket, not yet complete
        error_code failed;

        std::size_t hold_at() const { return std::max(min_hold_at, 2 * flush_at); }
    };

    // Handlers run from the executor, never inside the call that started them.
    template <class Handler, class... Args>
    static void post(State& state, Handler&& handler, Args... args) {
        boost::asio::post(state.executor, boost::beast::bind_front_handler(std::forward<Handler>(handler), args...));
    }

    template <class ConstBuffers, class Handler>
    void gather(const ConstBuffers& data, Handler&& handler) {
        State& state = *state_;
        // Not gathering: the write is the socket's own, complete when it is.
        if (state.flush_at == 0 && idle() && !state.failed) {
            ++state.passing;
            return next_.async_write_some(
                data, [shared = state_, h = std::move(handler)](error_code ec, std::size_t n) mutable {
                    --shared->passing;
                    std::move(h)(ec, n);
                });
        }
        if (state.failed) return post(state, std::move(handler), state.failed, std::size_t{0});
        const std::size_t size = boost::asio::buffer_size(data);
        const std::size_t old_size = state.waiting.size();
        state.waiting.resize(old_size + size);
        boost::asio::buffer_copy(boost::asio::buffer(state.waiting.data() + old_size, size), data);
        if (state.waiting.size() < state.hold_at()) {
            post(state, std::move(handler), error_code{}, size);
        } else {
            state.held.emplace_back(std::move(handler), size);
        }
        maybe_flush(state_);
    }

    static void maybe_flush(const std::shared_ptr<State>& shared) {
        State& state = *shared;
        if (!state.flushing && !state.waiting.empty() && state.waiting.size() >= state.flush_at) {
            start_flush(shared);
        }
    }

    static void start_flush(const std::shared_ptr<State>& shared) {
        State& state = *shared;
        state.flushing = true;
        state.in_flight.swap(state.waiting);
        state.waiting.clear();
        // Held writes are done once their bytes are on their way.
        for (auto& [handler, size] : std::exchange(state.held, {})) post(state, std::move(handler), error_code{}, size);
        boost::asio::async_write(*state.next, boost::asio::buffer(state.in_flight),
                                 [shared](error_code ec, std::size_t) { on_flushed(shared, ec); });
    }

    static void on_flushed(const std::shared_ptr<State>& shared, error_code ec) {
        State& state = *shared;
        state.flushing = false;
        state.in_flight.clear();
        if (ec && !state.failed) state.failed = ec;
        if (!state.failed && state.next) {
            if (!state.flushed.empty() && !state.waiting.empty()) return start_flush(shared);
            maybe_flush(shared);
            if (state.flushing) return;
        } else if (!state.failed) {
            state.failed = boost::asio::error::operation_aborted;  // the stream is gone
        }
        for (auto& [handler, size] : std::exchange(state.held, {})) post(state, std::move(handler), state.failed, std::size_t{0});
        for (auto& handler : std::exchange(state.flushed, {})) post(state, std::move(handler), state.failed, std::size_t{0});
    }

    NextLayer next_;
    std::shared_ptr<State> state_;
};

// The WebSocket's closing handshake ends with a teardown of its next layer:
// what is gathered goes out first.
template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, GatheredWrites<NextLayer>& stream, Handler&& handler) {
    stream.async_flush([&stream, role, handler = std::forward<Handler>(handler)](boost::system::error_code) mutable {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(handler));
    });
}

}  // namespace pose_service
