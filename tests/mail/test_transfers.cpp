// Booking transfers: the bookings the school database offers mailed as JSON forms to a real
// SMTP server on 127.0.0.1 and recorded in JOURNAL_TRANSFER, and a received transfer form
// written as open reservations; on the embedded school database with its demo transfers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "mail/parsed_mail.h"
#include "mail/smtp_server.h"
#include "mail/transfer.h"
#include "support/agent_fixture.h"
#include "support/case_name.h"
#include "support/db_cell.h"
#include "support/temp_dir.h"

namespace ov::mail {
namespace {

using test::Cell;
using test::ParseMail;
using test::SmtpTestServer;

// Tests both sides of booking transfers. CheckTransfer reads the bookings the database offers,
// mails each one as a JSON form from the agent account to its recipient, and records it in
// journal_transfer. ImportTransferJson turns a received form into reservation rows. TransferTest
// sets the agent account, turns the export on and fixes the subject, and sent() and shown() give
// the mails and the user messages since their marks. ReceivedTransfer imports through its own
// connection and transaction, and import() commits and then reads the new rows back by barcode
// through fx.check.
const LocalDateTime kNow{{2026, 12, 20}, {8, 0, 0, 0}};
// The recipient of both demo transfers; every mail's envelope must hold this address alone.
constexpr const char* kPartner = "buchung@skischule-talblick.example";

SmtpTestServer& Server() {
    static SmtpTestServer server;
    return server;
}

class TransferTest : public ::testing::Test {
protected:
    TransferTest() {
        test::UseForAgentMail(Server(), fx.dm);
        fx.dm.importResFormExport = true;
        // The subject of every transfer mail; a copy gets "[COPY] " in front of it.
        fx.dm.subject = "Reservierung";
        before = Server().received().size();
    }
    std::vector<test::ReceivedMail> sent() const {
        auto all = Server().received();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
        return all;
    }
    // Counts all journal_transfer rows, or only those matching the given condition.
    std::int64_t recorded(const std::string& where = "1 = 1") {
        return fx.count("journal_transfer", where);
    }
    // The texts that went to the fixture's message sink, in the order they were shown.
    std::vector<std::string> shown() const {
        std::vector<std::string> texts;
        for (const auto& m : fx.sink.messages()) {
            texts.push_back(m.text);
        }
        return texts;
    }

    test::AgentFixture fx{kNow};
    std::size_t before = 0;
};

// With copies on, each of the two demo bookings is mailed and then its copy, so four mails go out
// in the order transfer, copy, transfer, copy, all to the partner.
TEST_F(TransferTest, MailsEachOfferedBookingWithItsCopyAndRecordsIt) {
    fx.dm.importResFormSendCopy = true;
    const TaskReport r = CheckTransfer(fx.dm);
    EXPECT_EQ(r.state, TaskReport::State::Ran) << r.outcome;
    EXPECT_EQ(r.counts.at("transfers"), 2);
    EXPECT_EQ(r.counts.at("copies"), 2);

    const auto mails = sent();
    ASSERT_EQ(mails.size(), 4u) << Server().log();
    const std::vector<std::string> subjects{"Reservierung", "[COPY] Reservierung", "Reservierung",
                                            "[COPY] Reservierung"};
    for (std::size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].rcptTos, std::vector<std::string>{kPartner});
        EXPECT_EQ(mails[i].mailFrom, Server().user());
        EXPECT_EQ(ParseMail(mails[i].data).subject, subjects[i]);
    }
    // The copy carries the same form.
    EXPECT_EQ(ParseMail(mails[0].data).textBody, ParseMail(mails[1].data).textBody);

