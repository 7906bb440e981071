// Latency of paced streams: from the time a frame is due at the sender to the
// moment the receiver holds it (the library's callback, or raw TCP's read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

enum class LatencyVariant { raw_tcp, library };

inline constexpr LatencyVariant latency_variants[] = {LatencyVariant::raw_tcp, LatencyVariant::library};

std::string_view latency_variant_name(LatencyVariant variant) noexcept;  // "raw-tcp", "library"

struct LatencySample {
    std::string error;  // "" when the run worked
    std::uint32_t frames = 0;
    std::uint64_t sequence_gaps = 0;
    std::vector<std::int64_t> from_scheduled_ns;
    std::vector<std::int64_t> from_write_ns;
    double receiver_cpu_s = 0;  // the receiving thread, first frame to last
    double wall_s = 0;
};

// Call from a thread pinned to the receiver core.
LatencySample run_latency(LatencyVariant variant, double rate_hz, std::uint32_t frames);

}  // namespace bench
