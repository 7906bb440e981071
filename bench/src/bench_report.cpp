/*
 * Turns the collected samples into the printed report and a pass or fail result. Report::print()
 * runs the sections in order; latency() has to precede targets(), which reads the figures it
 * stored in the two maps. Sections without results print nothing, while the target list is always
 * printed and marks what was not measured. Failures reported through fail() make the result false;
 * a missed target does not. LatencyPool::add() merges the rounds of a latency case beforehand, and
 * latency_case_name() gives the key under which latency() looks up that pool.
 */
#include "bench_results.hpp"

#include "latency_summary.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

namespace bench {

namespace {

// The figures the library is held to.
constexpr double target_frames_per_s = 1'000'000;
// Applied to the median of the per-round frames/s ratios against beast_sync, not to a ratio of two
// medians.
constexpr double target_ratio_to_beast = 0.9;
constexpr double target_p50_us = 30;
constexpr double target_p99_us = 100;
constexpr double target_added_p50_us = 10;
// CPU seconds of the receiving thread divided by wall seconds, so 0.005 is 0.5% of one core.
constexpr double target_core_fraction = 0.005;
// Decimal megabytes, while the sample is in KiB: 9765 KiB (9,999,360 bytes) meets it and 9766 KiB
// (10,000,384 bytes) does not.
constexpr long target_peak_rss_bytes = 10'000'000;

// The attribute lets the compiler check the arguments against the pattern, hence the casts to
// unsigned long long for %llu at the callers. Text is cut after 511 characters, so a longer report
// line needs a larger buffer.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Works on its own copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. Empty input gives 0, so callers that must tell
// "no data" from zero test for it first.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Collects one figure from each round that succeeded. The result can be shorter than the samples,
// or empty, and its positions no longer stand for round numbers; round_ratios() needs those and
// walks the samples itself.
std::vector<double> each(const std::vector<IngestSample>& samples,
                         const std::function<double(const IngestSample&)>& figure) {
    std::vector<double> values;
    for (const auto& s : samples) {
        if (s.error.empty()) values.push_back(figure(s));
    }
    return values;
}

// One line of the closing target list. An unset met is kept apart from false, so a filtered run
// does not report a target as missed merely because its case was left out.
struct Target {
    std::string what;
    std::optional<bool> met;  // nullopt: not measured in this run
    std::string measured;
};

// Holds references to the results, options and rates, which must outlive it. The state it gathers
// on the way, ok_ and the two latency maps, belongs to a single print() run.
class Report {
public:
    Report(BenchResults& results, const BenchOptions& options, const std::vector<LatencyRate>& rates)
        : results_(results), options_(options), rates_(rates) {}

    bool print() {
        header();
        ingest();
        latency();
        client();
        relay();
        viewer();
        targets();
        return ok_;
    }

private:
    void line(const std::string& text) { std::cout << text << '\n'; }
    // Several case names are joined with commas, the separator that parse_bench_options() splits
    // --filter at.
    void reproduce(const std::string& cases) { line("  reproduce: " + options_.reproduce(cases)); }
    // The one place that clears ok_; nothing sets it back, so a single failure decides the return
    // value of print().
    void fail(const std::string& case_name, const std::string& why) {
        ok_ = false;
        line("  FAILED " + case_name + ": " + why);
    }

    void header() {
        const auto& m = results_.machine;
        line("# zumavo_bench");
        line(format("machine: %u cores, %s, %s", m.cores, m.cpu_model.c_str(), m.kernel.c_str()));
        line("load average (1, 5, 15 min): " + results_.load_at_start + " at start, " + results_.load_at_end +
             " at end");
        line(format("sizes: %d round(s); ingest %.2f s warm-up + %.2f s window per case and round; latency "
                    "%u frames at 240 Hz and %u at 10 kHz per case and round",
                    options_.rounds, options_.ingest.warmup_s, options_.ingest.window_s, options_.frames_240hz,
                    options_.frames_10khz));
        line("sender thread pinned to core 0; receiving threads (ours, or the library's I/O thread) to core 1");
        line("");
    }

    // --- ingest ---------------------------------------------------------
    const std::vector<IngestSample>* ingest_samples(IngestVariant variant) const {
        // A null result means that the case was not run. find() is needed here because operator[]
        // would insert an empty entry for it.
        const auto found = results_.ingest.find(variant);
        return found == results_.ingest.end() ? nullptr : &found->second;
    }