    // Compared as parsed JSON, so key order and spacing do not matter but value types do: the
    // prices are numbers while dauer and personen are strings.
    const auto form = nlohmann::json::parse(ParseMail(mails[0].data).textBody);
    const auto expected = nlohmann::json::parse(R"({
        "isTransfer": true, "sourceSS": "Skischule Sonnberg",
        "vorname": "Sabine", "nachname": "Brunner", "gebdat": "12.06.1984",
        "adresse": "Lindenweg 4", "plz": "80331", "ort": "München",
        "email": "sabine.brunner@example.com", "telefon": "+49 89 123456", "tel_mobil": "",
        "kurstyp": "Privatstunde", "datum": "11.01.2027", "dauer": "2",
        "bemerkung": "Anfängerin, möchte carven lernen", "unterkunft": "", "zusatz": "",
        "kond": {"name": "Skischule Talblick", "uid": "{6F1C2A4E-5B7D-4E0A-9C3B-1D2E3F4A5B6C}"},
        "vermittler": "", "barcode": "TR-2001", "profilkey": "$1$", "profilstr": "[ de ]",
        "treffpunkt": "Talstation Sonnbergbahn",
        "uvon1": "10:00", "uvon2": "", "ubis1": "12:00", "ubis2": "",
        "personen": "0", "verlaengerung": "0",
        "instructor": {"vname": "Sepp", "nname": "Hofer"}, "staatencode": "DE",
        "preis_o_rabatt": 180.0, "preis": 162.0, "bemerkung_intern": "Zahlung vor Ort"})");
    EXPECT_EQ(form, expected) << form.dump(2);
    // Sent as it is, not with \u escapes.
    EXPECT_NE(ParseMail(mails[0].data).textBody.find("München"), std::string::npos);

    // One row per booking, id_journal 2001 and then 2002, each with the recipient, the connected
    // user and a creation date.
    ASSERT_EQ(recorded(), 2);
    for (const std::int64_t id : {1, 2}) {
        EXPECT_EQ(Cell(*fx.check, "journal_transfer", "id", id, "recipient"), kPartner);
        EXPECT_EQ(Cell(*fx.check, "journal_transfer", "id", id, "cre_usr"), fx.dm.connectUsr);
        EXPECT_NE(Cell(*fx.check, "journal_transfer", "id", id, "cre_dat"), "<null>");
    }
    EXPECT_EQ(Cell(*fx.check, "journal_transfer", "id", 1, "id_journal"), "2001");
    EXPECT_EQ(Cell(*fx.check, "journal_transfer", "id", 2, "id_journal"), "2002");
    EXPECT_TRUE(shown().empty());

    // Recorded bookings are not offered again.
    before = Server().received().size();
    EXPECT_EQ(CheckTransfer(fx.dm).counts.at("transfers"), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(recorded(), 2);
}

// Without importResFormSendCopy, two mails go out, one per booking.
TEST_F(TransferTest, WithoutTheCopySettingOneMailPerBooking) {
    CheckTransfer(fx.dm);
    const auto mails = sent();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(ParseMail(mails[1].data).subject, "Reservierung");
    const auto form = nlohmann::json::parse(ParseMail(mails[1].data).textBody);
    EXPECT_EQ(form.at("barcode"), "TR-2002");
    EXPECT_EQ(form.at("vermittler"), "Alpenhotel Sonnberg");
    // A booking without an instructor still carries the instructor object, with empty names.
    EXPECT_EQ(form.at("instructor"), nlohmann::json({{"vname", ""}, {"nname", ""}}));
    EXPECT_EQ(form.at("bemerkung_intern"), "");
}

TEST_F(TransferTest, AFirstRowWithJournalIdZeroEndsTheList) {
    // This row, with id_journal 0, comes first, and the task then stops without sending anything,
    // though it still counts as having run.
    fx.exec(
        "INSERT INTO booking_transfer (id_journal, recipient, kurstyp, datum) "
        "VALUES (0, 'niemand@x.test', 1, '2027-01-04')");
    const TaskReport r = CheckTransfer(fx.dm);
    EXPECT_EQ(r.state, TaskReport::State::Ran);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(recorded(), 0);
}

