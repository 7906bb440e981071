// A one-connection WebSocket service for tests that need what pose_service
// never does: answers and frames written byte for byte, in chosen pieces, and
// the client's own frames read back and checked. It listens on 127.0.0.1 (a
// port the system picks), runs a script on its own thread against the first
// client, and every step of the script is bounded in time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

// WebSocket opcodes as they appear on the wire.
namespace opcode {
inline constexpr std::uint8_t continuation = 0x0;
inline constexpr std::uint8_t text = 0x1;
inline constexpr std::uint8_t binary = 0x2;
inline constexpr std::uint8_t close = 0x8;
inline constexpr std::uint8_t ping = 0x9;
inline constexpr std::uint8_t pong = 0xA;
}  // namespace opcode

// A server frame (unmasked) with the shortest length encoding.
std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin = true);

// The binary message of one pose frame with the given sequence number.
std::string pose_payload(std::uint32_t sequence);
inline std::string pose_frame(std::uint32_t sequence) {
    return server_frame(opcode::binary, pose_payload(sequence));
}

// A frame the client sent, unmasked again.
struct ClientFrame {
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::array<std::uint8_t, 4> key{};
    std::string payload;
};

class ScriptedConnection;
using Script = std::function<void(ScriptedConnection&)>;

class ScriptedService {
public:
    // Starts listening; the script runs once a client has connected.
    explicit ScriptedService(Script script);
    // Waits for the script (bounded by its steps) and closes the connection.
    ~ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    // Waits for the script to end; "" when every step worked, otherwise what failed.
    std::string result();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string failure_;
    bool joined_ = false;
};

// The script's view of the connection. Every call throws std::runtime_error
// when its step fails or takes longer than step_timeout.
class ScriptedConnection {
public:
    static constexpr std::chrono::milliseconds step_timeout{6000};

    struct UpgradeRequest {
        std::string target, host, user_agent, key, version, upgrade, connection;
        std::string accepting_answer;  // the 101 answer that accepts it (status line and headers)
    };
    // Reads the client's upgrade request; the script writes the answer.
    UpgradeRequest read_upgrade();

    // One write call, whatever it holds.
    void write(std::string_view bytes);
    void pause(std::chrono::milliseconds duration);

    // The next frame but the library's clock pings.
    ClientFrame read_frame();
    // Reads until the client closes the connection; throws if it sends more frames.
    void expect_end_of_stream();

    struct Io;
    explicit ScriptedConnection(Io& io) : io_(io) {}

private:
    static constexpr std::size_t clock_ping_payload_size = 8;
    ClientFrame read_any_frame();
    void drop_clock_pings();  // the whole ones at the front of what was read
    void read_at_least(std::size_t count);
    std::string take(std::size_t count);

    Io& io_;
};

}  // namespace test_support
