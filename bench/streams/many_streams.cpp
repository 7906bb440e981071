// One process, N handles of the library, each connected to the same stamped
// sender (stamped_sender.cpp): how many frames arrive in a window, how old
// they are on arrival, the process's CPU time per frame, its threads and its
// resident memory, how long the opens took, one after another, and then, with
// all N flowing, a few more opens and their closes. One line of JSON, for
// bench/python/many_streams.py, which runs node's ws the same way.
//
//   zumavo_bench_streams --port P --streams N [--seconds S] [--warmup S]
#include "../src/clocks.hpp"
#include "../src/wire_frames.hpp"

#include <wire/frame_codec.hpp>
#include <zumavo_ws_sdk.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Each handle counts on its own cache line: the lanes never share one. The
// service numbers the frames of each connection, so the last number seen
// tells how many it sent: the difference is what was lost.
struct alignas(64) Counter {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint32_t> last_sequence{0};
};

// Frame age on arrival, counted in the window only: the callback's monotonic
// clock minus the moment the sender wrote the frame, in whole microseconds.
// The last bucket holds every age from 200 ms on.
constexpr std::size_t age_buckets = 200'000;
std::array<std::atomic<std::uint64_t>, age_buckets> ages{};
std::atomic<bool> counting_ages{false};

// Opens timed once the N streams flow, and then closed.
constexpr int extra_opens = 20;

void on_pose(const QuatMsg* msg, void* user) {
    auto* counter = static_cast<Counter*>(user);
    counter->frames.fetch_add(1, std::memory_order_relaxed);
    counter->last_sequence.store(wire::frame_sequence(*msg), std::memory_order_relaxed);
    if (counting_ages.load(std::memory_order_relaxed)) {
        const std::int64_t written_ns = bench::read_frame_stamp(reinterpret_cast<const std::byte*>(msg)).write_ns;
        const std::int64_t age = (bench::monotonic_ns() - written_ns) / 1000;
        const auto bucket = static_cast<std::size_t>(std::clamp<std::int64_t>(age, 0, age_buckets - 1));
        ages[bucket].fetch_add(1, std::memory_order_relaxed);
    }
}

// The age in µs below which a share q of the counted frames arrived.
long age_percentile(double q) {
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

Snapshot snapshot(const std::vector<Counter>& counters) {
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
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
long status_field(std::string_view name) {
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

int usage_error(const char* message) {
    std::cerr << "zumavo_bench_streams: " << message
              << "\nusage: zumavo_bench_streams --port P --streams N [--seconds S] [--warmup S]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    long streams = 0;
    double seconds = 5;
    double warmup = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") port = std::strtol(value, nullptr, 10);
        else if (option == "--streams") streams = std::strtol(value, nullptr, 10);
        else if (option == "--seconds") seconds = std::strtod(value, nullptr);
        else if (option == "--warmup") warmup = std::strtod(value, nullptr);
        else return usage_error("unknown option");
    }
    if (argc % 2 == 0) return usage_error("every option takes a value");
    if (port < 1 || port > 65535 || streams < 1 || streams > 100'000 || seconds <= 0 || warmup < 0) {
        return usage_error("--port and --streams are required, --seconds positive");
    }

    const long rss_before_kib = status_field("VmRSS");
    std::vector<Counter> counters(static_cast<std::size_t>(streams + extra_opens));
    std::vector<void*> handles;
    const auto release_all = [&] {
        for (void* handle : handles) zumavo_ws_sdk_release(handle);
    };
    // Opens handle number index; its time in ms, or a negative number when it failed.
    const auto open_next = [&]() -> double {
        const std::size_t index = handles.size();
        void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, false);
        handles.push_back(handle);
        zumavo_ws_sdk_set_pose_msg_callback(handle, &counters[index], on_pose);
        const std::string app = "bench";
        const auto start = std::chrono::steady_clock::now();
        const int status = zumavo_ws_sdk_open_with_host(handle, "127.0.0.1", static_cast<std::uint32_t>(port),
                                                        app.data(), app.size(), static_cast<std::int64_t>(index));
        if (status != ZUMAVO_WS_SDK_OK) {
            std::cerr << "zumavo_bench_streams: open " << index << ": " << zumavo_ws_sdk_status_text(status) << '\n';
            return -1;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };

    // Opened one after another, as a game server opens its players' streams:
    // the last opens while all the others stream.
    std::vector<double> open_ms;
    const auto opening = std::chrono::steady_clock::now();
    for (long i = 0; i < streams; ++i) {
        open_ms.push_back(open_next());
        if (open_ms.back() < 0) return release_all(), 1;
    }
    const double open_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    const double last_open_ms = open_ms.back();
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

    const Snapshot before = snapshot(counters);
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    counting_ages = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counting_ages = false;
    const Snapshot after = snapshot(counters);
    const std::uint64_t frames = after.frames - before.frames;
    const std::uint64_t sent = after.sequences - before.sequences;
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long threads = status_field("Threads");
    const long rss_kib = status_field("VmRSS");

    // With all N flowing: a few more opens, one after another, and then their
    // closes (the sender answers a close at once).
    std::vector<double> busy_open_ms;
    for (int i = 0; i < extra_opens; ++i) {
        busy_open_ms.push_back(open_next());
        if (busy_open_ms.back() < 0) return release_all(), 1;
    }
    std::vector<double> close_ms;
    for (std::size_t i = handles.size() - extra_opens; i < handles.size(); ++i) {
        const auto closing = std::chrono::steady_clock::now();
        zumavo_ws_sdk_close(handles[i]);
        close_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count());
    }
    release_all();

    std::printf("{\"streams\": %ld, \"frames\": %llu, \"sent\": %llu, \"seconds\": %.4f, \"cpu_seconds\": %.4f, "
                "\"threads\": %ld, \"rss_kib\": %ld, \"rss_before_kib\": %ld, \"age_p50_us\": %ld, "
                "\"age_p99_us\": %ld, \"open_seconds\": %.4f, \"open_median_ms\": %.3f, \"open_last_ms\": %.3f, "
                "\"busy_open_median_ms\": %.3f, \"busy_open_max_ms\": %.3f, \"close_median_ms\": %.3f, "
                "\"close_max_ms\": %.3f}\n",
                streams, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(sent), wall, cpu,
                threads, rss_kib, rss_before_kib, age_percentile(0.5), age_percentile(0.99), open_seconds,
                median(open_ms), last_open_ms, median(busy_open_ms), maximum(busy_open_ms), median(close_ms),
                maximum(close_ms));
    return 0;
}
