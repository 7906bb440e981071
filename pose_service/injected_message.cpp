/*
 * Translates message kinds to names and back through one table, and lends out payloads from two
 * buffers filled once at construction. payload returns a view, not a copy, so the InjectedMessages
 * object must outlive each send that uses one.
 */
#include "injected_message.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pose_service {
namespace {

constexpr std::array<std::pair<InjectedKind, std::string_view>, 4> kind_names{{
    {InjectedKind::short_binary, "short"},
    {InjectedKind::long_binary, "long"},
    {InjectedKind::text, "text"},
    {InjectedKind::oversize, "oversize"},
}};

// A byte that makes a stray message easy to tell from a frame in a dump.
constexpr std::byte filler{0xEE};

}  // namespace

std::string_view injected_kind_name(InjectedKind kind) {
    for (const auto& [k, name] : kind_names) {
        if (k == kind) return name;
    }
    return "unknown";
}

// The match is exact and case-sensitive; anything else, "unknown" included, gives nullopt.
std::optional<InjectedKind> injected_kind_from_name(std::string_view name) {
    for (const auto& [kind, n] : kind_names) {
        if (n == name) return kind;
    }
    return std::nullopt;
}

// The block has the largest size, 70000 bytes, so the 407 and 409 byte views fit inside it.
InjectedMessages::InjectedMessages()
    : binary_(oversize_size, filler),
      text_(R"({"type":"notice","text":"a text message injected by pose_service"})") {}

boost::asio::const_buffer InjectedMessages::payload(InjectedKind kind) const {
    switch (kind) {
        case InjectedKind::short_binary:
            return boost::asio::buffer(binary_.data(), short_binary_size);
        case InjectedKind::long_binary:
            return boost::asio::buffer(binary_.data(), long_binary_size);
        case InjectedKind::oversize: return boost::asio::buffer(binary_.data(), oversize_size);
        case InjectedKind::text: break;
    }
    return boost::asio::buffer(text_);
}

}  // namespace pose_service
