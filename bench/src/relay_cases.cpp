/*
 * Measures the relay's frame forwarder by calling forward() directly on this thread while a second
 * thread drains the UDP datagrams it sends. run_relay_forward goes through three stretches in
 * turn: back to back, back to back with a recording, and paced. Each has its own receiver, targets
 * and forwarder, and a warm-up before its counters are read. The first two divide clock
 * differences by the frame count. The paced one pairs each frame's call time with the stamp of its
 * last datagram, so it first checks that the number of stamps is right. Exceptions end up as the
 * sample's error text.
 */
#include "relay_cases.hpp"

#include "allocation_counter.hpp"
#include "clocks.hpp"
#include "cpu_pinning.hpp"
#include "random_poses.hpp"

#include <files/take_recording.hpp>
#include <live/frame_forwarder.hpp>
#include <rig/rig.hpp>
#include <vmc/vmc_encoder.hpp>
#include <vmc/vmc_targets.hpp>

#include <avatar/avatar_data_reader.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace bench {
namespace {

namespace net = boost::asio;
using udp = net::ip::udp;

// Takes every datagram and, when asked, notes when each arrived. Allocates
// nothing once started; a 1-byte datagram ends it.
class UdpReceiver {
public:
    // Port 0 lets the system pick a free port, which address() then reports. The thread starts
    // last, once the stamp slots are in place, so run() meets a complete object.
    explicit UdpReceiver(std::size_t stamps) : socket_(io_, udp::endpoint(net::ip::address_v4::loopback(), 0)) {
        boost::system::error_code ec;
        // Taking the error code keeps a refusal from throwing: the run goes on with the buffer the
        // system grants.
        socket_.set_option(net::socket_base::receive_buffer_size(8 << 20), ec);
        stamps_.resize(stamps);
        thread_ = std::thread([this] { run(); });
    }
    ~UdpReceiver() { stop(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }
    void start_stamping() { stamping_.store(true, std::memory_order_release); }
    // Sends the end datagram from a temporary socket, then joins. It queues behind datagrams
    // already waiting, so run() takes those first. A second call finds the thread no longer
    // joinable and does nothing, which lets the destructor follow an explicit stop().
    void stop() {
        if (!thread_.joinable()) return;
        udp::socket poke(io_, udp::v4());
        const char end = 0;
        poke.send_to(net::buffer(&end, 1), socket_.local_endpoint());
        thread_.join();
    }
    // The counters are plain integers written by the receiving thread, so read them, and stamps(),
    // only after stop() has joined it.
    std::uint64_t received() const { return received_; }
    std::uint64_t stamped() const { return stamped_; }
    const std::vector<std::int64_t>& stamps() const { return stamps_; }

private:
    void run() {
        // The forwarding thread has the receiver core; this one is the far end.
        pin_current_thread(sender_cpu);
        std::array<std::byte, 2048> buffer;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t got = socket_.receive(net::buffer(buffer), 0, ec);
            // Read right after the receive, so that the bookkeeping below stays out of the arrival
            // time.
            const std::int64_t now = monotonic_ns();
            if (ec || got == 1) return;
            ++received_;
            // The size check keeps surplus datagrams from writing past the end; with 0 slots
            // nothing is stamped.
            if (stamping_.load(std::memory_order_acquire) && stamped_ < stamps_.size()) stamps_[stamped_++] = now;
        }
    }

    net::io_context io_;
    udp::socket socket_;
    std::vector<std::int64_t> stamps_;
    std::atomic<bool> stamping_{false};
    std::uint64_t received_ = 0;
    std::uint64_t stamped_ = 0;
    std::thread thread_;
};

}  // namespace