    void ingest() {
        if (results_.ingest.empty()) return;
        line("## Ingest, one connection, saturation (median of rounds)");
        for (const IngestVariant variant : ingest_variants) {
            const auto* samples = ingest_samples(variant);
            if (samples == nullptr) continue;
            const std::string name(ingest_name(variant));
            // Each failed round is reported, yet the figures below still come from the rounds that
            // succeeded.
            for (const auto& s : *samples) {
                if (!s.error.empty()) fail(name, s.error);
            }
            const auto rates = each(*samples, [](const IngestSample& s) { return s.frames_per_s(); });
            // No round succeeded; this also keeps min_element and max_element below from being
            // dereferenced on an empty list.
            if (rates.empty()) continue;
            const auto cpu = each(*samples, [](const IngestSample& s) { return s.cpu_s_per_million(); });
            const auto allocs = each(*samples, [](const IngestSample& s) { return s.allocations_per_frame(); });
            const auto sender = each(*samples, [](const IngestSample& s) {
                return s.wall_s > 0 ? s.sender_cpu_s / s.wall_s : 0;
            });
            // Totals over the rounds, printed beside the median. They show what a median can hide:
            // with 0, 0, 0 and 0.001 allocations per frame the median is 0, but the total is not.
            double frames = 0;
            std::uint64_t allocations = 0;
            for (const auto& s : *samples) {
                frames += s.frames;
                allocations += s.allocations;
            }
            line(format("%-24s %10.0f frames/s (rounds: %.0f .. %.0f)  %.3f CPU-s per million frames  "
                        "%.4f allocations/frame (%llu in %.0f frames)  sender busy %.0f%%",
                        name.c_str(), median(rates), *std::min_element(rates.begin(), rates.end()),
                        *std::max_element(rates.begin(), rates.end()), median(cpu), median(allocs),
                        static_cast<unsigned long long>(allocations), frames, median(sender) * 100));
            reproduce(name);
        }
        // The labels stand for raw TCP (a), synchronous Beast (b), asynchronous Beast (b'), its
        // lean form (b'') and the library (c).
        ratio(IngestVariant::library, IngestVariant::beast_sync, "(c)/(b)");
        ratio(IngestVariant::library, IngestVariant::beast_async, "(c)/(b')");
        ratio(IngestVariant::library, IngestVariant::raw_tcp, "(c)/(a)");
        ratio(IngestVariant::beast_async_lean, IngestVariant::beast_async, "(b'')/(b')");
        ratio(IngestVariant::beast_sync, IngestVariant::raw_tcp, "(b)/(a)");
        line("");
    }

    // Per-round ratios (both cases ran back to back), then their median.
    std::optional<std::pair<double, double>> round_ratios(IngestVariant top, IngestVariant bottom) const {
        const auto* a = ingest_samples(top);
        const auto* b = ingest_samples(bottom);
        if (a == nullptr || b == nullptr) return std::nullopt;
        std::vector<double> speed, cost;
        // Index i must mean the same round in both lists. Dividing within a round cancels much of
        // the machine's drift between rounds, which a ratio of two medians would keep.
        for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) {
            const auto& x = (*a)[i];
            const auto& y = (*b)[i];
            // A round counts only if both sides succeeded and both divisors are positive;
            // otherwise the pair is dropped whole, so speed and cost stay equally long.
            if (!x.error.empty() || !y.error.empty() || y.frames_per_s() <= 0 || y.cpu_s_per_million() <= 0) continue;
            // 900,000 frames/s over 1,000,000 gives 0.9. For speed a larger ratio is better for
            // the top case, for cost a smaller one.
            speed.push_back(x.frames_per_s() / y.frames_per_s());
            cost.push_back(x.cpu_s_per_million() / y.cpu_s_per_million());
        }
        if (speed.empty()) return std::nullopt;
        return std::make_pair(median(speed), median(cost));
    }

    void ratio(IngestVariant top, IngestVariant bottom, const char* label) {
        const auto r = round_ratios(top, bottom);
        // Without a usable pair of rounds, as when a filter left one case out, the line is omitted
        // and nothing is marked as failed.
        if (!r) return;
        const std::string names = std::string(ingest_name(top)) + "," + std::string(ingest_name(bottom));
        line(format("ratio %-9s %s / %s: frames/s %.3f, CPU per frame %.3f (median of per-round ratios)", label,
                    std::string(ingest_name(top)).c_str(), std::string(ingest_name(bottom)).c_str(), r->first,
                    r->second));
        reproduce(names);
    }

