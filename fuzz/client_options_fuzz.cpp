// The client's command-line scan and its number conversions against C's own
// conversions: strtoull and strtoll (64 bits on every platform) cut to the
// client's fixed widths (port: strtoul of a 32-bit unsigned long; seconds: a
// 32-bit int through strtol; uid: strtoll), with std::stoul/stoi/stoll's
// exceptions and messages. The scan must give the same options, the same
// usage verdict or the same exception as a plain reading of the arguments.
//
// Input: the arguments after the program's name, one per line.
#include "fuzz_check.hpp"

#include <app/number_conversion.hpp>
#include <app/run_options.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Outcome {
    enum class Kind { options, usage, invalid_argument, out_of_range };
    Kind kind = Kind::options;
    std::string message;     // the exception's
    app::RunOptions options;  // for Kind::options

    bool operator==(const Outcome& other) const {
        if (kind != other.kind || message != other.message) return false;
        if (kind != Kind::options) return true;
        return options.host == other.options.host && options.port == other.options.port &&
               options.seconds == other.options.seconds && options.uid == other.options.uid &&
               options.register_avatar == other.options.register_avatar;
    }
};

// What std::stoul and friends throw for C's answer.
struct Rejected {
    Outcome::Kind kind;
    std::string message;
};

// Whether C's conversion found no digits.
bool no_digits(const char* text, const char* end) { return end == text; }

std::uint32_t c_port(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (no_digits(text, end)) throw Rejected{Outcome::Kind::invalid_argument, "invalid stoul argument"};
    if (errno == ERANGE) throw Rejected{Outcome::Kind::out_of_range, "stoul argument out of range"};
    // strtoull negates a "-" value modulo 2^64; strtoll tells whether there was one.
    errno = 0;
    const bool negative = std::strtoll(text, nullptr, 10) < 0;
    const unsigned long long magnitude = negative ? 0 - value : value;
    if (magnitude > std::numeric_limits<std::uint32_t>::max()) {
        throw Rejected{Outcome::Kind::out_of_range, "stoul argument out of range"};
    }
    // A 32-bit strtoul negates modulo 2^32: the low half of the 64-bit negation.
    return static_cast<std::uint32_t>(value);
}

