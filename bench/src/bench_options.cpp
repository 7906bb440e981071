/*
 * Parses the benchmark's command line into BenchOptions and answers which cases to run and how to
 * repeat them. Defaults that depend on the process are set before parsing, the filter text is
 * split afterwards, and the quick sizes are applied last. A parse that ends the program returns no
 * options, just an exit code.
 */
#include "bench_options.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace bench {

bool BenchOptions::selected(const std::string& case_name) const {
    if (filters.empty()) return true;
    for (const auto& filter : filters) {
        // A part may match anywhere in the name: "ingest/beast-async" also selects
        // "ingest/beast-async-lean".
        if (case_name.find(filter) != std::string::npos) return true;
    }
    return false;
}

std::string BenchOptions::reproduce(const std::string& case_names) const {
    std::string command = program + " --filter " + case_names;
    if (quick) command += " --quick";
    // Repeated only when it was given; otherwise the default, or the one round of --quick, applies
    // again by itself.
    if (rounds_given) command += " --rounds " + std::to_string(rounds);
    return command;
}

ParsedOptions parse_bench_options(int argc, char** argv) {
    BenchOptions options;
    options.program = argc > 0 ? argv[0] : "zumavo_bench";
    std::error_code ec;
    // On Linux this link names the running executable, so the companion programs are looked for
    // beside it whatever the current directory is. Where it cannot be read, "." is used.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    options.bin_dir = ec ? "." : self.parent_path().string();

    CLI::App app{"Benchmarks of the service client library against raw TCP and bare Beast: ingest at "
                 "saturation, latency of paced streams, and the cost of one pose_client run. The sender "
                 "runs on core 0, every receiver on core 1; the cases run interleaved, round by round.",
                 "zumavo_bench"};
    app.add_flag("--quick", options.quick, "A smoke run of a few seconds: one short round of every case");
    std::string filter_text;
    app.add_option("--filter", filter_text,
                   "Run only the cases whose names contain one of these comma-separated parts "
                   "(ingest/raw-tcp, ingest/beast-sync, ingest/beast-async, ingest/beast-async-lean, "
                   "ingest/library, "
                   "latency-240hz/raw-tcp, latency-240hz/library, latency-10khz/raw-tcp, "
                   "latency-10khz/library, relay/forward, relay/web, client/pose_client)");
    auto* rounds = app.add_option("--rounds", options.rounds, "Rounds of interleaved cases")
                       ->check(CLI::Range(1, 1000));
    app.add_option("--plot-data", options.plot_data_dir,
                   "Write the latency distributions into this directory (for scripts/plot_latency.gp)");
    // bin_dir must already hold its default here, because capture_default_str() copies the current
    // value into the help text.
    app.add_option("--bin-dir", options.bin_dir, "Where pose_service and pose_client are")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error and returns the matching code, which is 0 for
        // --help.
        return {std::nullopt, app.exit(e, std::cout, std::cerr)};
    }

    std::stringstream parts(filter_text);
    for (std::string part; std::getline(parts, part, ',');) {
        // Empty parts, as in "a,,b", are dropped: an empty filter would be found in every name and
        // select all cases.
        if (!part.empty()) options.filters.push_back(part);
    }
    options.rounds_given = rounds->count() > 0;
    if (options.quick) {
        // An explicit --rounds wins over --quick; the other sizes below are replaced regardless.
        if (!options.rounds_given) options.rounds = 1;
        options.ingest = {0.05, 0.15};
        options.frames_240hz = 48;     // 0.2 s
        options.frames_10khz = 2'000;  // 0.2 s
        options.client_seconds = 1;
    }
    return {std::move(options), 0};
}

}  // namespace bench