    // --- latency --------------------------------------------------------
    void latency() {
        if (results_.latency.empty()) return;
        line("## Latency, scheduled send time to callback (raw TCP: to the return of read)");
        for (const auto& rate : rates_) {
            // Reset for each rate, so the comparison below never mixes two rates. A variant that
            // was not run or has no samples stays unset.
            std::optional<LatencySummary> raw, library;
            for (const LatencyVariant variant : latency_variants) {
                const std::string name = latency_case_name(rate, variant);
                const auto found = results_.latency.find(name);
                if (found == results_.latency.end()) continue;
                auto& pool = found->second;
                // Errors fail the case but do not end it: the frames that did arrive are still
                // summarized.
                for (const auto& e : pool.errors) fail(name, e);
                if (pool.sequence_gaps != 0) {
                    fail(name, format("%llu frames missing or out of order",
                                      static_cast<unsigned long long>(pool.sequence_gaps)));
                }
                // The first set of delays starts at the time a frame was due and so includes any
                // lateness of the sender; the second starts at the actual write.
                const auto scheduled = summarize_latency(pool.from_scheduled_ns);
                const auto written = summarize_latency(pool.from_write_ns);
                if (scheduled.samples == 0) continue;
                // Both sums cover all pooled rounds, so this is the average load over them: 0.06
                // CPU seconds in 20 s is 0.003, printed as 0.300%.
                const double core = pool.wall_s > 0 ? pool.receiver_cpu_s / pool.wall_s : 0;
                line(format("%-22s %llu frames, %llu sequence gaps; from scheduled: p50 %.1f us, p99 %.1f us, "
                            "p99.9 %.1f us, max %.1f us; from write: p50 %.1f us, p99 %.1f us, p99.9 %.1f us; "
                            "receiving thread %.3f%% of a core",
                            name.c_str(), static_cast<unsigned long long>(scheduled.samples),
                            static_cast<unsigned long long>(pool.sequence_gaps), scheduled.p50_us, scheduled.p99_us,
                            scheduled.p999_us, scheduled.max_us, written.p50_us, written.p99_us, written.p999_us,
                            core * 100));
                reproduce(name);
                if (!options_.plot_data_dir.empty()) {
                    std::string file = name;
                    // The slash in a case name would otherwise name a subdirectory:
                    // latency-240hz/library is written to latency-240hz_library.dat.
                    std::replace(file.begin(), file.end(), '/', '_');
                    const std::string path = options_.plot_data_dir + "/" + file + ".dat";
                    std::error_code ignored;  // a failure shows as the write's
                    std::filesystem::create_directories(options_.plot_data_dir, ignored);
                    if (!write_exceedance(pool.from_scheduled_ns, path)) line("  (could not write " + path + ")");
                }
                (variant == LatencyVariant::raw_tcp ? raw : library) = scheduled;
                // Kept under the rate's label for targets(), which runs later and has no access to
                // these locals.
                if (variant == LatencyVariant::library) {
                    latency_library_[rate.label] = {scheduled, core};
                }
            }
            if (raw && library) {
                // A difference of two percentiles, not a percentile of per-frame differences: 24.0
                // us against 17.5 us gives +6.5 us, and the value can be negative.
                const double added = library->p50_us - raw->p50_us;
                added_p50_[rate.label] = added;
                line(format("library over raw TCP at %s: %+.1f us at p50, %+.1f us at p99, %+.1f us at p99.9",
                            rate.label.c_str(), added, library->p99_us - raw->p99_us,
                            library->p999_us - raw->p999_us));
                reproduce(latency_case_name(rate, LatencyVariant::raw_tcp) + "," +
                          latency_case_name(rate, LatencyVariant::library));
            }
        }
        line("");
    }