RelaySample run_relay_forward(const std::string& bin_dir, std::uint64_t loop_frames, std::uint32_t paced_frames,
                              double rate_hz) {
    RelaySample sample;
    sample.paced_rate_hz = rate_hz;
    try {
        std::vector<Vec3f> a, b, c, d, skeleton;
        avatar::load_avatar_data(bin_dir + "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
        const relay::Rig rig = relay::make_rig(skeleton);
        const std::vector<QuatMsg> frames = random_poses();
        {
            relay::VmcEncoder probe;
            // Encoding one default pose shows how many datagrams a frame makes. The paced stretch
            // sizes its stamps by this number and finds each frame's last datagram with it.
            sample.datagrams_per_frame = probe.encode(relay::VmcPose{}, 0);
        }

        // Back to back.
        {
            UdpReceiver receiver(0);
            relay::VmcTargets targets({receiver.address()});
            relay::FrameForwarder forwarder(rig, &targets, nullptr, nullptr, 0, std::chrono::steady_clock::now());
            for (std::size_t k = 0; k < distinct_poses; ++k) forwarder.forward(frames[k]);  // warm
            const std::uint64_t allocations = allocation_count();
            const std::int64_t cpu = thread_cpu_ns(), wall = monotonic_ns();
            for (std::uint64_t k = 0; k < loop_frames; ++k) forwarder.forward(frames[k % distinct_poses]);
            const std::int64_t wall_end = monotonic_ns(), cpu_end = thread_cpu_ns();
            sample.loop_allocations = allocation_count() - allocations;
            sample.loop_frames = loop_frames;
            sample.ns_per_frame = static_cast<double>(wall_end - wall) / static_cast<double>(loop_frames);
            sample.cpu_ns_per_frame = static_cast<double>(cpu_end - cpu) / static_cast<double>(loop_frames);
        }

        // Back to back, recording too: the frames go to the recording's temporary file.
        {
            UdpReceiver receiver(0);
            relay::VmcTargets targets({receiver.address()});
            // The process id keeps two runs on one machine from sharing a path.
            const std::string path =
                (std::filesystem::temp_directory_path() / ("zumavo_bench_relay_" + std::to_string(::getpid()) + ".bvh"))
                    .string();
            relay::RelayOptions options;
            options.bvh = path;
            relay::TakeRecording recording(options, {{0, &rig}});
            relay::FrameForwarder forwarder(rig, &targets, nullptr, &recording, 0, std::chrono::steady_clock::now());
            // A loop of 200,000 frames records 50,000. loop_frames must be at least 4, as the
            // per-frame figures divide by this.
            const std::uint64_t frames_to_record = loop_frames / 4;  // 424 bytes each: about 21 MB for the full run
            for (std::size_t k = 0; k < distinct_poses; ++k) forwarder.forward(frames[k]);  // warm
            const std::uint64_t allocations = allocation_count();
            const std::int64_t cpu = thread_cpu_ns(), wall = monotonic_ns();
            for (std::uint64_t k = 0; k < frames_to_record; ++k) forwarder.forward(frames[k % distinct_poses]);
            const std::int64_t wall_end = monotonic_ns(), cpu_end = thread_cpu_ns();
            sample.recording_allocations = allocation_count() - allocations;
            sample.recording_frames = frames_to_record;
            sample.recording_ns_per_frame = static_cast<double>(wall_end - wall) / static_cast<double>(frames_to_record);
            sample.recording_cpu_ns_per_frame =
                static_cast<double>(cpu_end - cpu) / static_cast<double>(frames_to_record);
            if (recording.failed()) throw std::runtime_error(recording.failure());
            // The recording's destructor removes its temporary file; no BVH is written.
        }

        // Paced: the frames come at rate_hz, as from the library's thread.
        UdpReceiver receiver(static_cast<std::size_t>(paced_frames) * sample.datagrams_per_frame);
        relay::VmcTargets targets({receiver.address()});
        relay::FrameForwarder forwarder(rig, &targets, nullptr, nullptr, 0, std::chrono::steady_clock::now());
        std::vector<std::int64_t> arrivals(paced_frames);
        for (std::size_t k = 0; k < distinct_poses; ++k) forwarder.forward(frames[k]);  // warm
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the warm-up's datagrams drain
        receiver.start_stamping();
        // At 240 Hz this is 4,166,666 ns, with the fraction cut off.
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate_hz));
        auto due = std::chrono::steady_clock::now() + period;
        const std::uint64_t allocations = allocation_count();
        for (std::uint32_t k = 0; k < paced_frames; ++k) {
            std::this_thread::sleep_until(due);
            // Stepping from the previous due time, not from the current time, keeps one late
            // wake-up from shifting the frames after it.
            due += period;
            arrivals[k] = monotonic_ns();
            forwarder.forward(frames[k % distinct_poses]);
        }
        sample.paced_allocations = allocation_count() - allocations;
        // Leaves the last datagrams time to arrive before the end datagram is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        receiver.stop();
        // Stamps carry no frame number, so one lost datagram would shift the frames after it onto
        // the wrong stamps. The figures of the earlier stretches stay in the sample.
        if (receiver.stamped() != arrivals.size() * sample.datagrams_per_frame) {
            sample.error = "the receiver got " + std::to_string(receiver.stamped()) + " datagrams of " +
                           std::to_string(arrivals.size() * sample.datagrams_per_frame);
            return sample;
        }
        for (std::size_t k = 0; k < arrivals.size(); ++k) {
            // With 3 datagrams per frame, frame 0 ends at slot 2 and frame 1 at slot 5.
            const std::size_t last = (k + 1) * sample.datagrams_per_frame - 1;
            sample.added_delay_ns.push_back(receiver.stamps()[last] - arrivals[k]);
        }
    } catch (const std::exception& e) {
        sample.error = e.what();
    }
    return sample;
}

}  // namespace bench