std::int32_t c_seconds(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (no_digits(text, end)) throw Rejected{Outcome::Kind::invalid_argument, "invalid stoi argument"};
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw Rejected{Outcome::Kind::out_of_range, "stoi argument out of range"};
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t c_uid(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (no_digits(text, end)) throw Rejected{Outcome::Kind::invalid_argument, "invalid stoll argument"};
    if (errno == ERANGE) throw Rejected{Outcome::Kind::out_of_range, "stoll argument out of range"};
    return value;
}

// The options as their description reads: whole, case-sensitive names; a value
// option takes the next argument; the first argument that is none (or a value
// option standing last) ends the scan with the usage text.
Outcome reference_scan(const std::vector<const char*>& argv) {
    Outcome outcome;
    try {
        for (std::size_t i = 1; i < argv.size(); ++i) {
            const std::string_view arg = argv[i];
            const bool has_value = i + 1 < argv.size();
            if (arg == "--register-avatar") {
                outcome.options.register_avatar = true;
            } else if (has_value && arg == "--host") {
                outcome.options.host = argv[++i];
            } else if (has_value && arg == "--port") {
                outcome.options.port = c_port(argv[++i]);
            } else if (has_value && arg == "--seconds") {
                outcome.options.seconds = c_seconds(argv[++i]);
            } else if (has_value && arg == "--uid") {
                outcome.options.uid = c_uid(argv[++i]);
            } else {
                outcome.kind = Outcome::Kind::usage;
                return outcome;
            }
        }
    } catch (const Rejected& rejected) {
        outcome.kind = rejected.kind;
        outcome.message = rejected.message;
    }
    return outcome;
}

Outcome library_scan(const std::vector<const char*>& argv) {
    Outcome outcome;
    try {
        if (!app::scan_options(static_cast<int>(argv.size()), argv.data(), outcome.options)) {
            outcome.kind = Outcome::Kind::usage;
        }
    } catch (const std::invalid_argument& error) {
        outcome.kind = Outcome::Kind::invalid_argument;
        outcome.message = error.what();
    } catch (const std::out_of_range& error) {
        outcome.kind = Outcome::Kind::out_of_range;
        outcome.message = error.what();
    }
    return outcome;
}

// check_run_options: accepts exactly a port of 1 to 65535 and at least 1 second.
void check_range_check(const app::RunOptions& options) {
    const bool in_range = options.port >= 1 && options.port <= 65535 && options.seconds >= 1;
    bool accepted = true;
    try {
        app::check_run_options(options);
    } catch (const std::invalid_argument& error) {
        accepted = false;
        fuzz::check(std::string_view{error.what()} == "invalid port or duration", "the range check's message");
    }
    fuzz::check(accepted == in_range, "the range check accepts exactly the usable port and duration");
}

// One conversion's answer: a value or the exception's kind and message.
struct Converted {
    Outcome::Kind kind = Outcome::Kind::options;  // options: converted
    std::string message;
    std::int64_t value = 0;

    friend bool operator==(const Converted&, const Converted&) = default;
};

template <class Convert>
Converted library_conversion(Convert convert, const char* text) {
    try {
        return {Outcome::Kind::options, {}, static_cast<std::int64_t>(convert(text))};
    } catch (const std::invalid_argument& error) {
        return {Outcome::Kind::invalid_argument, error.what(), 0};
    } catch (const std::out_of_range& error) {
        return {Outcome::Kind::out_of_range, error.what(), 0};
    }
}

template <class Convert>
Converted c_conversion(Convert convert, const char* text) {
    try {
        return {Outcome::Kind::options, {}, static_cast<std::int64_t>(convert(text))};
    } catch (const Rejected& rejected) {
        return {rejected.kind, rejected.message, 0};
    }
}

void check_conversions(const char* text) {
    const auto report = [text](const char* what, const Converted& library, const Converted& c) {
        if (library == c) return;
        std::cerr << what << " of \"" << text << "\": library " << library.value << " \"" << library.message
                  << "\", C " << c.value << " \"" << c.message << "\"\n";
        std::abort();
    };
    report("port", library_conversion(app::to_port_number, text), c_conversion(c_port, text));
    report("seconds", library_conversion(app::to_seconds_number, text), c_conversion(c_seconds, text));
    report("uid", library_conversion(app::to_uid_number, text), c_conversion(c_uid, text));
}

std::string describe(const Outcome& outcome) {
    static constexpr const char* kinds[] = {"options", "usage", "invalid_argument", "out_of_range"};
    std::string text = kinds[static_cast<int>(outcome.kind)];
    if (!outcome.message.empty()) text += " \"" + outcome.message + "\"";
    if (outcome.kind == Outcome::Kind::options) {
        const auto& o = outcome.options;
        text += " host=" + o.host + " port=" + std::to_string(o.port) + " seconds=" +
                std::to_string(o.seconds) + " uid=" + std::to_string(o.uid) +
                " register=" + std::to_string(o.register_avatar);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    // Arguments are C strings: whatever follows a NUL inside a line is not seen.
    std::vector<std::string> arguments{"pose_client"};
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());

    // Each argument through each conversion, option or not.
    for (std::size_t i = 1; i < argv.size(); ++i) check_conversions(argv[i]);

    const Outcome library = library_scan(argv);
    const Outcome reference = reference_scan(argv);
    if (!(library == reference)) {
        std::cerr << "library " << describe(library) << "\nreference " << describe(reference) << '\n';
    }
    fuzz::check(library == reference, "the options scan as their description reads");
    if (library.kind == Outcome::Kind::options) check_range_check(library.options);
    return 0;
}
