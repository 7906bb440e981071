// Masking keys for the frames the library sends, a fresh one per frame.
//
// Masking exists so that a script cannot make a client put chosen bytes on the
// wire and poison a proxy's cache; the key has to be unpredictable to the
// peer, not secret. A fast non-cryptographic generator (SplitMix64) seeded once
// per connection from std::random_device serves that purpose without a system
// call per frame.
#pragma once

#include "websocket/client_frame_writer.hpp"

#include <cstdint>
#include <random>

namespace zumavo_sdk {

class MaskKeySource {
public:
    MaskKeySource() {
        std::random_device device;
        state_ = (std::uint64_t{device()} << 32) ^ device();
    }

    MaskKey next() noexcept {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return {std::byte{static_cast<std::uint8_t>(z)}, std::byte{static_cast<std::uint8_t>(z >> 8)},
                std::byte{static_cast<std::uint8_t>(z >> 16)}, std::byte{static_cast<std::uint8_t>(z >> 24)}};
    }

private:
    std::uint64_t state_ = 0;
};

}  // namespace zumavo_sdk
