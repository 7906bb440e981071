/*
 * Runs one paced stream into a recorder and returns its latencies. run_latency starts the sender,
 * attaches a raw socket thread or the library callback, and polls the recorder until every frame
 * is in or a deadline passes. The recorder's vectors have no lock, so results are collected only
 * after the sender has stopped, the thread is joined and the library is released.
 */
#include "latency_cases.hpp"

#include "clocks.hpp"
#include "frame_sender.hpp"
#include "latency_recorder.hpp"
#include "receivers.hpp"
#include "wire_frames.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace bench {

namespace {

constexpr std::size_t raw_read_size = 64 * 1024;
constexpr auto completion_margin = std::chrono::seconds(5);

// Frames may straddle reads; the tail of one read waits for the next.
void raw_latency_loop(int fd, LatencyRecorder& recorder) {
    // At most a partial frame is held between reads, so a full-size read behind it still fits in
    // the extra room.
    std::vector<std::byte> buffer(raw_read_size + frame_on_wire);
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data() + held, raw_read_size);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        // All frames completed by one read share this time, so later ones are not charged for the
        // handling of earlier ones.
        const std::int64_t arrival = monotonic_ns();
        held += static_cast<std::size_t>(got);
        std::size_t at = 0;
        // With 412-byte frames, 1000 held bytes give frames at 0 and 412 and leave a tail of 176.
        for (; held - at >= frame_on_wire; at += frame_on_wire) {
            recorder.record(read_frame_stamp(buffer.data() + at + ws_header_size), arrival);
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
    }
    ::close(fd);
}

void record_library_frame(const QuatMsg* msg, void* user) {
    // Taken first, so that reading the stamp does not add to the latency. The stamp sits at the
    // start of msg, without the header offset of the raw loop.
    const std::int64_t arrival = monotonic_ns();
    static_cast<LatencyRecorder*>(user)->record(read_frame_stamp(reinterpret_cast<const std::byte*>(msg)),
                                                arrival);
}

}  // namespace

std::string_view latency_variant_name(LatencyVariant variant) noexcept {
    return variant == LatencyVariant::raw_tcp ? "raw-tcp" : "library";
}

LatencySample run_latency(LatencyVariant variant, double rate_hz, std::uint32_t frames) {
    LatencySample sample;
    sample.frames = frames;
    LatencyRecorder recorder(frames);
    FrameSender sender(variant == LatencyVariant::raw_tcp ? SenderHandshake::none
                                                           : SenderHandshake::websocket);
    sender.start_paced(rate_hz, frames);

    std::thread receiver;
    LibraryConnection library;
    if (variant == LatencyVariant::library) {
        const int status = library.open(sender.port(), record_library_frame, &recorder);
        if (status != ZUMAVO_WS_SDK_OK) sample.error = "library open: status " + std::to_string(status);
    } else {
        const int fd = connect_loopback(sender.port(), sample.error);
        if (fd >= 0) receiver = std::thread(raw_latency_loop, fd, std::ref(recorder));
    }

    if (sample.error.empty()) {
        // Sleep through the expected duration, then look now and then: the
        // waiting thread stays off the receiver core's hot path.
        const auto expected = std::chrono::duration<double>(frames / rate_hz);
        // 2400 frames at 240 Hz are expected to take 10 s, so polling gives up at 15 s. rate_hz
        // has to be positive.
        const auto deadline = std::chrono::steady_clock::now() + expected + completion_margin;
        std::this_thread::sleep_for(expected);
        while (!recorder.complete() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    sender.stop();
    if (receiver.joinable()) receiver.join();
    library.release();

    if (sample.error.empty() && !sender.error().empty()) sample.error = "sender: " + sender.error();
    // An incomplete run is reported as an error, yet the latencies gathered so far are still
    // returned.
    if (sample.error.empty() && !recorder.complete()) {
        sample.error = "received " + std::to_string(recorder.count()) + " of " + std::to_string(frames) +
                       " frames";
    }
    sample.sequence_gaps = recorder.sequence_gaps();
    sample.from_scheduled_ns = recorder.from_scheduled_ns();
    sample.from_write_ns = recorder.from_write_ns();
    // The closing times are set only by the last expected frame; before that the differences mean
    // nothing.
    if (recorder.complete()) {
        sample.receiver_cpu_s = static_cast<double>(recorder.receiver_cpu_ns()) / 1e9;
        sample.wall_s = static_cast<double>(recorder.wall_ns()) / 1e9;
    }
    return sample;
}

}  // namespace bench
