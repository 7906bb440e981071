// zumavo::ZumavoWsSdk: owns one library handle and turns the library's C
// callbacks into virtual hooks followed by installable function objects.
#pragma once

#include <zumavo/callback_gate.hpp>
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
using PointList = std::vector<Vec3f>;

// The wrapper's own status for point lists of the wrong sizes.
inline constexpr int foot_vertex_bad_lists = -1;
inline constexpr std::size_t skeleton_joint_count = ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT;
inline constexpr std::size_t foot_vertex_count = ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT;

class ZumavoWsSdk {
public:
    ZumavoWsSdk(CoordinateSpaceType coordinate_space, bool creation_flag);
    // Not virtual: the client never deletes through a base pointer. Waits for
    // callbacks in flight, then drops the close callback, the pose callback
    // and finally the handle, which releases it. Does not close.
    ~ZumavoWsSdk();

    // The library holds this object's address: it never moves.
    ZumavoWsSdk(const ZumavoWsSdk&) = delete;
    ZumavoWsSdk& operator=(const ZumavoWsSdk&) = delete;

    // Install before open; replaced objects are destroyed at once.
    void set_pose_msg_callback(PoseMsgCallback&& callback);
    void set_exception_close_callback(ExceptionCloseCallback&& callback);

    int open(std::string_view host, std::uint32_t port, std::string_view app_name, std::int64_t uid);
    int close();
    int get_last_msg(QuatMsg* msg);

    // Checks the lists (-1 when sizes are wrong, without calling the library),
    // then asks the library for the 12 foot vertices. An empty foot_vertices
    // receives them on success; 12 given points are passed as they are.
    int calculate_foot_vertex(const PointList& left_foot_first, const PointList& left_foot_second,
                              const PointList& right_foot_first, const PointList& right_foot_second,
                              const PointList& skeleton_joints, std::string_view coordinate_text,
                              PointList& foot_vertices);

protected:
    // Run on the library's thread before the installed function object.
    virtual void on_pose_msg(const QuatMsg* msg);
    virtual void on_exception_close();

    // After this returns no hook and no function object runs, now or later.
    // The base destructor stops them only after a derived class's members are
    // gone: a derived class whose hooks use its members calls this first in
    // its own destructor. Idempotent; never from inside a callback.
    void stop_callbacks() noexcept { gate_.close_and_drain(); }

private:
    static void pose_msg_trampoline(const QuatMsg* msg, void* user);
    static void exception_close_trampoline(void* user);

    // Declared first so that it outlives the members below: trampolines may
    // still knock on it until the handle's release has returned.
    CallbackGate gate_;
    std::shared_ptr<void> handle_;
    PoseMsgCallback pose_msg_callback_;
    ExceptionCloseCallback exception_close_callback_;
};

}  // namespace zumavo
