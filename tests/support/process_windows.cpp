// Windows: CreateProcess with the standard output and error on pipes, each
// drained by a thread of its own (anonymous pipes cannot be waited on).
#include "process.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

std::string last_error_text(const std::string& what) {
    return what + " failed (Windows error " + std::to_string(::GetLastError()) + ")";
}

// Reads one pipe to its end on a thread of its own; what arrived is taken
// under a lock, CRLF as LF.
class PipeReader {
public:
    explicit PipeReader(Handle pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}
    ~PipeReader() { thread_.join(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits until text holds a newline at or after from, or the end, or the deadline.
    void wait_for_line(std::size_t from, Clock::time_point deadline) {
        std::unique_lock lock{mutex_};
        changed_.wait_until(lock, deadline,
                            [&] { return done_ || text_.find('\n', from) != std::string::npos; });
    }

    // Waits for the end of the pipe until the deadline; true at the end.
    bool wait_for_end(Clock::time_point deadline) {
        std::unique_lock lock{mutex_};
        return changed_.wait_until(lock, deadline, [&] { return done_; });
    }

    std::string text() const {
        const std::lock_guard lock{mutex_};
        return text_;
    }
    bool done() const {
        const std::lock_guard lock{mutex_};
        return done_;
    }

private:
    void run() {
        char buffer[4096];
        DWORD n = 0;
        bool carriage_return_pending = false;
        while (::ReadFile(pipe_.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            const std::lock_guard lock{mutex_};
            for (DWORD i = 0; i < n; ++i) {
                if (carriage_return_pending && buffer[i] != '\n') text_ += '\r';
                carriage_return_pending = buffer[i] == '\r';
                if (!carriage_return_pending) text_ += buffer[i];
            }
            changed_.notify_all();
        }
        const std::lock_guard lock{mutex_};
        if (carriage_return_pending) text_ += '\r';
        done_ = true;
        changed_.notify_all();
    }

    Handle pipe_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members it uses exist
};

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except in front of a quote.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

bool same_name(const std::string& a, const std::string& b) {
    const auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
}

// The parent's environment with the options' variables added or replaced
// (names without regard to case, as Windows compares them).
std::string environment_block(const ProcessOptions& options) {
    std::vector<std::string> entries;
    if (char* block = ::GetEnvironmentStringsA()) {
        for (const char* e = block; *e != '\0'; e += std::char_traits<char>::length(e) + 1) entries.emplace_back(e);
        ::FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : options.env) {
        // Entries that start with '=' belong to the system (current directories per drive).
        std::erase_if(entries, [&](const std::string& entry) {
            const auto eq = entry.find('=', 1);
            return eq != std::string::npos && same_name(entry.substr(0, eq), name);
        });
        entries.push_back(name + "=" + value);
    }
    std::string block;
    for (const auto& entry : entries) block += entry + '\0';
    block += '\0';
    return block;
}

struct Pipe {
    Handle read_end;
    Handle write_end;
};

Pipe make_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error(last_error_text("CreatePipe"));
    Pipe pipe{Handle{read_end}, Handle{write_end}};
    // Only the child's end is inherited.
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

struct Started {
    Handle process;
    long long pid = -1;
    std::unique_ptr<PipeReader> out;
    std::unique_ptr<PipeReader> err;
};

// The attribute list that lets a child inherit the given handles and no
// others: without it a child inherits every inheritable handle of this
// process, among them the pipes of whoever runs the tests, and anything left
// of the child (a console host, say) would keep those from ending.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            throw std::runtime_error(last_error_text("InitializeProcThreadAttributeList"));
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const std::string error = last_error_text("UpdateProcThreadAttribute");
            ::DeleteProcThreadAttributeList(list_);
            throw std::runtime_error(error);
        }
    }
    ~InheritOnly() { ::DeleteProcThreadAttributeList(list_); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // the list points into this
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Started start(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input{::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr)};
    const InheritOnly inherited{{null_input.get(), out.write_end.get(), err.write_end.get()}};

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out.write_end.get();
    startup.StartupInfo.hStdError = err.write_end.get();
    startup.lpAttributeList = inherited.get();

    std::string command_line;
    if (!options.no_arguments) {
        for (const auto& arg : args) {
            if (!command_line.empty()) command_line += ' ';
            command_line += quoted(arg);
        }
    }
    std::string environment = environment_block(options);
    PROCESS_INFORMATION info{};
    // Wine fails a start now and then with ERROR_INTERNAL_ERROR when the new
    // process dies while it starts (seen under load); on Windows a start fails for good.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                             options.cwd ? options.cwd->c_str() : nullptr, &startup.StartupInfo, &info)) {
            break;
        }
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
            throw std::runtime_error(last_error_text("cannot start " + program + ": CreateProcess"));
        }
    }
    ::CloseHandle(info.hThread);
    // The child holds the write ends now; ours would keep the pipes from ending.
    out.write_end.reset();
    err.write_end.reset();
    Started started;
    started.process = Handle{info.hProcess};
    started.pid = info.dwProcessId;
    started.out = std::make_unique<PipeReader>(std::move(out.read_end));
    started.err = std::make_unique<PipeReader>(std::move(err.read_end));
    return started;
}

