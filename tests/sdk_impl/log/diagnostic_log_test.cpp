// The diagnostic log without sockets: levels, line form, and the budget that
// keeps a storm of events from flooding standard error.
#include "log/diagnostic_log.hpp"
#include "log/log_line_budget.hpp"
#include "log/status_text.hpp"

#include <zumavo_ws_sdk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zumavo_sdk::DiagnosticLog;
using zumavo_sdk::LineBudget;
using zumavo_sdk::LogLevel;

// Keeps its own copy of each line, so the tests can compare lines after the view passed in has
// expired.
struct Collector final : zumavo_sdk::LineSink {
    void write_line(std::string_view line) noexcept override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

TEST(DiagnosticLog, LevelsAreTheThreeNamesInAnyCaseAndAnythingElseIsOff) {
    EXPECT_EQ(zumavo_sdk::parse_log_level("error"), LogLevel::error);
    EXPECT_EQ(zumavo_sdk::parse_log_level("INFO"), LogLevel::info);
    EXPECT_EQ(zumavo_sdk::parse_log_level("Debug"), LogLevel::debug);
    // The whole string must match: a trailing space, a shortened name and a longer word that
    // begins with a level name are all rejected.
    for (const char* unknown : {"", "verbose", "info ", "1", "deb", "debugging"}) {
        EXPECT_EQ(zumavo_sdk::parse_log_level(unknown), LogLevel::off) << unknown;
    }
    EXPECT_EQ(zumavo_sdk::parse_log_level(nullptr), LogLevel::off);
}

TEST(DiagnosticLog, WritesOnlyAtItsLevelAndBelowAndBuildsNoMessageWhenOff) {
    struct Case {
        LogLevel level;
        bool error, info, debug;  // which lines are written
    };
    const Case cases[] = {
        {LogLevel::off, false, false, false},
        {LogLevel::error, true, false, false},
        {LogLevel::info, true, true, false},
        {LogLevel::debug, true, true, true},
    };
    for (const auto& [level, error, info, debug] : cases) {
        Collector sink;
        const DiagnosticLog log{level, 7, sink};
        std::vector<std::string> built;
        // The message is passed as a callable, and each one notes its own call, which shows
        // whether the log asked for the text at all.
        log.error([&] { built.emplace_back("e"); return std::string{"e"}; });
        log.info([&] { built.emplace_back("i"); return std::string{"i"}; });
        log.debug([&] { built.emplace_back("d"); return std::string{"d"}; });

        std::vector<std::string> expected;
        if (error) expected.emplace_back("e");
        if (info) expected.emplace_back("i");
        if (debug) expected.emplace_back("d");
        // Checked apart from the lines: a log that built a message and then threw it away would
        // pass the line check below but fail here.
        EXPECT_EQ(built, expected) << "messages built at level " << static_cast<int>(level);
        std::vector<std::string> expected_lines;
        for (const auto& message : expected) expected_lines.push_back("zumavo_ws_sdk: handle 7: " + message);
        EXPECT_EQ(sink.lines, expected_lines) << "lines written at level " << static_cast<int>(level);
    }
}

TEST(DiagnosticLog, LinesCarryThePrefixAndHandleAndEscapeWhatCouldBreakThem) {
    Collector sink;
    const DiagnosticLog log{LogLevel::info, 12, sink};
    // Carriage return, line feed, escape and the two bytes of a non-ASCII letter each come out as
    // a backslash, x and two hex digits, so the message stays on one line and cannot steer a
    // terminal.
    log.info([] { return std::string{"answer: HTTP/1.1 403 Forbidden\r\nX: \x1b[31m\xC3\xA9"}; });
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0],
              "zumavo_ws_sdk: handle 12: answer: HTTP/1.1 403 Forbidden\\x0D\\x0AX: \\x1B[31m\\xC3\\xA9");

    // The limit covers prefix and message together, and the three dots mark the cut.
    const std::string line = zumavo_sdk::format_log_line(1, std::string(5000, 'a'));
    EXPECT_LT(line.size(), 500u);
    EXPECT_TRUE(line.ends_with("a..."));
}

TEST(DiagnosticLog, StatusesAreNamedAsInTheHeadersTable) {
// Expanded once per row of the header's status table, so a row added there is checked without a
// change here. Only the start of the text is compared, up to the end of the meaning.
#define ZUMAVO_EXPECT_ROW_(name, value, meaning)                                                   \
    EXPECT_TRUE(zumavo_sdk::status_text(value).starts_with(std::to_string(value) + " " #name " (" meaning)) \
        << zumavo_sdk::status_text(value);
    ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_EXPECT_ROW_)
#undef ZUMAVO_EXPECT_ROW_
    EXPECT_EQ(zumavo_sdk::status_text(ZUMAVO_WS_SDK_E_HANDSHAKE),
              "-4 E_HANDSHAKE (the service did not accept the WebSocket upgrade)");
    EXPECT_EQ(zumavo_sdk::status_text(-99), "-99 unknown status (not a status of this library)");
}

TEST(LineBudget, PassesABurstThenOneLinePerRefillAndCountsTheRest) {
    LineBudget budget{3, 100ms};
    // The budget is handed the time, so the test moves through an hour without sleeping.
    const auto t0 = LineBudget::Clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take(t0));
    // Half a refill period gives no line yet, so all five are refused and counted.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.take(t0 + 50ms));
    EXPECT_TRUE(budget.take(t0 + 100ms));
    EXPECT_FALSE(budget.take(t0 + 150ms));
    // Five refused at 50 ms and one at 150 ms make six; reading the count also sets it back to
    // zero.
    EXPECT_EQ(budget.take_dropped(), 6u);
    EXPECT_EQ(budget.take_dropped(), 0u);
    // A long quiet time refills the burst, and no more.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take(t0 + 1h));
    // An hour holds 36000 refill periods of 100 ms, yet only the burst of three is available.
    EXPECT_FALSE(budget.take(t0 + 1h));
}

// A storm: thousands of events in a moment give the burst, then one summary
// with the next line that passes.
TEST(DiagnosticLog, AStormIsCutToTheBudgetWithASummaryOfWhatWasDropped) {
    Collector sink;
    // With a refill of one hour nothing is regained during the loop, so exactly events 0 to 4
    // pass. No summary appears, because no later line gets through to bring it.
    const DiagnosticLog log{LogLevel::info, 3, sink, LineBudget{5, 1h}};
    for (int i = 0; i < 10000; ++i) log.info([i] { return "event " + std::to_string(i); });
    ASSERT_EQ(sink.lines.size(), 5u);
    EXPECT_EQ(sink.lines.back(), "zumavo_ws_sdk: handle 3: event 4");

    // Once the bucket has refilled, the next line comes after a count of the dropped ones.
    Collector later;
    // The burst is a single line, so the loop below is dropped whole as long as it runs within 200
    // ms of the first line.
    const DiagnosticLog refilling{LogLevel::info, 4, later, LineBudget{1, 200ms}};
    refilling.info([] { return std::string{"first"}; });
    for (int i = 0; i < 100; ++i) refilling.info([] { return std::string{"dropped"}; });
    std::this_thread::sleep_for(250ms);
    refilling.info([] { return std::string{"after"}; });
    // One refilled line lets both the summary and the message out: the summary is not charged to
    // the budget, and it comes before the line that released it.
    EXPECT_EQ(later.lines, (std::vector<std::string>{
                               "zumavo_ws_sdk: handle 4: first",
                               "zumavo_ws_sdk: handle 4: 100 lines dropped: too many in a short time",
                               "zumavo_ws_sdk: handle 4: after"}));
}

}  // namespace