    // --- client ---------------------------------------------------------
    void client() {
        if (!results_.client) return;
        const auto& c = *results_.client;
        line(format("## pose_client --seconds %d against pose_service --rate %.0f", options_.client_seconds,
                    options_.client_rate_hz));
        if (!c.error.empty()) fail("client/pose_client", c.error);
        // The peak is converted from KiB to decimal megabytes, the unit of its target: 5000 KiB is
        // 5.12 MB.
        line(format("client/pose_client     CPU %.3f s (user %.3f, system %.3f) in %.2f s = %.2f%% of a core; "
                    "peak RSS %.2f MB (VmHWM %ld KiB; wait4 ru_maxrss %ld KiB includes the spawning benchmark's "
                    "memory); exit %d; %d pose lines",
                    c.cpu_s(), c.user_cpu_s, c.system_cpu_s, c.wall_s, c.wall_s > 0 ? c.cpu_s() / c.wall_s * 100 : 0,
                    static_cast<double>(c.peak_rss_kib) * 1024 / 1e6, c.peak_rss_kib, c.ru_maxrss_kib, c.exit_code,
                    c.pose_lines));
        reproduce("client/pose_client");
        // pose_client prints its first frame, so a run without an error and without a pose line
        // received nothing, and its CPU and memory figures would describe an idle client. A run
        // that already failed is not reported twice.
        if (c.error.empty() && c.pose_lines == 0) fail("client/pose_client", "no pose line: no frame arrived");
        line("");
    }

    // --- relay ----------------------------------------------------------
    void relay() {
        if (!results_.relay) return;
        auto& r = *results_.relay;
        line(format("## pose_relay's forward path (rig, OSC encoding, %llu datagrams to a loopback UDP socket)",
                    static_cast<unsigned long long>(r.datagrams_per_frame)));
        // The timings are skipped after an error, and targets() then lists the relay's allocation
        // target as not measured.
        if (!r.error.empty()) {
            fail("relay/forward", r.error);
            line("");
            return;
        }
        line(format("relay/forward          back to back: %.0f ns per frame (CPU %.0f ns) over %llu frames; "
                    "%llu allocations",
                    r.ns_per_frame, r.cpu_ns_per_frame, static_cast<unsigned long long>(r.loop_frames),
                    static_cast<unsigned long long>(r.loop_allocations)));
        line(format("relay/forward          back to back, recording a BVH file too: %.0f ns per frame (CPU %.0f ns) "
                    "over %llu frames; %llu allocations",
                    r.recording_ns_per_frame, r.recording_cpu_ns_per_frame,
                    static_cast<unsigned long long>(r.recording_frames),
                    static_cast<unsigned long long>(r.recording_allocations)));
        const LatencySummary s = summarize_latency(r.added_delay_ns);
        line(format("relay/forward          at %.0f Hz, arrival to the frame's last datagram received: p50 %.1f us, "
                    "p99 %.1f us, max %.1f us over %zu frames; %llu allocations",
                    r.paced_rate_hz, s.p50_us, s.p99_us, s.max_us, s.samples,
                    static_cast<unsigned long long>(r.paced_allocations)));
        if (results_.client && results_.client->error.empty()) {
            const auto& c = *results_.client;
            // CPU time divided by the frames expected in the run. With 0.06 s of CPU in 10 s at 60
            // Hz, that is 6e7 ns / 600 = 100,000 ns per frame.
            const double client_ns = c.cpu_s() * 1e9 / (c.wall_s * options_.client_rate_hz);
            line(format("ratio relay/client     the relay's CPU per frame / pose_client's whole CPU per frame "
                        "(%.0f ns at %.0f Hz): %.3f",
                        client_ns, options_.client_rate_hz, r.cpu_ns_per_frame / client_ns));
        }
        // Names both cases, since the ratio line needs the client's result from the same run.
        reproduce("relay/forward,client/pose_client");
        line("");
    }

