/*
 * Turns a status number into its name, its meaning and a combined phrase for log lines. The three
 * public functions find the status in one constant array built from the header's table, so they
 * agree on which values are known. The meanings that carry a timeout are composed on first use
 * into strings parallel to that array and kept from then on, which lets the lookups return plain
 * pointers.
 */
#include "log/status_text.hpp"

#include "io/timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace zumavo_sdk {

namespace {

struct StatusRow {
    int value;
    const char* name;
    const char* meaning;
};

// The table passes name, value, meaning while StatusRow starts with the value, hence the
// reordering here. A status added to the table gets its row without a change in this file.
#define ZUMAVO_STATUS_ROW_(name, value, meaning) StatusRow{value, #name, meaning},
constexpr std::array status_rows{ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_STATUS_ROW_)};
#undef ZUMAVO_STATUS_ROW_

const StatusRow* row_of(int status) noexcept {
    for (const auto& row : status_rows) {
        if (row.value == status) return &row;
    }
    return nullptr;
}

// The bound a status names, if it names one.
std::chrono::milliseconds timeout_of(int status) noexcept {
    // Zero stands for a status without a bound, and Meanings then appends nothing.
    switch (status) {
        case ZUMAVO_WS_SDK_E_TIMEOUT: return library_timeouts.open;
        case ZUMAVO_WS_SDK_E_SEND: return library_timeouts.send;
        case ZUMAVO_WS_SDK_E_SILENT: return library_timeouts.idle;
        default: return std::chrono::milliseconds::zero();
    }
}

// "3 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto whole = duration.count() / 1000;
    const auto rest = duration.count() % 1000;
    std::string text = std::to_string(whole);
    if (rest != 0) {
        // Adding 1000 keeps the leading zeros: for 1050 ms, rest is 50, 1050 becomes "050", and
        // trimming gives "1.05 s". Since rest is not zero, the trimming loop meets another digit
        // before the string is empty.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

// Built once: every meaning, with the timeouts' figures appended.
struct Meanings {
    std::array<std::string, status_rows.size()> texts;

    Meanings() {
        for (std::size_t i = 0; i < status_rows.size(); ++i) {
            texts[i] = status_rows[i].meaning;
            if (const auto bound = timeout_of(status_rows[i].value); bound.count() > 0) {
                texts[i] += ", " + seconds_text(bound);
            }
        }
    }
};

}  // namespace

const char* status_name(int status) noexcept {
    const StatusRow* row = row_of(status);
    return row ? row->name : "unknown status";
}

const char* status_meaning(int status) noexcept {
    const StatusRow* row = row_of(status);
    if (row == nullptr) return "not a status of this library";
    try {
        static const Meanings meanings;
        // row points into status_rows, so its offset is also the index in texts.
        return meanings.texts[static_cast<std::size_t>(row - status_rows.data())].c_str();
    } catch (...) {
        // Out of memory on the first call: the table's words without the figure.
        return row->meaning;
    }
}

std::string status_text(int status) {
    return std::to_string(status) + " " + status_name(status) + " (" + status_meaning(status) + ")";
}

}  // namespace zumavo_sdk