TEST_F(TransferTest, AFailedSendRecordsNothingAndTheBookingComesAgain) {
    // A wrong password makes the first send fail; nothing is recorded, so restoring the password
    // later sends both bookings.
    fx.dm.smtpPwd = "Falsches-Passw0rt";
    const TaskReport r = CheckTransfer(fx.dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(recorded(), 0);
    // The first failure ends the task: one message, not one per booking.
    const auto texts = shown();
    ASSERT_EQ(texts.size(), 1u);
    // rfind with position 0 is a starts-with check: the message begins with the procedure name and
    // CRLF.
    EXPECT_EQ(texts[0].rfind("Tf_emailHandler.SP_GET_BOOKING_TRANSFERS\r\n", 0), 0u) << texts[0];
    EXPECT_EQ(texts[0].find("Falsches-Passw0rt"), std::string::npos);

    fx.dm.smtpPwd = Server().password();
    EXPECT_EQ(CheckTransfer(fx.dm).counts.at("transfers"), 2);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(recorded(), 2);
}

// A mail that did not go out for want of a setting is a failed send, not a transfer: the
// booking stays open, the reason is shown, logged and reported, and the booking is mailed once
// the setting is put right.
TEST_F(TransferTest, ABookingNotMailedForWantOfASettingStaysOpen) {
    struct Case {
        std::string name;
        std::function<void(Tdm_data&)> unset;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no SMTP server in the INI", [](Tdm_data& dm) { dm.smtpServer.clear(); },
         "Kein SMTP-Server eingestellt: die E-Mail wurde nicht gesendet."},
        {"form mail switched off (menu item)", [](Tdm_data& dm) { dm.importResForm = false; },
         "Der E-Mail-Versand des Reservierungsformulars ist ausgeschaltet: die E-Mail wurde "
         "nicht gesendet."},
    };
    for (const auto& c : cases) {
        // journal_transfer is emptied on each pass so both bookings are offered again.
        fx.exec("DELETE FROM journal_transfer");
        before = Server().received().size();
        const std::size_t shownBefore = shown().size();
        c.unset(fx.dm);
        const TaskReport r = CheckTransfer(fx.dm);
        EXPECT_EQ(r.state, TaskReport::State::Failed) << c.name;
        // The report's outcome is exactly the not-sent reason, which also ends the shown message
        // and appears in errorlog.txt.
        EXPECT_EQ(r.outcome, c.text) << c.name;
        EXPECT_EQ(r.counts.at("transfers"), 0) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name;
        EXPECT_EQ(recorded(), 0) << c.name;
        const auto texts = shown();
        ASSERT_EQ(texts.size(), shownBefore + 1) << c.name;
        EXPECT_EQ(texts.back(), "Tf_emailHandler.SP_GET_BOOKING_TRANSFERS\r\n" + c.text) << c.name;
        EXPECT_NE(test::readFile(fx.dm.dataFolder() / "errorlog.txt").find(c.text),
                  std::string::npos)
            << c.name;

        // Restores the account that c.unset removed, so the same pass can show the booking going
        // out once the setting is back.
        test::UseForAgentMail(Server(), fx.dm);
        EXPECT_EQ(CheckTransfer(fx.dm).counts.at("transfers"), 2) << c.name;
        EXPECT_EQ(sent().size(), 2u) << c.name;
        EXPECT_EQ(recorded(), 2) << c.name;
    }
}

TEST_F(TransferTest, ABookingWhoseRecordIsRefusedIsNotMailed) {
    // The trigger refuses only the record for booking 2001. That booking is not mailed, 2002 is
    // still mailed and recorded, and the task reports Failed with one transfer.
    fx.exec("CREATE EXCEPTION ex_no_transfer 'Transfer gesperrt'");
    fx.exec(
        "CREATE TRIGGER journal_transfer_refuse FOR journal_transfer BEFORE INSERT AS "
        "BEGIN IF (NEW.id_journal = 2001) THEN EXCEPTION ex_no_transfer; END");
    const TaskReport r = CheckTransfer(fx.dm);
    EXPECT_EQ(r.state, TaskReport::State::Failed);
    EXPECT_EQ(r.counts.at("transfers"), 1);

    const auto mails = sent();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(ParseMail(mails[0].data).textBody).at("barcode"), "TR-2002");
    EXPECT_EQ(recorded(), 1);
    EXPECT_EQ(recorded("id_journal = 2002"), 1);
    const auto texts = shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Tf_emailHandler.INS_JOURNAL_TRANSFER\r\n", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("Transfer gesperrt"), std::string::npos) << texts[0];
}

