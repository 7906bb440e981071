/*
 * Converts decimal option text to fixed-width integers. The public functions pass their limits and
 * messages to checked(), which has scan() read the text into a sign and a 64-bit magnitude and
 * then rejects missing digits or too large values. The sign is applied last, by each public
 * function in its own target type.
 */
#include "app/number_conversion.hpp"

#include <limits>
#include <stdexcept>

namespace app {
namespace {

struct ScannedNumber {
    bool negative = false;
    bool has_digits = false;
    bool too_large = false;    // the magnitude does not fit 64 bits
    std::uint64_t magnitude = 0;
};

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

ScannedNumber scan(std::string_view text) {
    ScannedNumber number;
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        number.negative = text[at] == '-';
        ++at;
    }
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        number.has_digits = true;
        // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161 read so
        // far, a further 5 still fits (the 64-bit maximum) and a 6 does not. The flag stays set
        // once raised, and scanning goes on to the last digit.
        if (number.magnitude > (max - digit) / 10) {
            number.too_large = true;
        } else {
            number.magnitude = number.magnitude * 10 + digit;
        }
    }
    return number;
}

// The scanned value when its magnitude is within [0, positive_limit] for a
// plus sign or [0, negative_limit] for a minus sign.
ScannedNumber checked(std::string_view text, std::uint64_t positive_limit, std::uint64_t negative_limit,
                      const char* invalid_message, const char* range_message) {
    const ScannedNumber number = scan(text);
    // Comes before the range test: "", "-" and "abc" are invalid arguments, while "12abc" passes
    // as 12.
    if (!number.has_digits) throw std::invalid_argument(invalid_message);
    const auto limit = number.negative ? negative_limit : positive_limit;
    if (number.too_large || number.magnitude > limit) throw std::out_of_range(range_message);
    return number;
}

}  // namespace

std::uint32_t to_port_number(std::string_view text) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    const auto number = checked(text, max, max, "invalid stoul argument", "stoul argument out of range");
    const auto value = static_cast<std::uint32_t>(number.magnitude);
    // Unsigned subtraction wraps by definition: "-1" gives 4294967295, which check_run_options()
    // then refuses as a port.
    return number.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::int32_t to_seconds_number(std::string_view text) {
    constexpr std::uint64_t max = std::numeric_limits<std::int32_t>::max();
    // The negative side reaches one further: 2147483648 is accepted only behind a minus sign.
    const auto number = checked(text, max, max + 1, "invalid stoi argument", "stoi argument out of range");
    // Widened to 64 bits so that negating 2147483648 cannot overflow before the narrowing.
    const auto value = static_cast<std::int64_t>(number.magnitude);
    return static_cast<std::int32_t>(number.negative ? -value : value);
}

std::int64_t to_uid_number(std::string_view text) {
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    const auto number = checked(text, max, max + 1, "invalid stoll argument", "stoll argument out of range");
    // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
    const std::uint64_t bits = number.negative ? 0 - number.magnitude : number.magnitude;
    return static_cast<std::int64_t>(bits);
}

}  // namespace app
