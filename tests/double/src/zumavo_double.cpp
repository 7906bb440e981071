// The library's test double. One handle at a time is all a client makes.
#include "zumavo_double.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace zumavo_double {
namespace {

// Answers the library's C functions from one process-wide State: calls are recorded there, and
// results come from its Settings. Frames, closes and states reach the client through the callbacks
// it registered, on the caller's thread, on a short-lived thread inside open, or on the stream
// thread. Callback pointers are copied under the mutex and called after it is freed, so a callback
// may call the library again. For the same reason the stream thread must be joined before the
// mutex is taken. reset puts the defaults back between tests.
std::array<Vec3f, 12> default_foot_points() {
    std::array<Vec3f, 12> points{};
    for (int k = 1; k <= 12; ++k) points[static_cast<std::size_t>(k - 1)] = make_vertex(k);
    return points;
}

// What the double will answer. A fresh object holds the defaults, so reset only has to assign a
// new one.
struct Settings {
    bool new_returns_null = false;
    int open_status = 0;
    std::uint64_t frames_on_open = 0;
    std::uint64_t closes_on_open = 0;
    bool stream_on_open = false;
    int foot_status = 0;
    std::array<Vec3f, 12> foot_written = default_foot_points();
    // Empty means that get_last_msg decides by whether a frame was delivered. A value, even 0,
    // overrides that.
    std::optional<int> last_msg_status;
    std::string log_path;
};

// The mutex guards the settings, the records and the callback pointers. The two atomics are
// outside it, because the stream thread and its watchers use them without locking.
struct State {
    std::mutex mutex;
    Settings settings;
    std::vector<std::string> calls;
    // Only its address matters: it serves as a non-null handle that needs no allocation and is
    // never read through.
    char handle_token = 0;
    const void* handle = nullptr;
    void* pose_user = nullptr;
    PoseMsgFn pose_fn = nullptr;
    void* close_user = nullptr;
    ExceptionCloseFn close_fn = nullptr;
    void* state_user = nullptr;
    StateFn state_fn = nullptr;
    ZumavoWsSdkState reported_state{};
    std::optional<QuatMsg> last_frame;
    std::optional<FootVertexCall> foot_call;

    std::thread stream;
    std::atomic<bool> stream_stop{false};
    std::atomic<std::uint64_t> streamed{0};
};

// Built on first use, so it is ready whichever function is called first.
State& state() {
    static State s;
    return s;
}

// Applies the variable when it is set; a test's own settings stay otherwise.
template <typename T>
void apply_env(const char* name, T& setting) {
    const char* text = std::getenv(name);
    if (text == nullptr) return;
    // The stream converts to the setting's own type: "1" becomes true for a bool and "-10" becomes
    // -10 for an int.
    std::istringstream in{text};
    in >> setting;
}

void configure_from_environment(Settings& settings) {
    if (const char* log = std::getenv("ZUMAVO_DOUBLE_LOG")) settings.log_path = log;
    apply_env("ZUMAVO_DOUBLE_NEW_NULL", settings.new_returns_null);
    apply_env("ZUMAVO_DOUBLE_OPEN_STATUS", settings.open_status);
    apply_env("ZUMAVO_DOUBLE_FRAMES", settings.frames_on_open);
    apply_env("ZUMAVO_DOUBLE_CLOSES", settings.closes_on_open);
    apply_env("ZUMAVO_DOUBLE_STREAM", settings.stream_on_open);
    apply_env("ZUMAVO_DOUBLE_FOOT_STATUS", settings.foot_status);
    // The setting is an optional, which a stream cannot fill, so the number goes through a plain
    // int. The variable's presence alone is enough to override the default behaviour.
    if (std::getenv("ZUMAVO_DOUBLE_LAST_MSG_STATUS") != nullptr) {
        int status = 0;
        apply_env("ZUMAVO_DOUBLE_LAST_MSG_STATUS", status);
        settings.last_msg_status = status;
    }
}

// Records one call; the caller holds the mutex.
void record(State& s, std::string line) {
    // The file is opened and closed for each call, so a line has left the program's buffers before
    // the call returns and a test can read it after the process ends.
    if (!s.settings.log_path.empty()) {
        std::ofstream log{s.settings.log_path, std::ios::app};
        log << line << '\n';
    }
    s.calls.push_back(std::move(line));
}

// The caller must not hold the mutex: this function takes it for the copy and frees it before the
// callback. The frame is stored first, so get_last_msg called from inside the callback already
// finds it.
void deliver_pose_unlocked(const QuatMsg& msg) {
    State& s = state();
    PoseMsgFn fn = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard lock{s.mutex};
        fn = s.pose_fn;
        user = s.pose_user;
        s.last_frame = msg;
    }
    if (fn != nullptr) fn(&msg, user);
}

