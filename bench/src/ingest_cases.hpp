// Ingest at saturation over one connection: how many frames per second a
// receiver takes from a sender that is never the bottleneck, and what each
// frame costs the receiving side in CPU time and heap allocations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

enum class IngestVariant {
    raw_tcp,      // (a) read() of 64 KiB; frames = bytes / 412 bytes on the wire
    beast_sync,   // (b) websocket::stream<tcp::socket>::read into a flat_buffer
    beast_async,  // (b') async_read over beast::tcp_stream with idle timeout and pings: the library's former read path
    beast_async_lean,  // (b'') async_read over a plain socket, no WebSocket timeout
    library,      // (c) the service client library (64 KiB reads, frames split in place) into a counting C callback
};

inline constexpr IngestVariant ingest_variants[] = {IngestVariant::raw_tcp, IngestVariant::beast_sync,
                                                    IngestVariant::beast_async, IngestVariant::beast_async_lean,
                                                    IngestVariant::library};

std::string_view ingest_name(IngestVariant variant) noexcept;

struct IngestSettings {
    double warmup_s = 0.3;  // connection up, buffers grown, caches warm
    double window_s = 1.5;  // the measured stretch
};

struct IngestSample {
    std::string error;  // "" when the run worked
    double frames = 0;
    double wall_s = 0;
    double receiver_cpu_s = 0;  // the process minus the sender thread
    double sender_cpu_s = 0;
    std::uint64_t allocations = 0;  // operator new calls in the window, all threads

    double frames_per_s() const { return wall_s > 0 ? frames / wall_s : 0; }
    double cpu_s_per_million() const { return frames > 0 ? receiver_cpu_s / frames * 1e6 : 0; }
    double allocations_per_frame() const { return frames > 0 ? static_cast<double>(allocations) / frames : 0; }
};

// Call from a thread pinned to the receiver core.
IngestSample run_ingest(IngestVariant variant, const IngestSettings& settings);

}  // namespace bench
