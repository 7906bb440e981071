// Whether a frame's numbers can be posed: a translation and quaternions that
// are finite, and quaternions long enough to have a direction. A take with
// such a frame is refused whole; live, the frame alone is refused (sent
// nowhere, counted).
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <string>

namespace relay {

struct FrameFault {
    enum class Kind : std::uint8_t { none, not_finite, zero_length };
    Kind kind = Kind::none;
    int joint = -1;  // −1: the translation; 0: the root rotation; else the joint's quaternion

    explicit operator bool() const noexcept { return kind != Kind::none; }
};

// The first fault in the frame, if any. No allocation.
FrameFault check_frame(const QuatMsg& msg) noexcept;

// "left_knee's quaternion has zero length", "the translation is not finite".
std::string describe(const FrameFault& fault);

}  // namespace relay
