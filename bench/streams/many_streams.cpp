// One process, N handles of the library, each connected to the same stamped
// sender (stamped_sender.cpp): how many frames arrive in a window, how old
// they are on arrival, the process's CPU time per frame, its threads and its
// resident memory, how long the opens took, one after another, and then, with
// all N flowing, a few more opens and their closes. One line of JSON, for
// bench/python/many_streams.py, which runs node's ws and a raw epoll reader
// the same way.
//
//   zumavo_bench_streams --port P --streams N [--seconds S] [--warmup S]
#include "stream_window.hpp"

#include <zumavo_ws_sdk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Opens timed once the N streams flow, and then closed.
constexpr int extra_opens = 20;

void on_pose(const QuatMsg* msg, void* user) {
    bench::count_frame(*static_cast<bench::StreamCounter*>(user), reinterpret_cast<const std::byte*>(msg));
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bench::StreamOptions options;
    if (!bench::parse_stream_options("zumavo_bench_streams", argc, argv, options)) return 2;

    const long rss_before_kib = bench::status_field("VmRSS");
    std::vector<bench::StreamCounter> counters(static_cast<std::size_t>(options.streams + extra_opens));
    std::vector<void*> handles;
    const auto release_all = [&] {
        for (void* handle : handles) zumavo_ws_sdk_release(handle);
    };
    // Opens the next handle; its time in ms, or a negative number when it failed.
    const auto open_next = [&]() -> double {
        const std::size_t index = handles.size();
        void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, false);
        handles.push_back(handle);
        zumavo_ws_sdk_set_pose_msg_callback(handle, &counters[index], on_pose);
        const std::string app = "bench";
        const auto start = std::chrono::steady_clock::now();
        const int status = zumavo_ws_sdk_open_with_host(handle, "127.0.0.1", static_cast<std::uint32_t>(options.port),
                                                        app.data(), app.size(), static_cast<std::int64_t>(index));
        if (status != ZUMAVO_WS_SDK_OK) {
            std::cerr << "zumavo_bench_streams: open " << index << ": " << zumavo_ws_sdk_status_text(status) << '\n';
            return -1;
        }
        return ms_since(start);
    };

    // Opened one after another, as a game server opens its players' streams:
    // the last opens while all the others stream.
    std::vector<double> open_ms;
    const auto opening = std::chrono::steady_clock::now();
    for (long i = 0; i < options.streams; ++i) {
        open_ms.push_back(open_next());
        if (open_ms.back() < 0) return release_all(), 1;
    }
    const double open_seconds = ms_since(opening) / 1000;
    const bench::Window window = bench::measure_window(counters, options);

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
        close_ms.push_back(ms_since(closing));
    }
    release_all();

    std::printf("{\"streams\": %ld, \"frames\": %llu, \"sent\": %llu, \"seconds\": %.4f, \"cpu_seconds\": %.4f, "
                "\"threads\": %ld, \"rss_kib\": %ld, \"rss_before_kib\": %ld, \"age_p50_us\": %ld, "
                "\"age_p99_us\": %ld, \"open_seconds\": %.4f, \"open_median_ms\": %.3f, \"open_last_ms\": %.3f, "
                "\"busy_open_median_ms\": %.3f, \"busy_open_max_ms\": %.3f, \"close_median_ms\": %.3f, "
                "\"close_max_ms\": %.3f}\n",
                options.streams, static_cast<unsigned long long>(window.frames),
                static_cast<unsigned long long>(window.sent), window.seconds, window.cpu_seconds, window.threads,
                window.rss_kib, rss_before_kib, window.age_p50_us, window.age_p99_us, open_seconds,
                bench::median(open_ms), open_ms.back(), bench::median(busy_open_ms), bench::maximum(busy_open_ms),
                bench::median(close_ms), bench::maximum(close_ms));
    return 0;
}
