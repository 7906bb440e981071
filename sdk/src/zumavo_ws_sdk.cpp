#include <zumavo/zumavo_ws_sdk.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace zumavo {

// The handle, the installed function objects and the gate the library's
// callbacks pass. A callback holds a share of it while it runs, and each
// function object is held by a share while it is called, so neither
// destroying the wrapper nor replacing a function object from inside a
// callback frees what that callback still uses.
struct ZumavoWsSdk::Callbacks : std::enable_shared_from_this<Callbacks> {
    HookGate gate;
    ZumavoWsSdk* owner = nullptr;  // valid while the gate is open
    void* handle = nullptr;         // released by the wrapper's destructor

    template <typename Function>
    using Share = std::shared_ptr<const Function>;

    template <typename Function>
    void install(Share<Function>& slot, Function&& function) {
        Share<Function> replacement;
        if (function) replacement = std::make_shared<const Function>(std::move(function));
        {
            const std::lock_guard lock{mutex};
            slot.swap(replacement);
        }
        // The replaced object goes here, outside the lock, or with its last running call.
    }

    template <typename Function>
    Share<Function> installed(const Share<Function>& slot) const {
        const std::lock_guard lock{mutex};
        return slot;
    }

    // The hook, then the function object, unless the gate shuts in between
    // (the hook destroyed the wrapper or stopped its callbacks). Without a
    // hook (nullptr), the function object alone.
    template <typename Function, typename Hook, typename... Args>
    static void call(void* user, Share<Function> Callbacks::*slot, Hook hook, Args... args) {
        auto& self = *static_cast<Callbacks*>(user);
        if (!self.gate.try_enter()) return;
        const auto keep = self.shared_from_this();
        const HookGate::Pass pass{self.gate};
        if (hook != nullptr) {
            (self.owner->*hook)(args...);
            if (self.gate.closed()) return;
        }
        if (const auto function = self.installed(self.*slot)) (*function)(args..., self.owner);
    }

    mutable std::mutex mutex;  // the three slots
    Share<PoseMsgCallback> pose_msg;
    Share<ExceptionCloseCallback> exception_close;
    Share<StateCallback> state;
};

namespace {

const Vec3f* data_or_null(const PointList& points) {
    return points.empty() ? nullptr : points.data();
}

}  // namespace

ZumavoWsSdk::ZumavoWsSdk(CoordinateSpaceType coordinate_space, bool creation_flag)
    : callbacks_(std::make_shared<Callbacks>()) {
    callbacks_->owner = this;
    callbacks_->handle = zumavo_ws_sdk_new(coordinate_space, creation_flag);
    void* const handle = callbacks_->handle;
    void* const user = callbacks_.get();
    zumavo_ws_sdk_set_pose_msg_callback(handle, user, pose_msg_trampoline);
    zumavo_ws_sdk_set_exception_close_callback(handle, user, exception_close_trampoline);
    zumavo_ws_sdk_set_state_callback(handle, user, state_trampoline);
}

ZumavoWsSdk::~ZumavoWsSdk() {
    // No hook may run on an object being destroyed: shut the gate first.
    // Then the handle goes; from inside a callback the library frees it once
    // that callback has returned, and the callback's share keeps the rest.
    callbacks_->gate.shut();
    zumavo_ws_sdk_release(std::exchange(callbacks_->handle, nullptr));
}

void ZumavoWsSdk::stop_callbacks() noexcept { callbacks_->gate.shut(); }

void ZumavoWsSdk::set_pose_msg_callback(PoseMsgCallback&& callback) {
    callbacks_->install(callbacks_->pose_msg, std::move(callback));
}

void ZumavoWsSdk::set_exception_close_callback(ExceptionCloseCallback&& callback) {
    callbacks_->install(callbacks_->exception_close, std::move(callback));
}

void ZumavoWsSdk::set_state_callback(StateCallback&& callback) {
    callbacks_->install(callbacks_->state, std::move(callback));
}

void ZumavoWsSdk::set_pose_msg_callback(const PoseMsgCallback& callback) {
    set_pose_msg_callback(PoseMsgCallback{callback});
}

void ZumavoWsSdk::set_exception_close_callback(const ExceptionCloseCallback& callback) {
    set_exception_close_callback(ExceptionCloseCallback{callback});
}

