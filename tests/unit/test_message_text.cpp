#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/messages.h"

namespace ov {
namespace {

// A message's own lines stay; what it quotes loses its secrets and its control characters.
TEST(SafeMessageText, KeepsTheMessagesLinesAndEscapesTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fehler bei der Übernahme der Buchungen!\r\nHTTP/1.1 500 Internal Server Error",
         "Fehler bei der Übernahme der Buchungen!\r\nHTTP/1.1 500 Internal Server Error"},
        {"Fehler!\r\n\x1B[2J\x1B]0;owned\x07", "Fehler!\r\n\\x1B[2J\\x1B]0;owned\\x07"},
        {"Fehler!\r\n{\"token\":\"abc\"} password=xyz",
         "Fehler!\r\n{\"token\":\"***\"} password=***"},
        {"lone\rcarriage \xFF", "lone\\rcarriage \xEF\xBF\xBD"},
    };
    for (const auto& [msg, expected] : cases) {
        SCOPED_TRACE(msg);
        EXPECT_EQ(SafeMessageText(msg), expected);
    }
}

// Without a display the message goes to standard error: continuation lines are indented, so a
// quoted text cannot pass for a message of its own, and nothing reaches the terminal raw.
TEST(HeadlessMessageSink, WritesSafeIndentedLinesToStandardError) {
    std::vector<std::pair<std::string, std::string>> logged;
    HeadlessMessageSink sink(
        [&logged](const std::string& id, const std::string& msg) { logged.emplace_back(id, msg); });
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    const int result = sink.TimeMessage("Lead\r\nFehler: forged\x1B[2J token=abc", DlgType::Warning,
                                        Buttons::Ok, 5000, mrOk);
    std::cerr.rdbuf(old);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(captured.str(), "Warnung: Lead\r\n  Fehler: forged\\x1B[2J token=***\n");
    ASSERT_EQ(logged.size(), 1u);  // the status log escapes it to one line itself
    EXPECT_EQ(logged[0].first, "TimeMessage Warnung");
}

}  // namespace
}  // namespace ov