TEST_F(TransferTest, ABookingWithoutCourseTypeIsMailedAndRefusedByTheReceiver) {
    // The only offered booking is left without a course type, so its form carries an empty
    // kurstyp.
    fx.exec("DELETE FROM booking_transfer");
    fx.exec(
        "INSERT INTO booking_transfer (id_journal, recipient, id_teilnehmer, datum, barcode) "
        "VALUES (3001, 'buchung@skischule-talblick.example', 4, '2027-02-01', 'TR-3001')");
    CheckTransfer(fx.dm);
    const auto mails = sent();
    ASSERT_EQ(mails.size(), 1u);
    const auto form = nlohmann::json::parse(ParseMail(mails[0].data).textBody);
    EXPECT_EQ(form.at("kurstyp"), "");

    // The import runs on a separate connection in its own transaction, as the receiving school
    // would.
    db::Connection receiver(fx.db.params());
    db::Transaction tx(receiver);
    try {
        ImportTransferJson(fx.dm, tx, form);
        FAIL() << "imported";
    } catch (const std::runtime_error& e) {
        // The refusal names the barcode and the surname from participant 4's data.
        EXPECT_STREQ(e.what(), "Es wurden ungültige Werte übergeben (TR-3001 / Steiner)!");
    }
}

// ---- the receiving side ----

// A transfer as the partner school's agent mails it.
nlohmann::json Form() {
    // Matches the receiver's data: sourceSS names the conditions inserted in ReceivedTransfer, and
    // the course type, meeting point, sales partner and instructor are looked up by name on
    // import.
    return nlohmann::json::parse(R"({
        "isTransfer": true, "sourceSS": "Skischule Nord",
        "vorname": "Lena", "nachname": "Muster", "gebdat": "03.02.1990",
        "adresse": "Hauptstraße 1", "plz": "6020", "ort": "Innsbruck",
        "email": "lena@x.test", "telefon": "+43 512 1", "tel_mobil": "+43 660 2",
        "kurstyp": "Privatstunde", "datum": "11.01.2027", "dauer": "2",
        "bemerkung": "Anfängerin", "unterkunft": "Hotel Post", "zusatz": "Helm",
        "kond": {"name": "Talblick-Kondition", "uid": "{X}"},
        "vermittler": "Tourismusverband Sonnberg", "barcode": "TR-9",
        "profilkey": "$1$", "profilstr": "[ de ]", "treffpunkt": "Skischulbüro Dorfplatz",
        "uvon1": "10:00", "ubis1": "12:00", "uvon2": "", "ubis2": "",
        "personen": "1", "verlaengerung": "0",
        "instructor": {"vname": "Anna", "nname": "Lechner"}, "staatencode": "AT",
        "preis_o_rabatt": 180.5, "preis": 162, "bemerkung_intern": "intern"})");
}

class ReceivedTransfer : public ::testing::Test {
protected:
    // Members are initialised in declaration order, fx and then receiver and tx, which is why
    // receiver can use fx.db.params() and tx can use receiver.
    ReceivedTransfer() : receiver(fx.db.params()), tx(receiver) {
        // The receiving school knows the sender as a condition, one retired copy of it, and a
        // sales partner that retired.
        fx.exec("INSERT INTO kondition (kon_id, name, aktiv) VALUES (10, 'Skischule Nord', 0)");
        // Two conditions share the sender's name; only id 11 is active.
        fx.exec("INSERT INTO kondition (kon_id, name, aktiv) VALUES (11, 'Skischule Nord', 1)");
        fx.exec("UPDATE vermittler SET aktiv = 0 WHERE id = 2");
    }
    // Imports and commits; the new reservation rows, in the order written.
    std::vector<std::int64_t> import(const nlohmann::json& form) {
        ImportTransferJson(fx.dm, tx, form);
        tx.commit();
        db::Query q(*fx.check);
        q.setSql("SELECT res_id FROM reservierung WHERE barcode = :barcode ORDER BY res_id");
        q.set("barcode", form.value("barcode", ""));
        std::vector<std::int64_t> ids;
        for (q.open(); !q.eof(); q.next()) {
            ids.push_back(q.field(0u).asInt64());
        }
        // Ends the read transaction so a later count or cell lookup sees fresh data.
        q.transaction().commit();
        return ids;
    }
    std::string cell(std::int64_t resId, const std::string& column) {
        return Cell(*fx.check, "reservierung", "res_id", resId, column);
    }
    test::AgentFixture fx{kNow};
    db::Connection receiver;
    db::Transaction tx;
};

