// The form text of a mailed reservation form turned into the form object, without the
// database: label lines with their rules, JSON forms and texts that are neither.

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/locale.h"
#include "mail/form_text.h"
#include "mail/mailbox_import.h"

namespace ov::mail {
namespace {

// The fixed "now" of 10.01.2024 makes "Beginn: morgen" and an impossible Beginn date both come out
// as 11.01.2024.
const FixedClock kClock{LocalDateTime{{2024, 1, 10}, {9, 0, 0, 0}}};
const FormatSettings kGerman{};

// Every test parses with the same format settings and clock.
nlohmann::json Form(const std::string& text) {
    return FormTextToJson(text, kGerman, kClock);
}

// The value starts one character after the first colon, so "Vorname:Anna" loses its "A". The
// result is then trimmed, and apostrophes are removed afterwards. Later colons stay in the value.
TEST(ExtractLabelValue, TakesTheTextAfterTheFirstColonAndItsOneCharacter) {
    struct Case {
        std::string line, value;
    };
    for (const Case& c : {
             Case{"Vorname: Anna", "Anna"}, Case{"Vorname:Anna", "nna"}, Case{"Vorname:", ""},
             Case{"Vorname: ", ""}, Case{"keine Marke", ""}, Case{"Ort:   Wien  ", "Wien"},
             Case{"Bemerkung: 10:30 Uhr", "10:30 Uhr"}, Case{"Nachname: O'Brien", "OBrien"},
             // Trimmed first, then the apostrophes go: a blank before one stays.
             Case{"Nachname: Huber '", "Huber "},
             Case{"Ort:\xC3\xA4Wien", "Wien"},  // the skipped character is a whole 'ä'
         }) {
        EXPECT_EQ(ExtractLabelValue(c.line), c.value) << c.line;
    }
}

// Label rules: "Kurstyp1" fills kurstyp1, never kurstyp. A Beginn that does not parse falls back
// to tomorrow, while "-" or an empty Beginn sets nothing. An invalid Gebdat is kept as an empty
// string. Telefon is cut to 50 characters and Bemerkung to 1000, with its colons and apostrophes
// dropped. A later line overwrites an earlier one, and a lone \r also ends a line.
TEST(FormTextToJson, LabelLinesFillTheirMembersWithTheirRules) {
    struct Case {
        std::string text;
        std::string member;
        std::optional<std::string> value;  // nullopt: not set
    };
    const std::string longPhone(60, '1');
    const std::string longRemark(1100, 'x');
    for (const Case& c : {
             Case{"Vorname: Anna", "vorname", "Anna"},
             Case{"  Kurstyp: 12", "kurstyp", "12"},
             Case{"Kurstyp1: Privatstunde", "kurstyp1", "Privatstunde"},
             Case{"Kurstyp1: Privatstunde", "kurstyp", std::nullopt},
             Case{"Beginn: 15.01.2024", "datum", "15.01.2024"},
             Case{"Beginn: morgen", "datum", "11.01.2024"},
             Case{"Beginn: 32.13.2024", "datum", "11.01.2024"},
             Case{"Beginn: -", "datum", std::nullopt},
             Case{"Beginn:", "datum", std::nullopt},
             Case{"Gebdat: 03.02.1990", "gebdat", "03.02.1990"},
             Case{"Gebdat: 31.02.1990", "gebdat", ""},
             Case{"Gebdat: 1990-02-03", "gebdat", ""},
             Case{"Gebdat: -", "gebdat", std::nullopt},
             Case{"Telefon: " + longPhone, "telefon", std::string(50, '1')},
             Case{"Bemerkung: Anna's Kurs: bitte 10:30", "bemerkung", "Annas Kurs bitte 1030"},
             Case{"Bemerkung: " + longRemark, "bemerkung", std::string(1000, 'x')},
             Case{"Zusatzpersonen: 2", "personen", "2"},
             Case{"SL_ID: 7", "sl_id", "7"},
             Case{"Staatencode: AT", "staatencode", "AT"},
             Case{"Profil-Key: $12$", "profilkey", "$12$"},
             Case{"Vorname: Anna\r\nVorname: Berta", "vorname", "Berta"},
             Case{"Vorname: Anna\rNachname: Huber", "nachname", "Huber"},
         }) {
        const nlohmann::json form = Form(c.text);
        // Every input in the table must still give an object, even when no member is set.
        ASSERT_TRUE(form.is_object()) << c.text;
        if (c.value) {
            EXPECT_EQ(FormMemberText(form, c.member.c_str()), *c.value) << c.text;
        } else {
            EXPECT_FALSE(form.contains(c.member)) << c.text;
        }
    }
}

// A JSON object is taken member by member, and FormMemberText gives numbers as text and an empty
// string for a missing member. Arrays, JSON strings, cut-off JSON and 100 nested braces all fall
// back to label reading and yield an object without kurstyp.
TEST(FormTextToJson, AJsonObjectIsTheFormAndAnythingElseIsReadAsLabels) {
    const nlohmann::json json =
        Form(R"({"vorname": "Anna", "kurstyp": "07", "datum": "01/15/2024", "personen": 2})");
    EXPECT_EQ(FormMemberText(json, "kurstyp"), "07");
    EXPECT_EQ(FormMemberText(json, "personen"), "2");
    EXPECT_EQ(FormMemberText(json, "fehlt"), "");

    for (const std::string& text :
         {std::string("[1, 2]"), std::string("\"Vorname: Anna\""), std::string("{\"a\": "),
          std::string(100, '{') + std::string(100, '}')}) {
        const nlohmann::json form = Form(text);
        EXPECT_TRUE(form.is_object()) << text;
        EXPECT_FALSE(form.contains("kurstyp")) << text;
    }
    // A first line that is JSON does not hide the label lines after it.
    EXPECT_EQ(FormMemberText(Form("[1]\nVorname: Anna"), "vorname"), "Anna");
}

TEST(FormTextToJson, TextThatIsNotUtf8IsRefused) {
    // The byte 0xFC on its own is not valid UTF-8, so the whole text is refused with
    // FormTextError.
    EXPECT_THROW(Form("Vorname: M\xFCller"), FormTextError);
}

// The script mark wins even when the form subject is empty. Otherwise the subject must contain the
// form subject with the same case, and must not carry "[COPY]". An empty form subject skips every
// subject that lacks the mark.
TEST(ClassifySubject, ScriptMarkFirstThenTheFormSubjectWithoutCopy) {
    struct Case {
        std::string subject, formSubject;
        SubjectKind kind;
    };
    for (const Case& c : {
             Case{"Reservierung", "Reservierung", SubjectKind::FormMail},
             Case{"Neue Reservierung von Anna", "Reservierung", SubjectKind::FormMail},
             Case{"Reservierung [COPY]", "Reservierung", SubjectKind::Skipped},
             Case{"reservierung", "Reservierung", SubjectKind::Skipped},
             Case{"Reservierung", "", SubjectKind::Skipped},
             Case{"mail_exp_ov_ski Reservierung", "Reservierung", SubjectKind::ScriptMail},
             Case{"mail_exp_ov_ski", "", SubjectKind::ScriptMail},
         }) {
        EXPECT_EQ(ClassifySubject(c.subject, c.formSubject), c.kind) << c.subject;
    }
}

}  // namespace
}  // namespace ov::mail
