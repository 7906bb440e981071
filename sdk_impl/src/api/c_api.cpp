// The exported functions. Each one catches everything but the
// unwinding of a thread that is being ended (forced_unwind.hpp): no exception
// crosses the C interface, and every failure is a status. A handle is the
// caller's share of its Handle (handle.hpp says who else holds one).
#include "io/endpoint.hpp"
#include "api/foot_vertex_registration.hpp"
#include "io/forced_unwind.hpp"
#include "handle/handle.hpp"
#include "log/status_text.hpp"

#include <zumavo_ws_sdk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace {

using zumavo_sdk::LogLevel;
using zumavo_sdk::Handle;

using HandleShare = std::shared_ptr<Handle>;

HandleShare& share_of(void* handle) noexcept { return *static_cast<HandleShare*>(handle); }
Handle* handle_of(void* handle) noexcept { return share_of(handle).get(); }

// Runs body, turning any exception into a status, except the unwinding of
// a thread being ended (forced_unwind.hpp), which must go on: hence not noexcept.
template <typename Body>
int guarded(Body&& body) {
    return zumavo_sdk::or_on_exception(std::forward<Body>(body), [] { return int{ZUMAVO_WS_SDK_E_INTERNAL}; });
}

// The reason line of a status a function returns: success at info, a
// failure at failure_level.
int logged(const Handle& target, const char* function, int status, LogLevel failure_level) noexcept {
    const auto line = [&] { return std::string{function} + ": " + zumavo_sdk::status_text(status); };
    const auto& log = target.log();
    if (status == ZUMAVO_WS_SDK_OK) {
        log.info(line);
    } else if (failure_level == LogLevel::error) {
        log.error(line);
    } else if (failure_level == LogLevel::info) {
        log.info(line);
    } else {
        log.debug(line);
    }
    return status;
}

// The two opens: the arguments checked and logged alike, then open(endpoint).
template <typename Open>
int opened_with(void* handle, const char* function, const char* host, uint32_t port, const char* app_name,
                uint64_t app_name_len, int64_t uid, Open open) {
    return guarded([&] {
        if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;  // no handle, no log
        // A callback may release the handle before open() has returned: keep a share till then.
        const HandleShare share = share_of(handle);
        const auto& log = share->log();
        if (app_name == nullptr && app_name_len != 0) {
            log.error([&] { return std::string{function} + ": the app name is null with a length of " +
                                   std::to_string(app_name_len); });
            return logged(*share, function, ZUMAVO_WS_SDK_E_ARGUMENT, LogLevel::error);
        }
        const std::string_view app =
            app_name == nullptr ? std::string_view{} : std::string_view{app_name, app_name_len};
        auto endpoint = zumavo_sdk::make_endpoint(host, port, app, uid);
        if (!endpoint) {
            log.error([&] { return std::string{function} + ": " + std::string{zumavo_sdk::endpoint_problem(host, port)}; });
            return logged(*share, function, ZUMAVO_WS_SDK_E_ARGUMENT, LogLevel::error);
        }
        return logged(*share, function, open(*share, std::move(*endpoint)), LogLevel::error);
    });
}

}  // namespace

