/*
 * Runs a session on the calling thread, from the first connection attempts to the finished
 * recordings, while frames arrive through the performers' callbacks. It starts every performer
 * and, without a web server, waits until all have opened or one has failed. Then it polls their
 * state to print news, publish to the web server and notice a failed recording. The order at the
 * end matters: the handles are closed first, and only then are the frame counts read and the
 * recording finished, since callbacks can change both until then.
 */
#include "live/live_run.hpp"

#include "stop_request.hpp"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace relay {
namespace {

// What the console says of one performer's connection: where, and with
// several performers which one.
class PerformerLines {
public:
    PerformerLines(const RelayOptions& options, std::size_t performers)
        : address_(options.host + ":" + std::to_string(options.port)), several_(performers > 1) {}

    std::string where(const Performer& performer) const {
        return several_ ? address_ + " (uid " + std::to_string(performer.uid()) + ")" : address_;
    }
    // " (uid 3)" after a count, with several performers.
    std::string whose(const Performer& performer) const {
        return several_ ? " (uid " + std::to_string(performer.uid()) + ")" : std::string{};
    }
    const std::string& address() const noexcept { return address_; }

private:
    std::string address_;
    bool several_;
};

void say_cannot_connect(const PerformerLines& lines, const Performer& performer, int status) {
    std::cerr << "pose_relay: cannot connect to " << lines.where(performer) << ": " << web::status_name(status)
              << " (" << status << "), " << zumavo_ws_sdk_status_text(status) << std::endl;
}

void close_all(std::span<const std::unique_ptr<Performer>> performers) {
    for (const auto& performer : performers) performer->close();
}

// What each performer's connection did since the last look, said on the
// console: connected, lost, connected again. Looked at from the main thread.
class ConnectionNews {
public:
    explicit ConnectionNews(std::size_t performers) : seen_(performers) {}

    // Compares the performer's state with what was last said and prints the difference, so a
    // second call without a change prints nothing. Index i must stand for the same performer on
    // each call.
    void look(const PerformerLines& lines, std::size_t i, Performer& performer, const ZumavoWsSdkState& state) {
        Seen& seen = seen_[i];
        if (!seen.connected && performer.opened()) {
            std::cout << "Connected to " << lines.where(performer) << std::endl;
            seen.connected = true;
        }
        // One line per loss, even when several fell between two looks: with 1 seen and 3 now, two
        // lines come out, both with the end reason of the one record passed in.
        for (const std::uint64_t losses = performer.losses(); seen.losses < losses; ++seen.losses) {
            std::cout << "Lost " << lines.where(performer) << ": " << state.end_reason << "; reconnecting"
                      << std::endl;
        }
        // Unlike losses, reconnections are caught up in one step: going from 0 to 2 between looks
        // prints a single line.
        if (state.reconnections > seen.reconnections) {
            seen.reconnections = state.reconnections;
            std::cout << "Connected again to " << lines.where(performer) << std::endl;
        }
    }

private:
    struct Seen {
        bool connected = false;
        std::uint64_t losses = 0;
        std::uint64_t reconnections = 0;
    };
    std::vector<Seen> seen_;
};

}  // namespace

int run_live(const RelayOptions& options, std::span<const std::unique_ptr<Performer>> performers,
             TakeRecording& recording, web::WebServer* web) {
    const PerformerLines lines(options, performers.size());
    std::optional<std::chrono::seconds> limit;
    if (options.seconds) limit = std::chrono::seconds(*options.seconds);
    // Taken before the connections start, so the time spent connecting counts towards the limit.
    const auto started = std::chrono::steady_clock::now();
    // Empty means no limit. The time spent is cut to whole seconds, so with a limit of 10 and 3.7
    // s gone it gives 7; once the limit is reached it gives zero, never a negative wait.
    const auto time_left = [&]() -> std::optional<std::chrono::seconds> {
        if (!limit) return std::nullopt;
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        return spent >= *limit ? std::chrono::seconds(0) : *limit - spent;
    };

    for (const auto& performer : performers) {
        const int status = performer->open(options.host, options.port);
        if (status != 0) {
            say_cannot_connect(lines, *performer, status);
            close_all(performers);
            return 1;
        }
    }
    const auto first_failed = [&]() -> const Performer* {
        for (const auto& performer : performers) {
            // first_failure keeps its value after a retry succeeds, so a performer that has opened
            // since is passed over.
            if (!performer->opened() && performer->first_failure() != 0) return performer.get();
        }
        return nullptr;
    };
    const auto all_opened = [&] {
        for (const auto& performer : performers) {
            if (!performer->opened()) return false;
        }
        return true;
    };
    bool stopped = false;
    if (web == nullptr) {
        // The library ends a first attempt within its open timeout: this wait is bounded by it.
        stopped = wait_for_stop_request(time_left(), [&] { return all_opened() || first_failed() != nullptr; });
        // Asked again after the wait, whatever ended it: a failed first attempt gives status 1
        // even if a stop request came too.
        if (const Performer* failed = first_failed()) {
            const int status = failed->first_failure();
            close_all(performers);
            say_cannot_connect(lines, *failed, status);
            return 1;
        }
    }

    ConnectionNews news(performers.size());
    // Polled rather than taken from the state callback: the library's thread never waits for the server
    // or the console.
    const auto look = [&] {
        for (std::size_t i = 0; i < performers.size(); ++i) {
            Performer& performer = *performers[i];
            web::ServiceState state;
            state.record = performer.state();
            // True only until the first connection; a later reconnection shows in the record, not
            // here.
            state.retrying = !performer.opened();
            news.look(lines, i, performer, state.record);
            if (web != nullptr) web->publish_state(i, state);
        }
        return recording.failed();
    };
    if (stopped) {
        // The second wait is skipped, but one look still prints and publishes what has happened so
        // far.
        look();
    } else {
        wait_for_stop_request(time_left(), look);
    }
    // No callback runs after close has returned: the recordings are ours alone from here.
    close_all(performers);

    for (const auto& performer : performers) {
        const FrameForwarder& forwarder = performer->forwarder();
        std::cout << "Relayed " << forwarder.frames() << " frames" << lines.whose(*performer);
        if (!performer->opened()) std::cout << "; the service at " << lines.address() << " never answered";
        if (forwarder.refused() > 0) {
            std::cout << "; refused " << forwarder.refused()
                      << " with numbers that are not finite or a quaternion of zero length";
        }
        std::cout << std::endl;
    }
    return recording.finish(true);
}

}  // namespace relay
