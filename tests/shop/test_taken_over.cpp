// A reservation the school has taken over is found by the key the source sends, however long
// that key is: the writer stores the key cut to the column widths, and the check must cut it
// the same way, or a re-import of an over-long key writes a second row beside the taken-over
// one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "booking/order_records.h"
#include "booking/reservation_lookups.h"
#include "core/datamod.h"
#include "core/db/database.h"
#include "shop/orders_ov_parse.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/school_db.h"

namespace ov {
namespace {

std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

struct KeyCase {
    std::string name;
    std::string uuid;  // as the source sends it
    std::string code;
    std::string storedUuid;  // as the row holds it
    std::string storedCode;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<KeyCase> KeyCases() {
    const std::string uuid255 = Repeat("a", 255);
    const std::string code50 = Repeat("C", 50);
    return {
        {"Normal", "7f3c2a10-demo", "WS-1001", "7f3c2a10-demo", "WS-1001"},
        {"BlanksAround", "  uuid-x \t", " WS-7 ", "uuid-x", "WS-7"},
        {"ExactlyAtWidth", uuid255, code50, uuid255, code50},
        {"OverLong", uuid255 + Repeat("b", 45), code50 + Repeat("D", 30), uuid255, code50},
        // Two bytes per character in UTF-8: the width counts characters, not bytes.
        {"OverLongUmlauts", Repeat("ü", 300), Repeat("€", 60), Repeat("ü", 255), Repeat("€", 50)},
        // A character outside the BMP that would straddle the width is left out whole.
        {"OverLongEndingInTheMiddleOfACharacter", Repeat("a", 254) + "\xF0\x9F\x98\x80" + "z",
         Repeat("C", 49) + "\xF0\x9F\x98\x80", Repeat("a", 254), Repeat("C", 49)},
    };
}

// `check` stands for the school's application, beside the agent.
struct TakenOverTest : testing::TestWithParam<KeyCase>, test::AgentFixture {
    void SetUp() override { ASSERT_TRUE(dm.ConnectDB("ski")) << dm.lastConnectError(); }

    std::int64_t rows() {
        return db::SelectValue<std::int64_t>(*check, "SELECT COUNT(*) FROM reservierung", -1);
    }
    std::string stored(const std::string& column) {
        return db::SelectValue<std::string>(*check, "SELECT " + column + " FROM reservierung",
                                            "<no row>");
    }

    static constexpr std::int32_t kShopId = 21;

    TOrdersOV Batch(const KeyCase& c) {
        auto line = std::make_unique<TOrder>();
        line->SetUuid(c.uuid);
        line->SetShopId(kShopId);
        line->SetOrderCode(c.code);
        line->SetModelNumber(1);
        line->SetQuantity(1);
        line->SetBeginning(db::Date{2027, 1, 4});
        line->Participant().Clear();
        line->Participant().SetLastName("Gruber");
        line->Participant().SetFirstName("Lena");
        TOrdersOV batch;
        batch.AddOrder(std::move(line));
        return batch;
    }
};

TEST_P(TakenOverTest, ATakenOverLineIsSkippedAndItsBookingStillReportedAsSaved) {
    const KeyCase& c = GetParam();
    TOrdersOV::SaveStats stats;

    TOrdersOV first = Batch(c);
    EXPECT_EQ(first.Save(dm, "orders.json", true, &stats), std::vector<std::string>{c.uuid});
    ASSERT_EQ(stats.linesWritten, 1);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(stored("uuid"), c.storedUuid);
    EXPECT_EQ(stored("shopordercode"), c.storedCode);
    EXPECT_FALSE(TOrdersOV::IsOrderAlreadyInJournal(dm.ib_db, c.uuid, kShopId, c.code));

    exec("UPDATE reservierung SET uebernommen = 1");

    // Asked with the key as the source sent it, and with the key as it was stored.
    EXPECT_TRUE(TOrdersOV::IsOrderAlreadyInJournal(dm.ib_db, c.uuid, kShopId, c.code));
    TakenOverCheck taken(dm.ib_db);
    EXPECT_TRUE(taken(c.uuid, kShopId, c.code));
    EXPECT_TRUE(taken(c.storedUuid, kShopId, c.storedCode));
    EXPECT_FALSE(taken(c.uuid, kShopId + 1, c.code));
    EXPECT_FALSE(taken("x" + c.uuid, kShopId, c.code));
    EXPECT_FALSE(taken(c.uuid, kShopId, "x" + c.code));

    TOrdersOV again = Batch(c);
    EXPECT_EQ(again.Save(dm, "orders.json", true, &stats), std::vector<std::string>{c.uuid});
    EXPECT_EQ(stats.linesSkipped, 1);
    EXPECT_EQ(stats.linesWritten, 0);
    EXPECT_EQ(stats.linesFailed, 0);
    EXPECT_EQ(rows(), 1);  // no second row beside the taken-over one
    EXPECT_EQ(stored("uebernommen"), "1");
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text;
}

INSTANTIATE_TEST_SUITE_P(Keys, TakenOverTest, testing::ValuesIn(KeyCases()), test::CaseName{});

}  // namespace
}  // namespace ov