    // --- relay --web ----------------------------------------------------
    void viewer() {
        if (results_.viewer.empty()) return;
        line("## pose_relay --web: the forward path with browsers (WebSocket readers) attached, paced");
        for (auto& v : results_.viewer) {
            // The browser count belongs to the printed name alone; the reproduce line below names
            // relay/web and so runs all the counts.
            const std::string name = format("relay/web %zu", v.browsers);
            if (!v.error.empty()) {
                fail(name, v.error);
                continue;
            }
            // The halves are added for the average but printed apart, so that allocations of the
            // start-up can be told from ones that go on with each frame.
            const double per_frame = static_cast<double>(v.allocations_first_half + v.allocations_second_half) /
                                     static_cast<double>(v.frames);
            const LatencySummary callback = summarize_latency(v.callback_ns);
            line(format("%-22s at %.0f Hz over %u frames: CPU per frame %.1f us in the callback (its time p50 "
                        "%.1f us, p99 %.1f us), %.1f us on the server's thread; %.2f allocations per frame (%llu in "
                        "the first half, %llu in the second)",
                        name.c_str(), v.rate_hz, v.frames, v.callback_cpu_ns_per_frame / 1000, callback.p50_us,
                        callback.p99_us, v.server_cpu_ns_per_frame / 1000,
                        per_frame, static_cast<unsigned long long>(v.allocations_first_half),
                        static_cast<unsigned long long>(v.allocations_second_half)));
            // Without browsers there are no writes, hence no delay to summarize.
            if (v.browsers == 0) continue;
            // Each browser could get each frame: 600 frames to 2 browsers make 1200, and 1190
            // recorded writes leave 10 skipped. The min() in the printed line keeps the unsigned
            // subtraction from wrapping if there are more writes than expected.
            const std::uint64_t expected = static_cast<std::uint64_t>(v.frames) * v.browsers;
            const LatencySummary s = summarize_latency(v.delay_ns);
            line(format("%-22s callback to the frame's write to a browser: p50 %.1f us, p99 %.1f us, max %.1f us "
                        "over %zu writes; %llu of %llu frames read, %llu skipped",
                        name.c_str(), s.p50_us, s.p99_us, s.max_us, s.samples,
                        static_cast<unsigned long long>(v.frames_read), static_cast<unsigned long long>(expected),
                        static_cast<unsigned long long>(expected - std::min<std::uint64_t>(expected, s.samples))));
        }
        reproduce("relay/web");
        line("");
    }

    // --- targets --------------------------------------------------------
    void targets() {
        // The limits in the texts below are written out by hand, so changing a constant at the top
        // means changing its text as well.
        std::vector<Target> list;
        const auto lib_vs_beast = round_ratios(IngestVariant::library, IngestVariant::beast_sync);
        const auto* lib = ingest_samples(IngestVariant::library);
        std::optional<double> lib_rate, lib_allocs;
        if (lib != nullptr) {
            const auto rates = each(*lib, [](const IngestSample& s) { return s.frames_per_s(); });
            if (!rates.empty()) lib_rate = median(rates);
            // Pooled over the successful rounds instead of taking a median, so a single allocation
            // in one round is enough to miss the zero target.
            double frames = 0, allocations = 0;
            for (const auto& s : *lib) {
                if (!s.error.empty()) continue;
                frames += s.frames;
                allocations += static_cast<double>(s.allocations);
            }
            // With no frames the value stays unset and the target counts as not measured.
            if (frames > 0) lib_allocs = allocations / frames;
        }
        list.push_back({"library ingest >= 1,000,000 frames/s", lib_rate ? std::optional(*lib_rate >= target_frames_per_s) : std::nullopt,
                        lib_rate ? format("%.0f frames/s", *lib_rate) : ""});
        list.push_back({"library ingest >= 0.9 x bare Beast", lib_vs_beast ? std::optional(lib_vs_beast->first >= target_ratio_to_beast) : std::nullopt,
                        lib_vs_beast ? format("%.3f", lib_vs_beast->first) : ""});
        // The text must equal the label in the rate list; under another label the 240 Hz targets
        // show as not measured.
        const auto l240 = latency_library_.find("240hz");
        if (l240 != latency_library_.end()) {
            const auto& [s, core] = l240->second;
            list.push_back({"240 Hz p50 < 30 us", s.p50_us < target_p50_us, format("%.1f us", s.p50_us)});
            list.push_back({"240 Hz p99 < 100 us", s.p99_us < target_p99_us, format("%.1f us", s.p99_us)});
            list.push_back({"240 Hz under 0.5% of a core", core < target_core_fraction, format("%.3f%%", core * 100)});
        } else {
            list.push_back({"240 Hz latency and CPU", std::nullopt, ""});
        }
        const auto added = added_p50_.find("240hz");
        list.push_back({"library adds < 10 us at p50 over raw TCP (240 Hz)",
                        added != added_p50_.end() ? std::optional(added->second < target_added_p50_us) : std::nullopt,
                        added != added_p50_.end() ? format("%+.1f us", added->second) : ""});
        // A peak of 0 means no reading was obtained; without this test it would pass as meeting
        // the limit.
        if (results_.client && results_.client->error.empty() && results_.client->peak_rss_kib > 0) {
            const long bytes = results_.client->peak_rss_kib * 1024;
            list.push_back({"pose_client peak RSS < 10 MB", bytes < target_peak_rss_bytes,
                            format("%.2f MB", static_cast<double>(bytes) / 1e6)});
        } else {
            list.push_back({"pose_client peak RSS < 10 MB", std::nullopt, ""});
        }
        list.push_back({"no heap allocation per frame (library, steady state)",
                        lib_allocs ? std::optional(*lib_allocs == 0) : std::nullopt,
                        lib_allocs ? format("%.4f per frame", *lib_allocs) : ""});

        if (results_.relay && results_.relay->error.empty()) {
            const auto& r = *results_.relay;
            // Covers all three relay runs: back to back, with recording, and paced. The paced
            // run's frames are counted by its delay samples in the text below.
            const std::uint64_t allocations = r.loop_allocations + r.recording_allocations + r.paced_allocations;
            list.push_back({"no heap allocation per frame (relay forward path)", allocations == 0,
                            format("%llu allocations in %llu frames", static_cast<unsigned long long>(allocations),
                                   static_cast<unsigned long long>(r.loop_frames + r.recording_frames +
                                                                   r.added_delay_ns.size()))});
        } else {
            list.push_back({"no heap allocation per frame (relay forward path)", std::nullopt, ""});
        }

        const ViewerSample* idle = nullptr;
        for (const auto& v : results_.viewer) {
            // Points into results_.viewer, which is not changed while the list is built. If
            // several runs had no browser, the last successful one is used.
            if (v.browsers == 0 && v.error.empty()) idle = &v;
        }
        list.push_back({"no heap allocation per frame with no browser attached (relay --web)",
                        idle ? std::optional(idle->allocations_first_half + idle->allocations_second_half == 0)
                             : std::nullopt,
                        idle ? format("%llu allocations in %u frames",
                                      static_cast<unsigned long long>(idle->allocations_first_half +
                                                                      idle->allocations_second_half),
                                      idle->frames)
                             : ""});

        line("## Targets");
        for (const auto& t : list) {
            // A verdict is printed but never passed to fail(), so MISSED leaves the result of
            // print() as it was.
            const char* verdict = !t.met ? "not measured" : (*t.met ? "met" : "MISSED");
            line(format("[%s] %s%s%s", verdict, t.what.c_str(), t.measured.empty() ? "" : ": ", t.measured.c_str()));
        }
    }