// Call without the mutex held: the stream thread needs it to finish its current frame, and the
// join would wait forever. The flag is cleared afterwards so that the next stream does not stop at
// once. Does nothing harmful when no stream runs.
void stop_stream(State& s) {
    s.stream_stop = true;
    if (s.stream.joinable()) s.stream.join();
    s.stream_stop = false;
}

// Copies the points, because the caller's arrays need only last for the call. A null pointer gives
// an empty list whatever the count.
std::vector<Vec3f> read_points(const Vec3f* points, std::uint64_t count) {
    return points == nullptr ? std::vector<Vec3f>{} : std::vector<Vec3f>(points, points + count);
}

}  // namespace

// Fields not set here, the joint data included, stay zero. The root is a quarter turn about y.
// Frame 3 has trans (3, 1.5, -1.25) and timestamp 1700000000003.
QuatMsg make_frame(std::uint64_t i) {
    QuatMsg msg{};
    msg.trans[0] = static_cast<float>(i);
    msg.trans[1] = static_cast<float>(i) / 2.0f;
    msg.trans[2] = -1.25f;
    msg.root_quat_xyzw[1] = 0.70710677f;
    msg.root_quat_xyzw[3] = 0.70710677f;
    msg.timestamp_ms = 1700000000000ULL + i;
    return msg;
}

Vec3f make_vertex(int k) {
    const auto f = static_cast<float>(k);
    return {f, f + 0.5f, -f};
}

void reset() {
    State& s = state();
    // The thread goes first, while the mutex is free. Stopping it later would also let a last
    // frame refill last_frame and streamed after they were cleared.
    stop_stream(s);
    const std::lock_guard lock{s.mutex};
    s.settings = Settings{};
    s.calls.clear();
    s.handle = nullptr;
    s.pose_user = s.close_user = s.state_user = nullptr;
    s.pose_fn = nullptr;
    s.close_fn = nullptr;
    s.state_fn = nullptr;
    s.reported_state = ZumavoWsSdkState{};
    s.last_frame.reset();
    s.foot_call.reset();
    s.streamed = 0;
}

std::vector<std::string> calls() {
    const std::lock_guard lock{state().mutex};
    return state().calls;
}

const void* last_handle() {
    const std::lock_guard lock{state().mutex};
    return state().handle;
}

void* last_pose_user() {
    const std::lock_guard lock{state().mutex};
    return state().pose_user;
}

void* last_close_user() {
    const std::lock_guard lock{state().mutex};
    return state().close_user;
}

void set_new_returns_null(bool returns_null) {
    const std::lock_guard lock{state().mutex};
    state().settings.new_returns_null = returns_null;
}

void set_open_status(int status) {
    const std::lock_guard lock{state().mutex};
    state().settings.open_status = status;
}

void set_foot_vertex_result(int status, const std::array<Vec3f, 12>& written) {
    const std::lock_guard lock{state().mutex};
    state().settings.foot_status = status;
    state().settings.foot_written = written;
}

// Returns a copy, empty until calculate_foot_vertex has been called since the last reset.
std::optional<FootVertexCall> last_foot_vertex_call() {
    const std::lock_guard lock{state().mutex};
    return state().foot_call;
}

void deliver_pose(const QuatMsg& msg) { deliver_pose_unlocked(msg); }

// Hands the record to the callback only. What get_state reports changes through set_state, which
// in turn calls no callback.
void deliver_state(const ZumavoWsSdkState& reported) {
    State& s = state();
    StateFn fn = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard lock{s.mutex};
        fn = s.state_fn;
        user = s.state_user;
    }
    if (fn != nullptr) fn(&reported, user);
}

void set_state(const ZumavoWsSdkState& reported) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    s.reported_state = reported;
}

void* last_state_user() {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    return s.state_user;
}

void deliver_close() {
    State& s = state();
    ExceptionCloseFn fn = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard lock{s.mutex};
        fn = s.close_fn;
        user = s.close_user;
    }
    if (fn != nullptr) fn(user);
}

void start_stream() {
    State& s = state();
    // Assigning to a std::thread that is still joinable ends the program, so a running stream is
    // stopped first.
    stop_stream(s);
    s.stream = std::thread([&s] {
        for (std::uint64_t i = 1; !s.stream_stop; ++i) {
            deliver_pose_unlocked(make_frame(i));
            // Stored after the callback has returned, so the count covers finished deliveries.
            // Each new stream numbers its frames from 1 again.
            s.streamed = i;
        }
    });
}