extern "C" {

// Only the service's own coordinate space is defined; the handle needs no note of it.
ZUMAVO_WS_SDK_API void* zumavo_ws_sdk_new(CoordinateSpaceType /*coordinate_space*/, bool reconnect) {
    return zumavo_sdk::or_on_exception([&] { return static_cast<void*>(new HandleShare(std::make_shared<Handle>(reconnect))); },
                                       [] { return static_cast<void*>(nullptr); });
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_pose_msg_callback(void* handle, void* user,
                                                          PoseMsgFn callback) {
    if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    handle_of(handle)->set_pose_callback(user, callback);
    handle_of(handle)->log().debug([&] { return std::string{"pose callback "} + (callback ? "set" : "cleared"); });
    return ZUMAVO_WS_SDK_OK;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_exception_close_callback(void* handle, void* user,
                                                                  ExceptionCloseFn callback) {
    if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    handle_of(handle)->set_close_callback(user, callback);
    handle_of(handle)->log().debug([&] { return std::string{"close callback "} + (callback ? "set" : "cleared"); });
    return ZUMAVO_WS_SDK_OK;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_state_callback(void* handle, void* user, StateFn callback) {
    if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    handle_of(handle)->set_state_callback(user, callback);
    handle_of(handle)->log().debug([&] { return std::string{"state callback "} + (callback ? "set" : "cleared"); });
    return ZUMAVO_WS_SDK_OK;
}

// Polled by render loops: no log line, no allocation. The record is built
// whole, then as much of it as the caller's size holds is copied out.
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_state(void* handle, ZumavoWsSdkState* out) {
    if (handle == nullptr || out == nullptr || out->size < offsetof(ZumavoWsSdkState, end_reason)) {
        return ZUMAVO_WS_SDK_E_ARGUMENT;
    }
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(out->size, sizeof(ZumavoWsSdkState)));
    const ZumavoWsSdkState state = handle_of(handle)->state();
    std::memcpy(out, &state, size);
    out->size = size;
    // A record that ends inside end_reason still gets its line terminated, within the bytes copied.
    constexpr std::size_t reason_at = offsetof(ZumavoWsSdkState, end_reason);
    if (size > reason_at && size < reason_at + sizeof state.end_reason) out->end_reason[size - reason_at - 1] = '\0';
    return ZUMAVO_WS_SDK_OK;
}

// Called per frame from callbacks: no log line, no allocation.
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_frame_age_ns(void* handle, const QuatMsg* frame, int64_t* age_ns) {
    if (handle == nullptr || frame == nullptr || age_ns == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    std::int64_t age = 0;
    const int status = handle_of(handle)->frame_age(*frame, age);
    if (status == ZUMAVO_WS_SDK_OK) *age_ns = age;
    return status;
}

ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_version(void) { return ZUMAVO_WS_SDK_VERSION_TEXT; }

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_with_host(void* handle, const char* host, uint32_t port,
                                                    const char* app_name, uint64_t app_name_len,
                                                    int64_t uid) {
    return opened_with(handle, "open", host, port, app_name, app_name_len, uid,
                       [](Handle& target, zumavo_sdk::Endpoint endpoint) { return target.open(std::move(endpoint)); });
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_async(void* handle, const char* host, uint32_t port, const char* app_name,
                                                uint64_t app_name_len, int64_t uid) {
    return opened_with(handle, "open_async", host, port, app_name, app_name_len, uid,
                       [](Handle& target, zumavo_sdk::Endpoint endpoint) {
                           return target.open_async(std::move(endpoint));
                       });
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_calculate_foot_vertex(
    void* handle, const Vec3f* left_foot_first, uint64_t left_foot_first_count,
    const Vec3f* right_foot_first, uint64_t right_foot_first_count, const Vec3f* left_foot_second,
    uint64_t left_foot_second_count, const Vec3f* right_foot_second,
    uint64_t right_foot_second_count, const Vec3f* skeleton_joints, const char* coordinate_text,
    Vec3f* foot_vertices, int32_t fill_vertices) {
    return guarded([&] {
        if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
        const zumavo_sdk::FootInputs inputs{
            {left_foot_first, left_foot_first_count, left_foot_second, left_foot_second_count},
            {right_foot_first, right_foot_first_count, right_foot_second, right_foot_second_count},
            skeleton_joints,
            coordinate_text,
            fill_vertices != 0};
        Handle& target = *handle_of(handle);
        return logged(target, "foot registration",
                      zumavo_sdk::register_foot_vertices(target, inputs, foot_vertices), LogLevel::error);
    });
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_last_msg(void* handle, QuatMsg* msg) {
    if (handle == nullptr || msg == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    const int status = handle_of(handle)->last_frame(*msg);
    // Callers may poll this: its "no frame" shows at debug only.
    if (status != ZUMAVO_WS_SDK_OK) logged(*handle_of(handle), "get_last_msg", status, LogLevel::debug);
    return status;
}

ZUMAVO_WS_SDK_API int zumavo_ws_sdk_close(void* handle) {
    if (handle == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    return guarded([&] { return logged(*handle_of(handle), "close", handle_of(handle)->close(), LogLevel::info); });
}

ZUMAVO_WS_SDK_API void zumavo_ws_sdk_release(void* handle) {
    if (handle == nullptr) return;
    auto* share = static_cast<HandleShare*>(handle);
    (*share)->log().info([] { return std::string{"release"}; });
    Handle::release(std::move(*share));
    delete share;
}

ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_status_text(int status) { return zumavo_sdk::status_meaning(status); }

}  // extern "C"