    BenchResults& results_;
    const BenchOptions& options_;
    const std::vector<LatencyRate>& rates_;
    bool ok_ = true;
    // By rate label: the library's latency from the scheduled time and its receiving thread's
    // share of a core. Filled by latency(), read by targets().
    std::map<std::string, std::pair<LatencySummary, double>> latency_library_;
    // By rate label: the library's p50 minus raw TCP's, in microseconds. Present only for rates
    // where both variants had samples.
    std::map<std::string, double> added_p50_;
};

}  // namespace

// Merges one round into the pool. The delays are joined, so the percentiles are taken over all
// frames and not averaged over rounds; CPU and wall time are summed to match. A sample with an
// error still adds its figures.
void LatencyPool::add(LatencySample&& sample) {
    if (!sample.error.empty()) errors.push_back(sample.error);
    frames += sample.frames;
    sequence_gaps += sample.sequence_gaps;
    receiver_cpu_s += sample.receiver_cpu_s;
    wall_s += sample.wall_s;
    from_scheduled_ns.insert(from_scheduled_ns.end(), sample.from_scheduled_ns.begin(), sample.from_scheduled_ns.end());
    from_write_ns.insert(from_write_ns.end(), sample.from_write_ns.begin(), sample.from_write_ns.end());
}

// Label "240hz" and variant name "library" give latency-240hz/library. The same text is the key
// into the results, the printed name and a valid --filter part, so a change here affects all
// three.
std::string latency_case_name(const LatencyRate& rate, LatencyVariant variant) {
    return "latency-" + rate.label + "/" + std::string(latency_variant_name(variant));
}

// Returns false if any case reported a failure.
bool print_report(BenchResults& results, const BenchOptions& options, const std::vector<LatencyRate>& rates) {
    return Report(results, options, rates).print();
}

}  // namespace bench
