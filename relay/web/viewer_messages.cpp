/*
 * Turns relay data into the texts and binary frames a page receives, and reads the one text a page
 * may send. The functions keep no state and send nothing: ViewerSession calls them when a message
 * is due and decides the order. Uids travel as decimal strings in JSON, because a JavaScript
 * number is exact only up to 2^53; in the binary frame they are a full int64.
 */
#include "web/viewer_messages.hpp"

#include "wire/skeleton.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace relay::web {

namespace {

// Divided as a double to keep the fraction: 1500000 ns gives 1.5 ms.
double milliseconds_of_ns(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

std::string hello_message(std::span<const std::int64_t> uids) {
    nlohmann::json message = {{"type", "hello"}, {"protocol", viewer_protocol}};
    // Set to an array before the loop, so that an empty uid list is sent as [] and not as null.
    auto& performers = message["performers"] = nlohmann::json::array();
    for (const std::int64_t uid : uids) performers.push_back(std::to_string(uid));
    return message.dump();
}

std::string skeleton_message(std::int64_t uid, const RestSkeleton& rest) {
    nlohmann::json message = {{"type", "skeleton"}, {"performer", std::to_string(uid)}};
    // These references stay valid while further keys are added, because nlohmann::json keeps its
    // objects in a std::map.
    auto& names = message["names"] = nlohmann::json::array();
    auto& parents = message["parents"] = nlohmann::json::array();
    auto& points = message["rest"] = nlohmann::json::array();
    // The three arrays run in parallel: entry j of each belongs to the same joint.
    for (std::size_t j = 0; j < rest_joint_count; ++j) {
        names.push_back(wire::joint_names[j]);
        parents.push_back(wire::joint_parents[j]);
        points.push_back({rest[j][0], rest[j][1], rest[j][2]});
    }
    return message.dump();
}

std::string state_message(std::int64_t uid, const ServiceState& state, std::uint64_t skipped,
                          std::chrono::system_clock::time_point now) {
    const ZumavoWsSdkState& record = state.record;
    // Bounded by the array's size, in case the reason fills it with no terminating zero.
    const std::size_t reason_length = strnlen(record.end_reason, sizeof record.end_reason);
    const nlohmann::json message = {
        {"type", "state"},
        {"performer", std::to_string(uid)},
        {"source", state.take ? "take" : "service"},
        {"service", connection_name(record.connection)},
        {"retrying", state.retrying},
        {"end_status", record.end_status},
        {"end_status_name", record.end_status == 0 ? std::string_view{} : status_name(record.end_status)},
        {"close_code", record.end_close_code},
        {"reason", std::string(record.end_reason, reason_length)},
        {"reconnections", record.reconnections},
        {"frames", record.frames},
        {"malformed", record.malformed_messages},
        {"skipped", skipped},
        {"relay_time_ms",
         std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()},
        // The library's estimate of the service's clock on this performer's connection, in ms with
        // their fraction: to be used once clock_ready.
        {"round_trip_ms", milliseconds_of_ns(record.round_trip_ns)},
        {"service_clock_offset_ms", milliseconds_of_ns(record.service_clock_offset_ns)},
        {"clock_uncertainty_ms", milliseconds_of_ns(record.clock_uncertainty_ns)},
        {"clock_ready", record.clock_ready != 0},
    };
    // The reason is the library's one line of UTF-8; a stray byte is replaced, not a failure.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<double> time_request_page_ms(std::string_view text) {
    // Parsed without exceptions: what a browser sends is anybody's.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object either, so this one
    // test covers both.
    if (!message.is_object()) return std::nullopt;
    const auto type = message.find("type");
    const auto page_ms = message.find("page_ms");
    // Each iterator is compared with end() before it is read. A type that is not a string merely
    // compares unequal.
    if (type == message.end() || *type != "time" || page_ms == message.end() || !page_ms->is_number()) {
        return std::nullopt;
    }
    const double value = page_ms->get<double>();
    // A number that is not finite would come out of dump() as null in the answer.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string time_answer(double page_ms, std::chrono::system_clock::time_point now) {
    const double relay_ms =
        std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    return nlohmann::json{{"type", "time"}, {"page_ms", page_ms}, {"relay_ms", relay_ms}}.dump();
}

void write_frame_message(std::int64_t uid, const QuatMsg& msg, FrameMessage& out) noexcept {
    const auto bits = static_cast<std::uint64_t>(uid);
    // Shifting the unsigned value gives the same order on any host: uid 258 is written as 2, 1,
    // then six zeros.
    for (std::size_t i = 0; i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    std::memcpy(out.data() + sizeof bits, &msg, sizeof msg);
}

}  // namespace relay::web
