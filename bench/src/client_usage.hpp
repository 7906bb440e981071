// What one real pose_client run costs: pose_service streams at a steady rate,
// pose_client connects for a number of seconds; wait4 reports the child's CPU
// time, /proc its peak resident set.
#pragma once

#include <string>

namespace bench {

struct ClientUsage {
    std::string error;  // "" when both programs ran and the client exited with 0
    double user_cpu_s = 0;
    double system_cpu_s = 0;
    double wall_s = 0;
    long peak_rss_kib = 0;   // VmHWM of the client's own memory, sampled while it runs
    long ru_maxrss_kib = 0;  // wait4's figure, which also counts the benchmark's memory (see .cpp)
    int exit_code = -1;
    int pose_lines = 0;  // the client's "every 60th frame" lines: frames did arrive

    double cpu_s() const { return user_cpu_s + system_cpu_s; }
};

ClientUsage measure_pose_client(const std::string& bin_dir, int seconds, double rate_hz);

}  // namespace bench
