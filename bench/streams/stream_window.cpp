/*
 * Counts pose frames as receiving threads report them and turns the counts into one measured
 * window for a benchmark program. Receivers call count_frame for each frame, which updates that
 * stream's own counter and, while a window is open, a histogram of ages shared by the whole
 * process. measure_window sleeps through the warm-up, takes a snapshot on either side of the timed
 * sleep and reports the differences. The receivers must therefore run on other threads, since the
 * measuring thread only sleeps.
 */
#include "stream_window.hpp"

#include "../src/clocks.hpp"
#include "../src/wire_frames.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

namespace bench {

namespace {

// Frame age on arrival, counted in the window only: the receiver's monotonic
// clock minus the moment the sender wrote the frame, in whole microseconds.
// The last bucket holds every age from 200 ms on.
constexpr std::size_t age_buckets = 200'000;
// One bucket per microsecond, added to by all receiving threads. Nothing clears them, so a second
// window in the same process would add to the first one's ages.
std::array<std::atomic<std::uint64_t>, age_buckets> ages{};
std::atomic<bool> counting_ages{false};

// The age in µs below which a share q of the counted frames arrived.
long age_percentile(double q) {
    // Walks up from the youngest bucket until the running count reaches the share: with 200 frames
    // and q 0.99, it returns the bucket holding the 198th youngest. With no frames counted it
    // returns -1.
    std::uint64_t total = 0;
    for (const auto& bucket : ages) total += bucket.load();
    std::uint64_t seen = 0;
    for (std::size_t us = 0; us < age_buckets; ++us) {
        seen += ages[us].load();
        if (total > 0 && static_cast<double>(seen) >= q * static_cast<double>(total)) return static_cast<long>(us);
    }
    return -1;
}

struct Snapshot {
    std::uint64_t frames = 0;
    std::uint64_t sequences = 0;  // the sum of the last sequence numbers
};

Snapshot snapshot(const std::vector<StreamCounter>& counters) {
    Snapshot out;
    for (const auto& counter : counters) {
        out.frames += counter.frames.load(std::memory_order_relaxed);
        out.sequences += counter.last_sequence.load(std::memory_order_relaxed);
    }
    return out;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of all the process's threads together, so receiving threads count too.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

void count_frame(StreamCounter& counter, const std::byte* payload) noexcept {
    const FrameStamp stamp = read_frame_stamp(payload);
    counter.frames.fetch_add(1, std::memory_order_relaxed);
    counter.last_sequence.store(stamp.sequence, std::memory_order_relaxed);
    if (counting_ages.load(std::memory_order_relaxed)) {
        // Whole microseconds, rounded down: 1999 ns lands in bucket 1. The clamp keeps the index
        // inside the array, so 250 ms goes to bucket 199999.
        const std::int64_t age = (monotonic_ns() - stamp.write_ns) / 1000;
        const auto bucket = static_cast<std::size_t>(std::clamp<std::int64_t>(age, 0, age_buckets - 1));
        ages[bucket].fetch_add(1, std::memory_order_relaxed);
    }
}

bool parse_stream_options(const char* program, int argc, char** argv, StreamOptions& options) {
    const auto usage = [program](const char* message) {
        std::cerr << program << ": " << message << "\nusage: " << program
                  << " --port P --streams N [--seconds S] [--warmup S]\n";
        return false;
    };
    // argc includes the program's name, so complete option and value pairs make it odd.
    if (argc % 2 == 0) return usage("every option takes a value");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") options.port = std::strtol(value, nullptr, 10);
        else if (option == "--streams") options.streams = std::strtol(value, nullptr, 10);
        else if (option == "--seconds") options.seconds = std::strtod(value, nullptr);
        else if (option == "--warmup") options.warmup = std::strtod(value, nullptr);
        else return usage("unknown option");
    }
    // Text that is no number parses as 0, which this refuses for the port, the streams and the
    // seconds, but accepts as a warm-up of 0.
    if (options.port < 1 || options.port > 65535 || options.streams < 1 || options.streams > 100'000 ||
        options.seconds <= 0 || options.warmup < 0) {
        return usage("--port and --streams are required, --seconds positive");
    }
    return true;
}

Window measure_window(const std::vector<StreamCounter>& counters, const StreamOptions& options) {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
    const Snapshot before = snapshot(counters);
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    counting_ages = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    counting_ages = false;
    const Snapshot after = snapshot(counters);
    Window window;
    window.frames = after.frames - before.frames;
    // The advance of the sequence numbers, summed over the streams: one going from 480 to 1680
    // adds 1200, even if fewer frames were counted.
    window.sent = after.sequences - before.sequences;
    window.cpu_seconds = cpu_seconds() - cpu_before;
    window.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    window.threads = status_field("Threads");
    window.rss_kib = status_field("VmRSS");
    window.age_p50_us = age_percentile(0.5);
    window.age_p99_us = age_percentile(0.99);
    return window;
}

long status_field(const std::string& name) {
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        // The colon check stops a name from matching a longer field that starts with it. strtol
        // then skips the blanks and stops at the unit.
        if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Sorts its own copy, leaving the caller's order intact. An even count gives the upper middle
// value, index 10 of 20; values must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace bench
