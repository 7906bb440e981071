/*
 * Ties one uid to one library handle, whose callbacks feed the forwarder and a few atomics that
 * other threads can poll. The constructor sets the callbacks before open can start a connection,
 * so no frame or state change arrives without a handler. Frames go straight to the forwarder, a
 * loss marks it and raises the loss count, and state changes record whether a connection ever
 * opened or how the first attempt failed.
 */
#include "live/performer.hpp"

#include <string_view>

namespace relay {
namespace {

constexpr std::string_view app_name = "pose_relay";

}  // namespace

Performer::Performer(std::int64_t uid, const Rig& rig, VmcTargets* vmc, web::WebServer* web,
                     TakeRecording* recording, std::size_t index, std::chrono::steady_clock::time_point started)
    : uid_(uid), forwarder_(rig, vmc, web, recording, index, started), sdk_(COORDINATE_SPACE_SERVICE, true) {
    sdk_.set_pose_msg_callback([this](const QuatMsg* msg, zumavo::ZumavoWsSdk*) { forwarder_.forward(*msg); });
    sdk_.set_exception_close_callback([this](zumavo::ZumavoWsSdk*) {
        forwarder_.connection_lost();
        losses_.fetch_add(1, std::memory_order_acq_rel);
    });
    sdk_.set_state_callback([this](const ZumavoWsSdkState* state, zumavo::ZumavoWsSdk*) { on_state(*state); });
}

int Performer::open(const std::string& host, std::uint16_t port) {
    return sdk_.open_async(host, port, app_name, uid_);
}

void Performer::close() noexcept { sdk_.close(); }

ZumavoWsSdkState Performer::state() {
    ZumavoWsSdkState state{};
    sdk_.get_state(&state);
    return state;
}

void Performer::on_state(const ZumavoWsSdkState& state) noexcept {
    if (state.connection == ZUMAVO_WS_SDK_OPEN) {
        opened_.store(true, std::memory_order_release);
        return;
    }
    if (opened()) return;
    // Before the first connection: a failed attempt shows as RECONNECTING (the
    // library tries again) or, were it not to, CLOSED with the attempt's status.
    int status = 0;
    if (state.connection == ZUMAVO_WS_SDK_RECONNECTING) status = state.last_attempt_status;
    if (state.connection == ZUMAVO_WS_SDK_CLOSED) status = state.end_status;
    int none = 0;
    // Stored only while the value is still 0, so a later attempt's status never replaces the first
    // one.
    if (status != 0) first_failure_.compare_exchange_strong(none, status, std::memory_order_acq_rel);
}

}  // namespace relay
