#include <zumavo/zumavo_ws_sdk.hpp>

#include <array>
#include <string>

namespace zumavo {
namespace {

void release_handle(void* handle) { zumavo_ws_sdk_release(handle); }

const Vec3f* data_or_null(const PointList& points) {
    return points.empty() ? nullptr : points.data();
}

}  // namespace

ZumavoWsSdk::ZumavoWsSdk(CoordinateSpaceType coordinate_space, bool creation_flag)
    // shared_ptr calls the deleter itself if it cannot allocate its control block.
    : handle_(zumavo_ws_sdk_new(coordinate_space, creation_flag), release_handle) {
    zumavo_ws_sdk_set_pose_msg_callback(handle_.get(), this, pose_msg_trampoline);
    zumavo_ws_sdk_set_exception_close_callback(handle_.get(), this, exception_close_trampoline);
}

ZumavoWsSdk::~ZumavoWsSdk() {
    // No callback may run a function object that is being destroyed: shut the
    // gate first; the members then go in reverse order of declaration.
    gate_.close_and_drain();
}

void ZumavoWsSdk::set_pose_msg_callback(PoseMsgCallback&& callback) {
    pose_msg_callback_ = std::move(callback);
}

void ZumavoWsSdk::set_exception_close_callback(ExceptionCloseCallback&& callback) {
    exception_close_callback_ = std::move(callback);
}

int ZumavoWsSdk::open(std::string_view host, std::uint32_t port, std::string_view app_name,
                      std::int64_t uid) {
    const std::string terminated_host{host};
    return zumavo_ws_sdk_open_with_host(handle_.get(), terminated_host.c_str(), port,
                                        app_name.data(), app_name.size(), uid);
}

int ZumavoWsSdk::close() { return zumavo_ws_sdk_close(handle_.get()); }

int ZumavoWsSdk::get_last_msg(QuatMsg* msg) { return zumavo_ws_sdk_get_last_msg(handle_.get(), msg); }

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
        handle_.get(), data_or_null(left_foot_first), left_foot_first.size(),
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
    auto* self = static_cast<ZumavoWsSdk*>(user);
    if (!self->gate_.try_enter()) return;
    const CallbackGate::Pass pass{self->gate_};
    self->on_pose_msg(msg);
    if (self->pose_msg_callback_) self->pose_msg_callback_(msg, self);
}

void ZumavoWsSdk::exception_close_trampoline(void* user) {
    auto* self = static_cast<ZumavoWsSdk*>(user);
    if (!self->gate_.try_enter()) return;
    const CallbackGate::Pass pass{self->gate_};
    self->on_exception_close();
    if (self->exception_close_callback_) self->exception_close_callback_(self);
}

}  // namespace zumavo