void ZumavoWsSdk::set_state_callback(const StateCallback& callback) { set_state_callback(StateCallback{callback}); }

int ZumavoWsSdk::open(std::string_view host, std::uint32_t port, std::string_view app_name,
                      std::int64_t uid) {
    const std::string terminated_host{host};
    return zumavo_ws_sdk_open_with_host(callbacks_->handle, terminated_host.c_str(), port,
                                        app_name.data(), app_name.size(), uid);
}

int ZumavoWsSdk::open_async(std::string_view host, std::uint32_t port, std::string_view app_name,
                            std::int64_t uid) {
    const std::string terminated_host{host};
    return zumavo_ws_sdk_open_async(callbacks_->handle, terminated_host.c_str(), port, app_name.data(),
                                    app_name.size(), uid);
}

int ZumavoWsSdk::close() { return zumavo_ws_sdk_close(callbacks_->handle); }

int ZumavoWsSdk::get_last_msg(QuatMsg* msg) { return zumavo_ws_sdk_get_last_msg(callbacks_->handle, msg); }

int ZumavoWsSdk::get_state(ZumavoWsSdkState* state) {
    if (state != nullptr) state->size = sizeof *state;
    return zumavo_ws_sdk_get_state(callbacks_->handle, state);
}

int ZumavoWsSdk::frame_age_ns(const QuatMsg* frame, std::int64_t* age_ns) const {
    return zumavo_ws_sdk_frame_age_ns(callbacks_->handle, frame, age_ns);
}

int ZumavoWsSdk::calculate_foot_vertex(const PointList& left_foot_first,
                                       const PointList& left_foot_second,
                                       const PointList& right_foot_first,
                                       const PointList& right_foot_second,
                                       const PointList& skeleton_joints,
                                       std::string_view coordinate_text, PointList& foot_vertices) {
    if (skeleton_joints.size() != skeleton_joint_count ||
        left_foot_first.size() != left_foot_second.size() ||
        right_foot_first.size() != right_foot_second.size() ||
        (!foot_vertices.empty() && foot_vertices.size() != foot_vertex_count)) {
        return foot_vertex_bad_lists;
    }

    const std::string terminated_text{coordinate_text};

    const bool fill_vertices = foot_vertices.empty();
    std::array<Vec3f, foot_vertex_count> buffer{};
    if (!fill_vertices) std::copy(foot_vertices.begin(), foot_vertices.end(), buffer.begin());

    // The library takes the lists by kind (both first lists, then both second
    // lists), not by foot: the middle two swap places here. It only reads them
    // during the call, so they go as they are; the vertices come back through
    // buffer, never into a list being read.
    const int status = zumavo_ws_sdk_calculate_foot_vertex(
        callbacks_->handle, data_or_null(left_foot_first), left_foot_first.size(),
        data_or_null(right_foot_first), right_foot_first.size(), data_or_null(left_foot_second),
        left_foot_second.size(), data_or_null(right_foot_second), right_foot_second.size(),
        data_or_null(skeleton_joints), terminated_text.c_str(), buffer.data(), fill_vertices ? 1 : 0);

    if (fill_vertices && status == ZUMAVO_WS_SDK_OK) {
        foot_vertices.insert(foot_vertices.end(), buffer.begin(), buffer.end());
    }
    return status;
}

void ZumavoWsSdk::on_pose_msg(const QuatMsg* /*msg*/) {}

void ZumavoWsSdk::on_exception_close() {}

void ZumavoWsSdk::pose_msg_trampoline(const QuatMsg* msg, void* user) {
    Callbacks::call(user, &Callbacks::pose_msg, &ZumavoWsSdk::on_pose_msg, msg);
}

void ZumavoWsSdk::exception_close_trampoline(void* user) {
    Callbacks::call(user, &Callbacks::exception_close, &ZumavoWsSdk::on_exception_close);
}

void ZumavoWsSdk::state_trampoline(const ZumavoWsSdkState* state, void* user) {
    using NoHook = void (ZumavoWsSdk::*)(const ZumavoWsSdkState*);
    Callbacks::call(user, &Callbacks::state, NoHook{nullptr}, state);
}

}  // namespace zumavo
