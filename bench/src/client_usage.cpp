/*
 * Starts a pose_service, points a pose_client at it and turns the client's exit, CPU time and
 * memory into one ClientUsage. The service goes first with port 0, and the port it really got is
 * read from its banner on the pipe. The client's output is then drained while its memory is
 * sampled, the client is reaped, and the service is stopped last. Whoever spawns a child owns its
 * pid and pipe descriptor, and must reap the one and close the other.
 */
#include "client_usage.hpp"

#include "clocks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

constexpr int service_start_timeout_ms = 5000;
constexpr auto stop_timeout = std::chrono::seconds(5);

// A started program with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
};

std::optional<Child> spawn(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of every spawned program. The dup2 below
    // clears the flag on the copy, so the child holds just its standard output and end of file
    // arrives once that is closed.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and takes program as a path, without searching
    // PATH.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return Child{pid, pipe_fds[0]};
}

// Reads whatever is there within timeout_ms; false at end of output.
bool read_some(int fd, std::string& into, int timeout_ms) {
    pollfd waiting{fd, POLLIN, 0};
    // A timeout counts as "still open", so callers need a deadline of their own.
    if (::poll(&waiting, 1, timeout_ms) <= 0) return true;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Waits up to timeout for the child (then kills it); its resource usage.
int reap(pid_t pid, std::chrono::milliseconds timeout, rusage& usage, int signal_first = 0) {
    if (signal_first != 0) ::kill(pid, signal_first);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // WNOHANG makes this a poll every 5 ms, so that the deadline can be checked; usage is
        // filled in when the child is collected.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal is reported the way shells do it: SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The peak resident set of the program now running in pid, in KiB (0 when
// unknown). wait4's ru_maxrss cannot serve: posix_spawn starts the child on
// the parent's memory (vfork), and exec folds that memory's peak into it.
long read_peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The number starts after the six characters of the key; strtol skips the blanks and stops
        // at the unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

ClientUsage measure_pose_client(const std::string& bin_dir, int seconds, double rate_hz) {
    ClientUsage usage;
    // For 10 seconds the service is given 40, more than the 5 for the banner, 25 for reading the
    // client and 5 for reaping it.
    const auto service = spawn(bin_dir + "/pose_service",
                               {"--host", "127.0.0.1", "--port", "0", "--rate", std::to_string(rate_hz),
                                "--max-seconds", std::to_string(seconds + 30)});
    if (!service) {
        usage.error = "cannot start " + bin_dir + "/pose_service";
        return usage;
    }
    // "pose_service listening on HOST:PORT"
    std::string banner;
    const auto banner_deadline = monotonic_ns() + std::int64_t{service_start_timeout_ms} * 1'000'000;
    while (banner.find('\n') == std::string::npos && monotonic_ns() < banner_deadline) {
        if (!read_some(service->out_fd, banner, 50)) break;
    }
    std::string port;
    const auto colon = banner.rfind(':', banner.find('\n'));
    if (banner.find("listening on") != std::string::npos && colon != std::string::npos) {
        port = banner.substr(colon + 1, banner.find('\n') - colon - 1);
    }

    if (port.empty()) {
        usage.error = "pose_service did not report its port";
    } else {
        // Taken before the spawn, so wall_s includes the client's start-up and exit.
        const std::int64_t started = monotonic_ns();
        const auto client = spawn(bin_dir + "/pose_client", {"--host", "127.0.0.1", "--port", port,
                                                             "--seconds", std::to_string(seconds)});
        if (!client) {
            usage.error = "cannot start " + bin_dir + "/pose_client";
        } else {
            std::string output;
            const auto limit = std::chrono::seconds(seconds + 15);
            const auto deadline = std::chrono::steady_clock::now() + limit;
            // Draining the pipe also keeps the client from blocking on a full one. The maximum is
            // kept because a client that has already exited reads as 0.
            while (read_some(client->out_fd, output, 50) && std::chrono::steady_clock::now() < deadline) {
                usage.peak_rss_kib = std::max(usage.peak_rss_kib, read_peak_rss_kib(client->pid));
            }
            ::close(client->out_fd);
            rusage child{};
            usage.exit_code = reap(client->pid, std::chrono::seconds(5), child);
            usage.wall_s = static_cast<double>(monotonic_ns() - started) / 1e9;
            usage.user_cpu_s = seconds_of(child.ru_utime);
            usage.system_cpu_s = seconds_of(child.ru_stime);
            usage.ru_maxrss_kib = child.ru_maxrss;
            for (std::size_t at = output.find("pose trans="); at != std::string::npos;
                 at = output.find("pose trans=", at + 1)) {
                ++usage.pose_lines;
            }
            if (usage.exit_code != 0) usage.error = "pose_client exited with " + std::to_string(usage.exit_code);
        }
    }

    rusage ignored{};
    ::close(service->out_fd);
    // Reached whether or not the client ran, so a started service is always told to stop and
    // collected.
    reap(service->pid, stop_timeout, ignored, SIGTERM);
    return usage;
}

}  // namespace bench
