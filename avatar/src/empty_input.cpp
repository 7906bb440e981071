#include "empty_input.hpp"

#include <nlohmann/json.hpp>

#include <string>

#define ZUMAVO_JSON_VERSION \
    (NLOHMANN_JSON_VERSION_MAJOR * 10000 + NLOHMANN_JSON_VERSION_MINOR * 100 + NLOHMANN_JSON_VERSION_PATCH)

namespace avatar {

#if ZUMAVO_JSON_VERSION < 31103
void reject_empty_input(std::istream& stream) {
    // A stream that failed to open also yields end of input at once.
    if (stream.peek() != std::istream::traits_type::eof()) return;
    // Where the parser stands when the first character it reads is the end.
    const nlohmann::detail::position_t position{
        .chars_read_total = 1, .chars_read_current_line = 1, .lines_read = 0};
    throw nlohmann::json::parse_error::create(
        101, position,
        "attempting to parse an empty input; check that your input string or stream contains "
        "the expected JSON",
        nullptr);
}
#else
void reject_empty_input(std::istream& /*stream*/) {}
#endif

}  // namespace avatar