int exit_code_of(HANDLE process) {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    Started started = start(program, args, options);
    ProcessResult result;
    const auto deadline = Clock::now() + options.timeout;
    if (::WaitForSingleObject(started.process.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
        result.timed_out = true;
        ::TerminateProcess(started.process.get(), 1);
        ::WaitForSingleObject(started.process.get(), INFINITE);
    }
    result.exit_code = exit_code_of(started.process.get());
    // The pipes end with the program, unless something it started still holds them.
    const auto output_deadline = Clock::now() + 5s;
    if (!started.out->wait_for_end(output_deadline) || !started.err->wait_for_end(output_deadline)) {
        result.timed_out = true;
    }
    result.out = started.out->text();
    result.err = started.err->text();
    if (result.timed_out) {
        // Readers still blocked would keep the pipes open forever: leave them behind.
        (void)started.out.release();
        (void)started.err.release();
    }
    return result;
}

struct BackgroundProcess::Running {
    Started started;
};

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const ProcessOptions& options)
    : running_(std::make_unique<Running>(Running{start(program, args, options)})) {
    pid_ = running_->started.pid;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) stop(9, 5s);
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
    if (auto& out = running_->started.out) {  // gone after stop(): out_ is then complete
        out->wait_for_line(out_read_, Clock::now() + timeout);
        out_ = out->text();
    }
    const auto newline = out_.find('\n', out_read_);
    if (newline == std::string::npos) return std::nullopt;
    std::string line = out_.substr(out_read_, newline - out_read_);
    out_read_ = newline + 1;
    return line;
}

void BackgroundProcess::drain(std::chrono::milliseconds timeout) {
    auto& started = running_->started;
    const auto deadline = Clock::now() + timeout;
    const bool ended = started.out->wait_for_end(deadline) && started.err->wait_for_end(deadline);
    out_ = started.out->text();
    err_ = started.err->text();
    if (!ended) {
        (void)started.out.release();
        (void)started.err.release();
    }
    started.out.reset();
    started.err.reset();
}

int BackgroundProcess::stop(int signal_number, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exit_code_;
    HANDLE process = running_->started.process.get();
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, static_cast<UINT>(128 + signal_number));
        ::WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
    }
    exit_code_ = exit_code_of(process);
    pid_ = -1;
    drain(2s);
    return exit_code_;
}

std::string bin_dir() { return TEST_BIN_DIR; }

std::string program_path(std::string_view name) { return bin_dir() + "/" + std::string(name) + ".exe"; }

long long current_process_id() { return static_cast<long long>(::GetCurrentProcessId()); }

}  // namespace test_support
