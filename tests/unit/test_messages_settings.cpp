/*
 * Tests the message sinks used when no dialog is shown and the Var helpers that convert stored
 * setting values. Headless and recording sinks return the default result at once. The recording
 * sink can be scripted with answers that are used in order, then falls back to the default once
 * they run out.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/messages.h"
#include "core/settings.h"

using namespace ov;

TEST(Messages, HeadlessAndRecordingSinksAnswerWithTheDefaultAtOnce) {
    std::vector<std::string> logged;
    HeadlessMessageSink headless(
        [&](const std::string& id, const std::string& msg) { logged.push_back(id + "|" + msg); });
    EXPECT_EQ(headless.TimeMessage("Frage?", DlgType::Confirmation, Buttons::YesNo, 5000, mrNo),
              mrNo);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Frage?"), std::string::npos);

    RecordingMessageSink rec;
    EXPECT_EQ(rec.TimeMessage("a", DlgType::Warning, Buttons::Ok, 5000, mrOk), mrOk);
    rec.scriptAnswers({mrYes});
    EXPECT_EQ(rec.TimeMessage("b", DlgType::Confirmation, Buttons::YesNo, 5000, mrNo), mrYes);
    EXPECT_EQ(rec.TimeMessage("c", DlgType::Confirmation, Buttons::YesNo, 5000, mrNo), mrNo);
    // InfoMessage returns true and is recorded as the fourth message, of type Information.
    EXPECT_TRUE(rec.InfoMessage("d"));
    ASSERT_EQ(rec.messages().size(), 4u);
    EXPECT_EQ(rec.messages()[3].type, DlgType::Information);
}

TEST(SettingValues, ConvertLikeTheApplicationStoresThem) {
    using db::Value;
    EXPECT_TRUE(VarToBool(Value{std::string("1")}));
    EXPECT_FALSE(VarToBool(Value{std::string("0")}, true));
    EXPECT_TRUE(VarToBool(Value{std::string("True")}));
    EXPECT_FALSE(VarToBool(Value{std::string("false")}, true));
    // An empty Value gives the supplied default; text must be 0, 1 or a spelling of true or false,
    // else invalid_argument is thrown.
    EXPECT_TRUE(VarToBool(Value{}, true));
    EXPECT_EQ(VarToInt(Value{std::string(" 42 ")}), 42);
    EXPECT_EQ(VarToInt(Value{}, 7), 7);
    // A Currency converts without trailing zeros: 1.50 becomes 1.5.
    EXPECT_EQ(VarToStr(Value{db::Currency::parse("1.50")}), "1.5");
    EXPECT_THROW(VarToBool(Value{std::string("ja")}), std::invalid_argument);
    EXPECT_THROW(VarToInt(Value{std::string("4x")}), std::invalid_argument);
}
