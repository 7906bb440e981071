// What both many-streams receivers (the library's and the raw epoll reader)
// count, and how: per-stream counters, the age of each frame on arrival, and
// one measured window of frames, CPU time, threads and memory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Each stream counts on its own cache line: the lanes never share one. The
// sender numbers the frames of each link, so the last number seen tells how
// many it sent: the difference is what was lost.
struct alignas(64) StreamCounter {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint32_t> last_sequence{0};
};

// Counts one frame whose payload (408 bytes) starts at payload: its sequence,
// and its age while a window is open.
void count_frame(StreamCounter& counter, const std::byte* payload) noexcept;

struct StreamOptions {
    long port = 0;
    long streams = 0;
    double seconds = 5;
    double warmup = 1;
};

// Reads --port P --streams N [--seconds S] [--warmup S]; on a mistake prints
// the usage under program's name and returns false.
bool parse_stream_options(const char* program, int argc, char** argv, StreamOptions& options);

struct Window {
    std::uint64_t frames = 0;
    std::uint64_t sent = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    long threads = 0;
    long rss_kib = 0;
    long age_p50_us = 0;
    long age_p99_us = 0;
};

// Sleeps the warm-up, then counts frames, ages and the process's CPU time
// over the window.
Window measure_window(const std::vector<StreamCounter>& counters, const StreamOptions& options);

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
long status_field(const std::string& name);

double median(std::vector<double> values);
double maximum(const std::vector<double>& values);

}  // namespace bench
