// Why a handle's last connection ended, as get_state reports it: a status,
// the service's close code and one short line of text. Written on state
// changes (never per frame) and read by any thread under a mutex held only
// for a copy of a few bytes.
#pragma once

#include "websocket/link_end.hpp"

#include <zumavo_ws_sdk.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace zumavo_sdk {

// The status a loss reports for a link's end (ZUMAVO_WS_SDK_OK for a close that was asked for).
int end_status_of(LinkEndReason reason) noexcept;

class EndRecord {
public:
    // Keeps reason whole or cut at a character boundary, control bytes as spaces.
    void set(int status, std::uint16_t close_code, std::string_view reason) noexcept;
    // The end of a link: its status, the service's code and a line built from both.
    void set(const LinkEnd& end) noexcept;

    // Into the end fields of a whole record.
    void copy_to(ZumavoWsSdkState& out) const noexcept;

private:
    mutable std::mutex mutex_;
    std::int32_t status_ = 0;
    std::uint32_t close_code_ = 0;
    std::array<char, ZUMAVO_WS_SDK_END_REASON_SIZE> reason_{};
};

}  // namespace zumavo_sdk
