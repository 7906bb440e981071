/*
 * Launches programs with posix_spawn and captures their output through two pipes. One-shot runs
 * and background processes share the same steps: spawn sets up the child, pump moves bytes from
 * both pipes into strings, and decode_status turns the wait status into an exit code. A descriptor
 * of -1 means that stream is finished, and a pid of -1 in Running means the child has been reaped,
 * so later calls leave both alone.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
    // back the end of output. The dup2 copies made in spawn do not carry the flag, so the child
    // keeps its descriptors 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {fds[0], fds[1]};
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> merged_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry{*e};
        const auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" becomes A with the value "b=c". The caller's entries
        // are assigned afterwards and therefore win over inherited ones.
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    // The pointers refer into strings, which must outlive the result and stay unchanged. The
    // closing null ends the list, so an empty input yields argc 0.
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::string& program, std::vector<std::string> args, const ProcessOptions& options,
            Pipe& out, Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input gets end of file at once instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    auto env_strings = merged_environment(options);
    auto envp = pointers(env_strings);
    if (options.no_arguments) args.clear();
    auto argv = pointers(args);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed on success too: while one stays open, the read end never
    // reports end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out.write_end);
    ::close(err.write_end);
    // posix_spawn returns its error number, so the message is made from rc rather than errno.
    if (rc != 0) {
        ::close(out.read_end);
        ::close(err.read_end);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    return pid;
}

// Reads what is available from the open descriptors within the time left.
// Returns false once both are at end of output.
bool pump(int& out_fd, std::string& out, int& err_fd, std::string& err, int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (count == 0) return false;
    // A timeout or an interrupted poll counts as "not finished"; the callers' loops check their
    // own deadlines.
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) return true;
    for (int i = 0; i < count; ++i) {
        // A closed pipe may report POLLHUP without POLLIN, and the read below is what turns that
        // into end of output.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        const bool is_out = fds[i].fd == out_fd;
        if (n > 0) {
            (is_out ? out : err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (is_out ? out_fd : err_fd) = -1;
        }
    }
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped because a negative timeout would make poll wait without limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int wait_for_exit(pid_t pid, Clock::time_point deadline, bool& timed_out) {
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return decode_status(status);
        // Tested after waitpid, so a child that has already exited is reaped normally even when
        // the deadline has passed.
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    timed_out = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return decode_status(status);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid = spawn(program, args, options, out, err);
    const auto deadline = Clock::now() + options.timeout;

    ProcessResult result;
    int out_fd = out.read_end;
    int err_fd = err.read_end;
    // Output is read to its end before the child is reaped, so a child that writes more than a
    // pipe holds can still finish. Descriptors left open after the loop mean the deadline came
    // first.
    while (Clock::now() < deadline && pump(out_fd, result.out, err_fd, result.err, remaining_ms(deadline))) {
    }
    if (out_fd >= 0 || err_fd >= 0) ::kill(pid, SIGKILL);  // still writing at the deadline
    // A fresh 5 seconds, since a child may close its output a little before it exits.
    result.exit_code = wait_for_exit(pid, Clock::now() + 5s, result.timed_out);
    // Needed on top of wait_for_exit, which sees a child killed above exit promptly and reports no
    // timeout for it.
    if (out_fd >= 0 || err_fd >= 0) result.timed_out = true;
    while (pump(out_fd, result.out, err_fd, result.err, 100)) {
    }
    return result;
}

struct BackgroundProcess::Running {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const ProcessOptions& options)
    : running_(std::make_unique<Running>()) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    running_->pid = spawn(program, args, options, out, err);
    running_->out_fd = out.read_end;
    running_->err_fd = err.read_end;
    pid_ = running_->pid;
}

BackgroundProcess::~BackgroundProcess() {
    if (running_->pid > 0) stop(SIGKILL, 5s);
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Looks at buffered text before the deadline and end of output, so lines already received
        // are still handed out. A partial line stays in out_ for the next call.
        const auto newline = out_.find('\n', out_read_);
        if (newline != std::string::npos) {
            std::string line = out_.substr(out_read_, newline - out_read_);
            out_read_ = newline + 1;
            return line;
        }
        if (Clock::now() >= deadline || running_->out_fd < 0) return std::nullopt;
        // Collects standard error as well, so a child that logs heavily does not block while the
        // test waits for a line.
        pump(running_->out_fd, out_, running_->err_fd, err_, remaining_ms(deadline));
    }
}

void BackgroundProcess::drain(std::chrono::milliseconds timeout) {
    auto& r = *running_;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && pump(r.out_fd, out_, r.err_fd, err_, remaining_ms(deadline))) {
    }
    // Something the child started may still hold the pipes open, so the read ends are closed here
    // even without an end of output.
    if (r.out_fd >= 0) ::close(r.out_fd);
    if (r.err_fd >= 0) ::close(r.err_fd);
    r.out_fd = r.err_fd = -1;
}

int BackgroundProcess::stop(int signal_number, std::chrono::milliseconds timeout) {
    auto& r = *running_;
    // A repeated stop returns the remembered code without sending a signal.
    if (r.pid <= 0) return exit_code_;
    ::kill(r.pid, signal_number);
    // Keep reading while waiting, so that a child writing its last lines
    // never blocks on a full pipe.
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(r.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        // The 5 ms poll also paces the loop. Once both streams have ended pump returns
        // immediately, and the sleep keeps the loop from spinning.
        if (!pump(r.out_fd, out_, r.err_fd, err_, 5)) std::this_thread::sleep_for(5ms);
    }
    if (done != r.pid) {
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, &status, 0);
    }
    exit_code_ = decode_status(status);
    // The system may reuse a reaped pid, so it is forgotten before anything could signal it again.
    r.pid = -1;
    // Bytes written just before the exit can still sit in the pipes.
    drain(2s);
    return exit_code_;
}

std::string bin_dir() { return TEST_BIN_DIR; }

std::string program_path(std::string_view name) { return bin_dir() + "/" + std::string(name); }

long long current_process_id() { return ::getpid(); }

}  // namespace test_support
