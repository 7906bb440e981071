// zumavo_bench: the service client library against raw TCP and bare Beast.
// Runs every selected case once per round, in an order that rotates from
// round to round, so that a noisy stretch of the shared machine spreads over
// all variants instead of skewing one; then reports.
#include "bench_options.hpp"
#include "bench_results.hpp"
#include "cpu_pinning.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace bench;

template <typename Variant, std::size_t N>
std::vector<Variant> rotated(const Variant (&variants)[N], int round) {
    std::vector<Variant> order;
    for (std::size_t i = 0; i < N; ++i) order.push_back(variants[(i + static_cast<std::size_t>(round)) % N]);
    return order;
}

void run_round(int round, const BenchOptions& options, const std::vector<LatencyRate>& rates,
               BenchResults& results) {
    for (const IngestVariant variant : rotated(ingest_variants, round)) {
        const std::string name(ingest_name(variant));
        if (!options.selected(name)) continue;
        std::cerr << "round " << round + 1 << '/' << options.rounds << ": " << name << std::endl;
        results.ingest[variant].push_back(run_ingest(variant, options.ingest));
    }
    for (const LatencyRate& rate : rates) {
        for (const LatencyVariant variant : rotated(latency_variants, round)) {
            const std::string name = latency_case_name(rate, variant);
            if (!options.selected(name)) continue;
            std::cerr << "round " << round + 1 << '/' << options.rounds << ": " << name << std::endl;
            results.latency[name].add(run_latency(variant, rate.rate_hz, rate.frames_per_round));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto parsed = parse_bench_options(argc, argv);
        if (!parsed.options) return parsed.exit_code;
        const BenchOptions& options = *parsed.options;

        const std::vector<LatencyRate> rates = {{"240hz", 240.0, options.frames_240hz},
                                                {"10khz", 10'000.0, options.frames_10khz}};
        BenchResults results;
        results.machine = describe_machine();
        results.load_at_start = load_average();

        // Receivers run here or on threads started from here, including the
        // library's I/O thread, which inherits this affinity; senders pin themselves.
        if (!pin_current_thread(receiver_cpu)) std::cerr << "warning: could not pin to core 1" << std::endl;
        for (int round = 0; round < options.rounds; ++round) run_round(round, options, rates, results);

        if (options.selected("relay/forward")) {
            std::cerr << "relay/forward" << std::endl;
            results.relay = run_relay_forward(options.bin_dir, options.quick ? 5'000 : 200'000,
                                              options.frames_240hz, 240.0);
        }
        if (options.selected("relay/web")) {
            std::cerr << "relay/web" << std::endl;
            results.viewer = run_viewer_forward(options.bin_dir, options.frames_240hz, 240.0);
        }
        if (options.selected("client/pose_client")) {
            std::cerr << "client/pose_client --seconds " << options.client_seconds << std::endl;
            unpin_current_thread();  // the two programs inherit it
            results.client = measure_pose_client(options.bin_dir, options.client_seconds, options.client_rate_hz);
        }
        results.load_at_end = load_average();
        return print_report(results, options, rates) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "zumavo_bench: " << e.what() << std::endl;
        return 1;
    }
}