// The sender's own ids are not taken over; names are mapped to this database's ids.
TEST_F(ReceivedTransfer, BecomesAnOpenReservationWithTheReceiversOwnIds) {
    const auto ids = import(Form());
    ASSERT_EQ(ids.size(), 1u);
    const std::int64_t id = ids[0];
    EXPECT_EQ(cell(id, "vname"), "Lena");
    EXPECT_EQ(cell(id, "nname"), "Muster");
    EXPECT_EQ(cell(id, "gebdat"), "1990-02-03");
    EXPECT_EQ(cell(id, "ort"), "Innsbruck");
    EXPECT_EQ(cell(id, "tel_mobil"), "+43 660 2");
    EXPECT_EQ(cell(id, "kurstyp"), "2");
    EXPECT_EQ(cell(id, "datum"), "2027-01-11");
    EXPECT_EQ(cell(id, "dauer"), "2");
    EXPECT_EQ(cell(id, "personen"), "1");
    // Of the two conditions named like the sender, the active one is used.
    EXPECT_EQ(cell(id, "kondition"), "11");  // the active condition named like the sender
    EXPECT_EQ(cell(id, "treffpunkt"), "2");
    EXPECT_EQ(cell(id, "vermittler"), "1");
    EXPECT_EQ(cell(id, "skilehrer"), "2");
    // The sender's profilkey and profilstr are not kept.
    EXPECT_EQ(cell(id, "profilkey"), "");
    EXPECT_EQ(cell(id, "profilstr"), "");
    EXPECT_EQ(cell(id, "uebernommen"), "0");
    EXPECT_EQ(cell(id, "staatencode"), "AT");
    // The sender's name is stored in brackets as the comment.
    EXPECT_EQ(cell(id, "kommentar"), "[Skischule Nord]");
    // Prices are stored with four decimals, so a JSON 162 reads back as "162.0000".
    EXPECT_EQ(cell(id, "preis_o_rabatt"), "180.5000");
    EXPECT_EQ(cell(id, "preis"), "162.0000");
}

// changes is applied with JSON merge-patch, so a null value removes that member from the form.
struct ReceivedCase {
    std::string name;
    nlohmann::json changes;  // merged into the form
    std::string column;
    std::vector<std::string> expected;  // the column of each new row
};

class ReceivedTransferCases : public ReceivedTransfer,
                              public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(ReceivedTransferCases, Rows) {
    nlohmann::json form = Form();
    // merge_patch deletes keys whose patch value is null, which is how DefaultsWhenAbsent drops
    // members.
    form.merge_patch(GetParam().changes);
    std::vector<std::string> got;
    for (const std::int64_t id : import(form)) {
        got.push_back(cell(id, GetParam().column));
    }
    EXPECT_EQ(got, GetParam().expected);
}

