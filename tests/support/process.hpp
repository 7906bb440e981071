// Runs the real programs from tests: a finished run with its output, or a
// server in the background. Every wait is bounded.
//
// On Windows there are no signals: stop() terminates the program, which then
// reports 128 + the signal number as its exit code, and the output of a
// Windows program (written in text mode) is read with its CRLF line ends as LF.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the environment
    std::optional<std::string> cwd;
    std::chrono::milliseconds timeout = 60s;
    bool no_arguments = false;  // start with an empty argument vector (argc 0 where the system allows)
};

struct ProcessResult {
    int exit_code = -1;     // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Runs program with args (args[0] is the program's argv[0]) to the end or
// the timeout, when it is killed.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// A program left running, with its standard output readable line by line and
// its standard error collected. Killed, at the latest, when destroyed.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The next line of standard output without its newline; nullopt on end of
    // output or timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Sends signal, waits up to timeout, then kills. Returns the exit code as
    // run_process reports it. Standard output and error are then complete.
    int stop(int signal_number, std::chrono::milliseconds timeout = 10s);

    // Standard error: complete after stop(); on POSIX also what has arrived so far.
    const std::string& err() const { return err_; }
    const std::string& out() const { return out_; }
    long long pid() const { return pid_; }

private:
    struct Running;  // the platform's handles of the running program
    void drain(std::chrono::milliseconds timeout);

    std::unique_ptr<Running> running_;
    long long pid_ = -1;
    int exit_code_ = -1;
    std::string out_;        // everything read from standard output so far
    std::size_t out_read_ = 0;  // how much of out_ read_line has handed out
    std::string err_;
};

// The directory that holds the programs under test (build/bin), from the
// compile definition TEST_BIN_DIR.
std::string bin_dir();

// A program of the build: bin_dir()/name, with the platform's suffix (.exe).
std::string program_path(std::string_view name);

// This test process's id, for names of temporary files.
long long current_process_id();

}  // namespace test_support
