// zumavo_ws_sdk_status_text, the ninth exported function, against the
// header's status table and the library's bounds.
#include <zumavo_ws_sdk.h>

#include "io/timeouts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <set>
#include <string>

namespace {

// Expands the header's status table into rows, so a status added there is checked with no edit to
// the loop. One test compares the library's text for each row with the row's meaning, adding the
// bound in seconds for three timeouts; the other tries values outside the table.
struct Row {
    int value;
    std::string name;
    std::string meaning;
};

// The trailing comma separates the rows inside the braces.
#define ZUMAVO_ROW_(name, value, meaning) Row{value, #name, meaning},
const Row rows[] = {ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_ROW_)};
#undef ZUMAVO_ROW_

// The cast truncates: 1500 ms would give "1 s".
std::string whole_seconds(std::chrono::milliseconds bound) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
}

TEST(StatusText, EveryStatusOfTheTableHasItsMeaningAndTheTimeoutsTheirBound) {
    std::set<int> values;
    std::set<std::string> names;
    for (const Row& row : rows) {
        EXPECT_TRUE(values.insert(row.value).second) << "value given twice: " << row.value;
        EXPECT_TRUE(names.insert(row.name).second) << "name given twice: " << row.name;
        const std::string text = zumavo_ws_sdk_status_text(row.value);
        if (row.value == ZUMAVO_WS_SDK_E_TIMEOUT) {
            EXPECT_EQ(text, row.meaning + ", " + whole_seconds(zumavo_sdk::library_timeouts.open));
        } else if (row.value == ZUMAVO_WS_SDK_E_SEND) {
            EXPECT_EQ(text, row.meaning + ", " + whole_seconds(zumavo_sdk::library_timeouts.send));
        } else if (row.value == ZUMAVO_WS_SDK_E_SILENT) {
            EXPECT_EQ(text, row.meaning + ", " + whole_seconds(zumavo_sdk::library_timeouts.idle));
        } else {
            EXPECT_EQ(text, row.meaning) << row.name;
        }
    }
    // The statuses are 0 and an unbroken run of negatives.
    EXPECT_EQ(*values.rbegin(), ZUMAVO_WS_SDK_OK);
    // Distinct values with 0 the highest leave no gap if this holds: 0, -1, -2 give 3 = 1 - (-2),
    // while 0, -2 give 2.
    EXPECT_EQ(static_cast<int>(values.size()), 1 - *values.begin());
    // A literal, so rewording the table alone fails here.
    EXPECT_STREQ(zumavo_ws_sdk_status_text(ZUMAVO_WS_SDK_E_CONNECT), "no TCP connection: refused or unreachable");
}

// A new status numbered -19 would fail this list.
TEST(StatusText, AnyOtherValueIsNoStatus) {
    for (const int value : {1, -19, -99, 1000, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(zumavo_ws_sdk_status_text(value), "not a status of this library") << value;
    }
}

}  // namespace