// A kurstyp2 or kurstyp1 member adds a second row with its own course type and the same prices;
// dauer defaults to 1 when absent; an empty gebdat is stored as NULL and a missing price as zero.
INSTANTIATE_TEST_SUITE_P(
    Transfer, ReceivedTransferCases,
    ::testing::Values(
        ReceivedCase{"CommentKeepsTheSender",
                     {{"kommentar", "Frühkurs"}},
                     "kommentar",
                     {"Frühkurs [Skischule Nord]"}},
        ReceivedCase{"UnknownInstructorLeavesItOut",
                     {{"instructor", {{"vname", "Sepp"}, {"nname", "Unbekannt"}}}},
                     "skilehrer",
                     {"<null>"}},
        ReceivedCase{"RetiredSalesPartnerLeftOut",
                     {{"vermittler", "Alpenhotel Sonnberg"}},
                     "vermittler",
                     {"<null>"}},
        ReceivedCase{"SenderWithoutConditionLeftOut",
                     {{"sourceSS", "Skischule Süd"}},
                     "kondition",
                     {"<null>"}},
        ReceivedCase{"SecondCourseTypeGivesASecondRow",
                     {{"kurstyp2", "Snowboard course"}},
                     "kurstyp",
                     {"2", "3"}},
        ReceivedCase{"SecondRowHasTheSamePrices",
                     {{"kurstyp1", "Gruppenskikurs"}},
                     "preis",
                     {"162.0000", "162.0000"}},
        ReceivedCase{"NumbersAsJsonNumbers", {{"personen", 3}, {"dauer", 5}}, "personen", {"3"}},
        ReceivedCase{"DefaultsWhenAbsent",
                     {{"personen", nullptr}, {"dauer", nullptr}, {"verlaengerung", nullptr}},
                     "dauer",
                     {"1"}},
        ReceivedCase{"NoBirthdayIsNull", {{"gebdat", ""}}, "gebdat", {"<null>"}},
        ReceivedCase{"PricesAbsentAreZero", {{"preis", nullptr}}, "preis", {"0.0000"}}),
    test::CaseName());

struct RefusedCase {
    std::string name;
    nlohmann::json form;
    std::string error;
};

class RefusedTransfer : public ReceivedTransfer,
                        public ::testing::WithParamInterface<RefusedCase> {};

// Each case expects a runtime_error carrying the school's text, and no reservation row with the
// form's barcode.
TEST_P(RefusedTransfer, RaisesTheSchoolsTextAndWritesNothing) {
    try {
        ImportTransferJson(fx.dm, tx, GetParam().form);
        FAIL() << "imported";
    } catch (const std::runtime_error& e) {
        // Only the start of the text is compared, since the insert errors go on with the
        // database's own message.
        EXPECT_EQ(std::string(e.what()).substr(0, GetParam().error.size()), GetParam().error)
            << e.what();
    }
    // Rolled back because the failed import left the transaction open; the count then runs on fx's
    // own connection.
    tx.rollback();
    EXPECT_EQ(fx.count("reservierung", "barcode = 'TR-9'"), 0);
}

// Both helpers take the form by value and return a changed copy, so Form() itself is never
// modified.
nlohmann::json Without(nlohmann::json form, const char* member) {
    form.erase(member);
    return form;
}
nlohmann::json With(nlohmann::json form, const nlohmann::json& changes) {
    form.merge_patch(changes);
    return form;
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, RefusedTransfer,
    ::testing::Values(
        RefusedCase{"NotAnObject", nlohmann::json::array({1, 2}), "Invalid Json-String"},
        RefusedCase{"WithoutCourseType", Without(Form(), "kurstyp"),
                    "Es wurden ungültige Werte übergeben (TR-9 / Muster)!"},
        RefusedCase{"WithoutDate", With(Form(), {{"datum", ""}}),
                    "Es wurden ungültige Werte übergeben (TR-9 / Muster)!"},
        RefusedCase{"UnknownCourseType", With(Form(), {{"kurstyp", "Yoga"}}),
                    "Fehler beim Einfügen der Reservierung  (TR-9 / Muster, Kurstyp: Yoga; "},
        RefusedCase{"NotADate", With(Form(), {{"datum", "morgen"}}),
                    "Fehler beim Einfügen der Reservierung  (TR-9 / Muster, Kurstyp: "
                    "Privatstunde; "}),
    test::CaseName());

// With logImport on, the statement is logged with its parameter names such as :kurstyp, but not
// with values such as the surname.
TEST_F(ReceivedTransfer, TheStatementIsLoggedWithoutTheValues) {
    fx.dm.logImport = true;
    import(Form());
    const std::string log = test::readFile(fx.dm.dataFolder() / "log_status.txt");
    EXPECT_NE(log.find("[SQL Transfer Query]"), std::string::npos) << log;
    EXPECT_NE(log.find(":kurstyp"), std::string::npos);
    EXPECT_EQ(log.find("Muster"), std::string::npos);
}

}  // namespace
}  // namespace ov::mail
