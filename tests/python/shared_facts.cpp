// Prints, as JSON, the facts the Python package writes out again: the default
// port, the statuses, the skeleton, the frame layout, a take's element type
// and the state record's layout, as the C header and the C++ code have them. test_shared_facts.py compares.
#include <zumavo_ws_sdk.h>

#include <takes/replay_take.hpp>

#include "wire/frame_codec.hpp"
#include "wire/skeleton.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iostream>

namespace {

nlohmann::ordered_json field(std::size_t offset, std::size_t size) { return {{"offset", offset}, {"size", size}}; }

}  // namespace

int main() {
    nlohmann::ordered_json facts;
    facts["default_port"] = ZUMAVO_WS_SDK_DEFAULT_PORT;
#define ZUMAVO_SHARED_FACTS_STATUS(name, value, meaning) facts["statuses"][#name] = value;
    ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_SHARED_FACTS_STATUS)
#undef ZUMAVO_SHARED_FACTS_STATUS
    facts["skeleton"] = {{"names", wire::joint_names}, {"parents", wire::joint_parents}};
    facts["frame"] = {
        {"size", sizeof(QuatMsg)},
        {"joint_quaternion_count", ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT},
        {"fields",
         {{"trans", field(offsetof(QuatMsg, trans), sizeof(QuatMsg::trans))},
          {"root_quat_xyzw", field(offsetof(QuatMsg, root_quat_xyzw), sizeof(QuatMsg::root_quat_xyzw))},
          {"joint_quats", field(wire::joint_quats_offset, wire::sequence_offset - wire::joint_quats_offset)},
          {"sequence", field(wire::sequence_offset, wire::timestamp_offset - wire::sequence_offset)},
          {"timestamp_ms", field(offsetof(QuatMsg, timestamp_ms), sizeof(QuatMsg::timestamp_ms))}}}};
    facts["take_descr"] = takes::take_descr;
    // The state record, field by field, as the package's ctypes copy must lay it out.
#define ZUMAVO_SHARED_FACTS_STATE_FIELD(name) \
    facts["state"][#name] = field(offsetof(ZumavoWsSdkState, name), sizeof(ZumavoWsSdkState::name));
    ZUMAVO_SHARED_FACTS_STATE_FIELD(size)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(connection)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(frames)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(malformed_messages)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(reconnections)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(last_frame_steady_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(now_steady_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(end_status)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(end_close_code)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(end_reason)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(reconnect_attempts)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(last_attempt_status)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(next_attempt_steady_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(round_trip_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(service_clock_offset_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(clock_uncertainty_ns)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(clock_ready)
    ZUMAVO_SHARED_FACTS_STATE_FIELD(reserved)
#undef ZUMAVO_SHARED_FACTS_STATE_FIELD
    facts["state_size"] = sizeof(ZumavoWsSdkState);
    std::cout << facts.dump(2) << '\n';
    return 0;
}