std::uint64_t streamed_frames() { return state().streamed; }

}  // namespace zumavo_double

using namespace zumavo_double;

extern "C" {

ZUMAVO_WS_SDK_API void* zumavo_ws_sdk_new(CoordinateSpaceType coordinate_space, bool reconnect) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    // Read before record, so that this first call already reaches the log file. The variables are
    // not read again until reset empties the list, so a second handle keeps the settings in force.
    if (s.calls.empty()) configure_from_environment(s.settings);
    s.handle = s.settings.new_returns_null ? nullptr : &s.handle_token;
    record(s, "new coordinate_space=" + std::to_string(static_cast<int>(coordinate_space)) +
                  " reconnect=" + std::to_string(reconnect ? 1 : 0));
    return const_cast<void*>(s.handle);
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_pose_msg_callback(void* handle, void* user, PoseMsgFn callback) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    s.pose_user = user;
    s.pose_fn = callback;
    // A handle other than the one last given out is marked in the record, not refused, so a test
    // can see the mix-up in the call text.
    record(s, std::string{"set_pose_msg_callback"} + (handle == s.handle ? "" : " foreign-handle"));
    return 0;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_exception_close_callback(void* handle, void* user,
                                                                  ExceptionCloseFn callback) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    s.close_user = user;
    s.close_fn = callback;
    record(s, std::string{"set_exception_close_callback"} + (handle == s.handle ? "" : " foreign-handle"));
    return 0;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_state_callback(void* handle, void* user, StateFn callback) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    s.state_user = user;
    s.state_fn = callback;
    record(s, std::string{"set_state_callback"} + (handle == s.handle ? "" : " foreign-handle"));
    return 0;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_state(void* /*handle*/, ZumavoWsSdkState* out) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    record(s, "get_state size=" + std::to_string(out == nullptr ? 0 : out->size));
    // The caller must set size before the call. The record is copied only when the caller's struct
    // is at least as large as this one.
    if (out == nullptr || out->size < sizeof(ZumavoWsSdkState)) return ZUMAVO_WS_SDK_E_ARGUMENT;
    *out = s.reported_state;
    // The copy has just overwritten size with the reported record's, which is 0 by default, so it
    // is set again.
    out->size = sizeof(ZumavoWsSdkState);
    return 0;
}

ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_version(void) { return ZUMAVO_WS_SDK_VERSION_TEXT; }

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_with_host(void* /*handle*/, const char* host, uint32_t port,
                                                    const char* app_name, uint64_t app_name_len,
                                                    int64_t uid) {
    State& s = state();
    Settings settings;
    {
        const std::lock_guard lock{s.mutex};
        // The name is built from its length, not up to a terminator, so a wrong length shows in
        // the recorded text.
        record(s, "open host=" + std::string{host} + " port=" + std::to_string(port) +
                      " app=" + std::string{app_name, app_name_len} +
                      " app_len=" + std::to_string(app_name_len) + " uid=" + std::to_string(uid));
        // A copy lets the mutex go before delivery, whose thread takes it for each frame and
        // close.
        settings = s.settings;
    }
    if (settings.open_status != 0) return settings.open_status;

    if (settings.frames_on_open > 0 || settings.closes_on_open > 0) {
        std::thread delivery([&settings] {
            for (std::uint64_t i = 1; i <= settings.frames_on_open; ++i) deliver_pose_unlocked(make_frame(i));
            for (std::uint64_t i = 0; i < settings.closes_on_open; ++i) deliver_close();
        });
        // The join keeps the settings captured by reference alive and makes open return only after
        // the last callback. With 3 frames and 1 close, the client sees frames 1, 2, 3, then the
        // close, then the result 0.
        delivery.join();
    }
    if (settings.stream_on_open) start_stream();
    return 0;
}

