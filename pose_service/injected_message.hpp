// Malformed messages the service can slip between frames, made once and
// shared by every connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace pose_service {

enum class InjectedKind {
    short_binary,  // one byte shorter than a frame
    long_binary,   // one byte longer than a frame
    text,          // a text message
    oversize,      // a binary message beyond the receive limit
};

inline constexpr std::size_t short_binary_size = 407;
inline constexpr std::size_t long_binary_size = 409;
inline constexpr std::size_t oversize_size = 70000;

// The command-line name of a kind ("short", "long", "text", "oversize").
std::string_view injected_kind_name(InjectedKind kind);
std::optional<InjectedKind> injected_kind_from_name(std::string_view name);

class InjectedMessages {
public:
    InjectedMessages();

    boost::asio::const_buffer payload(InjectedKind kind) const;
    static bool is_binary(InjectedKind kind) { return kind != InjectedKind::text; }

private:
    // short and long are views of the start of one filled block.
    std::vector<std::byte> binary_;
    std::string text_;
};

}  // namespace pose_service
