// zumavo::ZumavoWsSdk: owns one library handle and turns the library's C
// callbacks into installable function objects, the pose and close callbacks
// after a virtual hook each. The virtual table holds those two hooks and no
// more: what the class gains is non-virtual, so that a derived class built
// against an older header keeps its layout.
#pragma once

#include <zumavo/hook_gate.hpp>
#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zumavo {

class ZumavoWsSdk;

using PoseMsgCallback = std::function<void(const QuatMsg*, ZumavoWsSdk*)>;
using ExceptionCloseCallback = std::function<void(ZumavoWsSdk*)>;
using StateCallback = std::function<void(const ZumavoWsSdkState*, ZumavoWsSdk*)>;
using PointList = std::vector<Vec3f>;

// The wrapper's own status for point lists of the wrong sizes.
inline constexpr int foot_vertex_bad_lists = -1;
inline constexpr std::size_t skeleton_joint_count = ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT;
inline constexpr std::size_t foot_vertex_count = ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT;

class ZumavoWsSdk {
public:
    ZumavoWsSdk(CoordinateSpaceType coordinate_space, bool creation_flag);
    // Not virtual: a derived object is deleted as its own type (README). No
    // hook or function object runs after it, and it releases the handle
    // without closing. From inside one of this object's own callbacks it does
    // not wait for that callback, which may go on but must not use the object.
    ~ZumavoWsSdk();

    // The library holds the address of this object's callback state: it never moves.
    ZumavoWsSdk(const ZumavoWsSdk&) = delete;
    ZumavoWsSdk& operator=(const ZumavoWsSdk&) = delete;

    // At any time, from any thread or from inside a callback: the new object
    // is called from the next event on; the one it replaces is destroyed once
    // no call of it runs.
    // The const& overloads install a copy, so that a named function object
    // can be passed as it is.
    void set_pose_msg_callback(PoseMsgCallback&& callback);
    void set_pose_msg_callback(const PoseMsgCallback& callback);
    void set_exception_close_callback(ExceptionCloseCallback&& callback);
    void set_exception_close_callback(const ExceptionCloseCallback& callback);
    void set_state_callback(StateCallback&& callback);
    void set_state_callback(const StateCallback& callback);

    // Blocks until connected or failed (zumavo_ws_sdk_open_with_host).
    int open(std::string_view host, std::uint32_t port, std::string_view app_name, std::int64_t uid);
    // Returns at once; get_state and the state hook follow the opening
    // (zumavo_ws_sdk_open_async). Allowed from inside a callback.
    int open_async(std::string_view host, std::uint32_t port, std::string_view app_name, std::int64_t uid);
    int close();
    int get_last_msg(QuatMsg* msg);
    // The handle's state (zumavo_ws_sdk_get_state); sets state->size itself.
    int get_state(ZumavoWsSdkState* state);
    // A frame's age on our wall clock now, by the estimate of the service's
    // clock (zumavo_ws_sdk_frame_age_ns): 0, or ZUMAVO_WS_SDK_E_NOT_READY
    // before the estimate is ready. From any thread and from the callbacks.
    int frame_age_ns(const QuatMsg* frame, std::int64_t* age_ns) const;
    // The library's version, "MAJOR.MINOR.PATCH".
    static const char* version() noexcept { return zumavo_ws_sdk_version(); }

    // Checks the lists (-1 when sizes are wrong, without calling the library),
    // then asks the library for the 12 foot vertices. An empty foot_vertices
    // receives them on success; 12 given points are passed as they are.
    // The lists go by foot: the left foot's first and second lists, then the
    // right foot's. zumavo_ws_sdk_calculate_foot_vertex takes them by kind:
    // both first lists (left, right), then both second lists. Each list goes
    // to the C parameter of the same name, so only the middle two change places.
    int calculate_foot_vertex(const PointList& left_foot_first, const PointList& left_foot_second,
                              const PointList& right_foot_first, const PointList& right_foot_second,
                              const PointList& skeleton_joints, std::string_view coordinate_text,
                              PointList& foot_vertices);

protected:
    // Run on the library's thread before the installed function object. A
    // state change has no hook: it goes to the state function object alone
    // (set_state_callback), which a derived class installs for itself.
    virtual void on_pose_msg(const QuatMsg* msg);
    virtual void on_exception_close();

    // After this returns no hook and no function object runs, now or later,
    // but the callback it is called from. The base destructor stops them only
    // after a derived class's members are gone: a derived class whose hooks
    // use its members calls this first in its own destructor. Idempotent.
    void stop_callbacks() noexcept;

private:
    struct Callbacks;
    static void pose_msg_trampoline(const QuatMsg* msg, void* user);
    static void exception_close_trampoline(void* user);
    static void state_trampoline(const ZumavoWsSdkState* state, void* user);

    // What the library's callbacks reach: it outlives this object while one
    // of them runs, so that the object may be destroyed from inside one.
    std::shared_ptr<Callbacks> callbacks_;
};

}  // namespace zumavo