// Recorded with its arguments; the status the double is set to open with, nothing delivered.
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_async(void* /*handle*/, const char* host, uint32_t port, const char* app_name,
                                                uint64_t app_name_len, int64_t uid) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    record(s, "open_async host=" + std::string{host} + " port=" + std::to_string(port) +
                  " app=" + std::string{app_name, app_name_len} + " app_len=" + std::to_string(app_name_len) +
                  " uid=" + std::to_string(uid));
    return s.settings.open_status;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_calculate_foot_vertex(
    void* handle, const Vec3f* left_foot_first, uint64_t left_foot_first_count,
    const Vec3f* right_foot_first, uint64_t right_foot_first_count, const Vec3f* left_foot_second,
    uint64_t left_foot_second_count, const Vec3f* right_foot_second,
    uint64_t right_foot_second_count, const Vec3f* skeleton_joints, const char* coordinate_text,
    Vec3f* foot_vertices, int32_t fill_vertices) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    FootVertexCall call;
    call.handle = handle;
    const Vec3f* pointers[4] = {left_foot_first, right_foot_first, left_foot_second, right_foot_second};
    const uint64_t counts[4] = {left_foot_first_count, right_foot_first_count, left_foot_second_count,
                                right_foot_second_count};
    for (std::size_t i = 0; i < 4; ++i) {
        call.lists[i] = read_points(pointers[i], counts[i]);
        call.counts[i] = counts[i];
        // Kept apart from the list, since a null pointer and an empty array both give an empty
        // list.
        call.null_pointers[i] = pointers[i] == nullptr;
    }
    call.skeleton_joints = read_points(skeleton_joints, 24);
    call.coordinate_text = coordinate_text;
    // Taken before the buffer is written below, so it shows what the caller passed in.
    call.buffer_in = read_points(foot_vertices, 12);
    call.fill_vertices = fill_vertices;
    s.foot_call = call;

    record(s, "calculate_foot_vertex counts=" + std::to_string(counts[0]) + "," +
                  std::to_string(counts[1]) + "," + std::to_string(counts[2]) + "," +
                  std::to_string(counts[3]) + " text=" + coordinate_text +
                  " fill=" + std::to_string(fill_vertices));
    // Whatever the status, write the buffer, so that a caller that reads it
    // back after a failure would show.
    if (fill_vertices == 1) {
        for (std::size_t k = 0; k < 12; ++k) foot_vertices[k] = s.settings.foot_written[k];
    }
    return s.settings.foot_status;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_last_msg(void* /*handle*/, QuatMsg* msg) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    record(s, "get_last_msg");
    if (s.settings.last_msg_status) {
        // With a set status of 0 but no frame yet, the caller's message is left untouched. Any
        // other set status leaves it untouched too.
        if (*s.settings.last_msg_status == 0 && s.last_frame) *msg = *s.last_frame;
        return *s.settings.last_msg_status;
    }
    if (!s.last_frame) return ZUMAVO_WS_SDK_E_NO_FRAME;
    *msg = *s.last_frame;
    return 0;
}

// The real library's sum, from the clock fields of the record set_state gave.
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_frame_age_ns(void* /*handle*/, const QuatMsg* frame, int64_t* age_ns) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    record(s, "frame_age_ns" + (frame == nullptr ? std::string{" null"} : " sequence=" + std::to_string(zumavo_ws_sdk_frame_sequence(frame))));
    if (frame == nullptr || age_ns == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    if (s.reported_state.clock_ready == 0) return ZUMAVO_WS_SDK_E_NOT_READY;
    // Age is wall clock plus offset minus the frame's time, in nanoseconds. With the clock at
    // 1700000000500 ms, an offset of 0 and a timestamp of 1700000000123, the age is 377000000. The
    // signed type allows a negative age when the frame's time lies ahead.
    const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    *age_ns = wall_ns + s.reported_state.service_clock_offset_ns - static_cast<std::int64_t>(frame->timestamp_ms) * 1'000'000;
    return 0;
}

// Only recorded: a running stream goes on until release or reset.
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_close(void* /*handle*/) {
    State& s = state();
    const std::lock_guard lock{s.mutex};
    record(s, "close");
    return 0;
}

ZUMAVO_WS_SDK_API void zumavo_ws_sdk_release(void* handle) {
    State& s = state();
    // No callback may run once release has returned.
    stop_stream(s);
    // The handle and callback pointers are kept, so a test can still ask for them after release.
    const std::lock_guard lock{s.mutex};
    record(s, std::string{"release"} + (handle == nullptr ? " null" : ""));
}

// The header's meanings as they stand (the real library adds the timeouts' bounds).
ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_status_text(int status) {
#define ZUMAVO_DOUBLE_MEANING_(name, value, meaning) \
    if (status == (value)) return meaning;
    // The table applies the macro to its rows, turning each into an if that returns that row's
    // meaning. A status that matches none reaches the final return.
    ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_DOUBLE_MEANING_)
#undef ZUMAVO_DOUBLE_MEANING_
    return "not a status of this library";
}

}  // extern "C"
