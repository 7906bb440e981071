// Records what a handle's callbacks deliver, and lets the test thread wait for it.
#pragma once

#include <zumavo_ws_sdk.h>

#include <wire/frame_codec.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <vector>

namespace test_support {

// Plain values copied out of one callback, so an event stays usable after the callback has
// returned. A close event leaves both numbers at 0, so check kind before reading them.
struct CallbackEvent {
    enum class Kind { frame, close } kind;
    std::uint32_t sequence = 0;     // frames only
    std::uint64_t timestamp_ms = 0;  // frames only
};

// Events arrive through record and tests read them under the same mutex. attach hands out this
// object's address, so the recorder must stay alive for as long as the handle can still call back.
class CallbackRecorder {
public:
    // Installs both callbacks on handle with this recorder as user pointer.
    void attach(void* handle) {
        zumavo_ws_sdk_set_pose_msg_callback(handle, this, &CallbackRecorder::on_pose);
        zumavo_ws_sdk_set_exception_close_callback(handle, this, &CallbackRecorder::on_close);
    }

    // True once predicate holds for the events so far; false after timeout.
    bool wait_until(const std::function<bool(const std::vector<CallbackEvent>&)>& predicate,
                    std::chrono::milliseconds timeout) {
        std::unique_lock lock{mutex_};
        // The predicate runs with mutex_ held: it must look at the vector it is given and not call
        // events() or frame_count(), which would lock the same mutex again. It is tested before
        // the first sleep, so events recorded earlier count too.
        return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
    }

    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) {
        // count is the total since the recorder was created, not the number of new frames: after 3
        // frames, a count of 5 waits for two more.
        return wait_until([count](const auto& events) { return frames_in(events) >= count; },
                          timeout);
    }

    bool wait_for_closes(std::size_t count, std::chrono::milliseconds timeout) {
        return wait_until([count](const auto& events) { return closes_in(events) >= count; },
                          timeout);
    }

    std::vector<CallbackEvent> events() const {
        // Hands back a copy made under the lock, so a test can iterate over it while callbacks
        // keep appending.
        const std::lock_guard lock{mutex_};
        return events_;
    }

    std::vector<std::uint32_t> sequences() const {
        std::vector<std::uint32_t> out;
        for (const auto& event : events()) {
            if (event.kind == CallbackEvent::Kind::frame) out.push_back(event.sequence);
        }
        return out;
    }

    std::size_t frame_count() const { return frames_in(events()); }
    std::size_t close_count() const { return closes_in(events()); }

    static std::size_t frames_in(const std::vector<CallbackEvent>& events) {
        std::size_t n = 0;
        for (const auto& event : events) n += event.kind == CallbackEvent::Kind::frame ? 1 : 0;
        return n;
    }
    static std::size_t closes_in(const std::vector<CallbackEvent>& events) {
        // Holds because Kind has just two values; a third one would be counted as a close here.
        return events.size() - frames_in(events);
    }

private:
    static void on_pose(const QuatMsg* msg, void* user) {
        auto* self = static_cast<CallbackRecorder*>(user);
        self->record({CallbackEvent::Kind::frame, wire::frame_sequence(*msg), msg->timestamp_ms});
    }

    static void on_close(void* user) {
        static_cast<CallbackRecorder*>(user)->record({CallbackEvent::Kind::close});
    }

    void record(const CallbackEvent& event) {
        {
            // The inner scope releases the mutex before notify_all, so the woken thread does not
            // run straight into a lock still held here.
            const std::lock_guard lock{mutex_};
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CallbackEvent> events_;
};

// A handle released at scope exit.
struct HandleRelease {
    // unique_ptr skips its deleter for a null pointer, so release is not called for an empty
    // Handle.
    void operator()(void* handle) const { zumavo_ws_sdk_release(handle); }
};
using Handle = std::unique_ptr<void, HandleRelease>;

inline Handle make_handle(bool reconnect) {
    return Handle{zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, reconnect)};
}

// 1, 2, ... n: the sequence numbers of a stream's first n frames.
inline std::vector<std::uint32_t> one_to(std::uint32_t n) {
    std::vector<std::uint32_t> out(n);
    std::iota(out.begin(), out.end(), 1u);
    return out;
}

// The handle's whole state record; a failed read fails the test.
inline ZumavoWsSdkState state_of(void* handle) {
    ZumavoWsSdkState state{};
    state.size = sizeof state;
    EXPECT_EQ(zumavo_ws_sdk_get_state(handle, &state), ZUMAVO_WS_SDK_OK);
    return state;
}

inline int open_local(void* handle, std::uint16_t port, std::string_view app = "sdk_test",
                      std::int64_t uid = 7) {
    return zumavo_ws_sdk_open_with_host(handle, "127.0.0.1", port, app.data(), app.size(), uid);
}

// Handles opened one after another to a service on 127.0.0.1, each with a
// recorder of its own; the handles are released before their recorders go.
class RecordedHandles {
public:
    explicit RecordedHandles(std::uint16_t port) noexcept : port_(port) {}

    // A new handle (no reconnect) with its recorder, opened: open's status.
    int open_one() {
        handles_.push_back(make_handle(false));
        recorders_.push_back(std::make_unique<CallbackRecorder>());
        recorders_.back()->attach(handles_.back().get());
        return open_local(handles_.back().get(), port_);
    }
    // Whether every handle's recorder has had n frames within timeout.
    bool each_had_frames(std::size_t n, std::chrono::milliseconds timeout) const {
        bool all = true;
        for (const auto& recorder : recorders_) all = recorder->wait_for_frames(n, timeout) && all;
        return all;
    }
    // Releases every handle.
    void release_all() noexcept { handles_.clear(); }

private:
    std::uint16_t port_;
    std::vector<std::unique_ptr<CallbackRecorder>> recorders_;  // outlive the handles
    std::vector<Handle> handles_;
};

}  // namespace test_support
