// A frame as VMC datagrams: OSC bundles of at most 1,472 bytes (what fits an
// Ethernet frame's UDP payload without fragments) holding /VMC/Ext/OK,
// /VMC/Ext/T, /VMC/Ext/Root/Pos and the 22 /VMC/Ext/Bone/Pos messages.
// The buffers are the encoder's own; nothing is allocated per frame.
#pragma once

#include "vmc/vmc_pose.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace relay {

inline constexpr std::size_t max_datagram_size = 1472;

class VmcEncoder {
public:
    // Encodes the frame, seconds since the relay started; returns the number
    // of datagrams, each then in datagram(i) until the next encode.
    std::size_t encode(const VmcPose& pose, float seconds) noexcept;

    std::span<const std::byte> datagram(std::size_t i) const noexcept {
        return std::span<const std::byte>(buffers_[i]).first(sizes_[i]);
    }

private:
    // A frame fits in two; a third keeps any longer bone names from ever
    // being dropped.
    static constexpr std::size_t max_datagrams = 3;
    std::array<std::array<std::byte, max_datagram_size>, max_datagrams> buffers_{};
    std::array<std::size_t, max_datagrams> sizes_{};
};

}  // namespace relay
