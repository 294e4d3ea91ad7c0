// Building messages and their ids, without a server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mail_settings.h"
#include "mail/mime_message.h"
#include "mail/parsed_mail.h"
#include "support/case_name.h"

namespace ov::mail {
namespace {

using test::CaseName;
using test::ParseMail;

// Checks the message-building functions without a server: the Message-ID formula, the splitting of
// BCC text, the reading of address lists and the full MIME text of an outgoing mail. Message-ID
// and BCC checks are parameterized tables whose rows are named through CaseName. The MIME tests
// build a sample mail, read the result back with ParseMail and compare headers, decoded bodies and
// attachments. kNow is the one clock that the Message-ID rows and the sample mail share.
const LocalDateTime kNow{{2024, 3, 15}, {10, 20, 30, 1230}};

// ---- Message-ID ----

struct MessageIdCase {
    std::string name;
    std::string subject;
    std::string server;
    LocalDateTime now;
    std::string expected;
};

std::vector<MessageIdCase> MessageIdCases() {
    // A two-byte character repeated 20000 times gives 40000 bytes, yet its row expects the same
    // second field, 472, as 20000 plain letters, so the subject length is counted in characters.
    std::string umlauts;
    for (int i = 0; i < 20000; ++i) {
        umlauts += "\xC3\xBC";  // ü: one character, two bytes
    }
    // The first field is day × month × year, so DayZero gives 30 × 12 × 1899 = 683640. The second
    // is the subject length wrapped at 19528: 20000 − 19528 = 472, and a character outside the
    // basic plane counts 2. The last is 45366 × 86400000 + 37230123, the milliseconds of
    // 10:20:30.123, which gives 3919659630123, and 0 at DayZero. A 343-character server wraps to
    // length 1, so its third field, 17203, matches that of "s".
    return {
        // 15 × 3 × 2024; 45366 days and 10:20:30.123 since 30 December 1899
        {"Plain", "Hallo", "mail.x", kNow, "<91080.5.3218.3919659630123@mail.x>"},
        {"LongSubjectWrapsAt19528", std::string(20000, 'a'), "smtp.x", kNow,
         "<91080.472.3218.3919659630123@smtp.x>"},
        {"CharactersNotBytes", umlauts, "smtp.x", kNow, "<91080.472.3218.3919659630123@smtp.x>"},
        {"OutsideTheBasicPlaneCountsTwice", "\xF0\x9F\x8E\xBF", "s", kNow,
         "<91080.2.17203.3919659630123@s>"},
        {"TenCharacterServer", "", "0123456789", kNow, "<91080.0.72030.3919659630123@0123456789>"},
        {"ServerLengthWrapsAt342", "", std::string(343, 'h'), kNow,
         "<91080.0.17203.3919659630123@" + std::string(343, 'h') + ">"},
        {"DayZero", "", "s", LocalDateTime{{1899, 12, 30}, {}}, "<683640.0.17203.0@s>"},
    };
}

class MessageId : public ::testing::TestWithParam<MessageIdCase> {};

TEST_P(MessageId, FollowsTheFormula) {
    const auto& c = GetParam();
    EXPECT_EQ(BuildMessageId(c.subject, c.server, c.now), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageId, ::testing::ValuesIn(MessageIdCases()), CaseName());

// ---- BCC text ----

struct BccCase {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
};

class BccSplit : public ::testing::TestWithParam<BccCase> {};

TEST_P(BccSplit, SplitsAtSemicolonsAndBlanks) {
    // Semicolons and runs of blanks both separate, and empty pieces are dropped. A quoted piece
    // keeps its blanks and angle brackets but loses its quotes, and a doubled quote inside quotes
    // becomes one quote.
    EXPECT_EQ(SplitBccAddresses(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BccSplit,
    ::testing::Values(BccCase{"Empty", "", {}}, BccCase{"One", "a@x.test", {"a@x.test"}},
                      BccCase{"Semicolons", "a@x.test;b@x.test", {"a@x.test", "b@x.test"}},
                      BccCase{"BlanksSeparateToo",
                              " a@x.test  b@x.test ;; c@x.test ",
                              {"a@x.test", "b@x.test", "c@x.test"}},
                      BccCase{"QuotedStaysWhole",
                              "\"Office Copy <o@x.test>\";a@x.test",
                              {"Office Copy <o@x.test>", "a@x.test"}},
                      BccCase{"DoubledQuote", "\"say \"\"hi\"\"\"", {"say \"hi\""}}),
    CaseName());

// ---- address lists ----

TEST(ParseAddresses, ReadsListsAsPeopleWriteThem) {
    // Only the address in angle brackets is kept, and commas and semicolons both separate entries.
    EXPECT_EQ(ParseAddresses("Anna Berger <anna@x.test>, b@x.test; c@x.test"),
              (std::vector<std::string>{"anna@x.test", "b@x.test", "c@x.test"}));
    // A group name ending in a colon and a closing semicolon add no entry.
    EXPECT_EQ(ParseAddresses("Team: d@x.test, e@x.test;"),
              (std::vector<std::string>{"d@x.test", "e@x.test"}));
    EXPECT_TRUE(ParseAddresses("").empty());
}

// ---- the message ----

OutgoingMail Sample() {
    // Non-ASCII text sits in the sender name, the To display name, the subject and the body. The
    // body mixes a CRLF, a bare LF and a last line without an ending, so the checks below cover
    // both header encoding and line endings.
    OutgoingMail m;
    m.fromAddress = "info@school.test";
    m.senderAddress = "info@school.test";
    m.senderName = "Skischule Größe";
    m.replyTo = "info@school.test";
    m.to = "Anna Bérger <anna@x.test>";
    m.cc = "cc@x.test";
    m.bcc = "hidden@x.test; office@x.test";
    m.subject = "Grüße aus den Bergen ⛷";
    m.body = "Zeile eins\r\nZeile zwei mit Umlauten: äöü ß\nletzte Zeile ohne Ende";
    m.date = kNow;
    m.messageId = "1.2.3.4@smtp.test";
    return m;
}

TEST(BuildMimeMessage, HeadersAndEncodingsOfATextMail) {
    const BuiltMessage built = BuildMimeMessage(Sample());
    const auto mail = ParseMail(built.data);

    EXPECT_EQ(mail.subject, "Grüße aus den Bergen ⛷");
    // The decoded subject must match, yet the raw header must be an encoded word.
    EXPECT_NE(mail.header("Subject").find("=?"), std::string::npos) << "encoded word expected";
    EXPECT_EQ(mail.header("From"), "info@school.test");
    EXPECT_NE(mail.header("Sender").find("<info@school.test>"), std::string::npos);
    EXPECT_EQ(mail.header("Reply-To"), "info@school.test");
    EXPECT_NE(mail.header("To").find("<anna@x.test>"), std::string::npos);
    EXPECT_EQ(mail.header("Cc"), "cc@x.test");
    // Bcc addresses must not show in the headers; they reach the server only through the recipient
    // list checked below.
    EXPECT_FALSE(mail.hasHeader("Bcc"));
    EXPECT_EQ(mail.header("Message-ID"), "<1.2.3.4@smtp.test>");
    // The raw text must carry this header on its own CRLF-ended line, with angle brackets added
    // around messageId.
    EXPECT_NE(built.data.find("\r\nMessage-ID: <1.2.3.4@smtp.test>\r\n"), std::string::npos);
    EXPECT_NE(mail.header("Date").find("15 Mar 2024 10:20:30"), std::string::npos)
        << mail.header("Date");

    EXPECT_EQ(mail.textEncoding, "quoted-printable");
    EXPECT_EQ(mail.textCharset, "UTF-8");
    // The bare LF comes back as CRLF, and the last line gains a CRLF ending.
    EXPECT_EQ(mail.textBody,
              "Zeile eins\r\nZeile zwei mit Umlauten: äöü ß\r\nletzte Zeile ohne Ende\r\n");
    EXPECT_TRUE(mail.attachments.empty());

    EXPECT_EQ(built.envelopeFrom, "info@school.test");
    // Recipients are bare addresses, in the order To, then Cc, then Bcc.
    EXPECT_EQ(built.recipients, (std::vector<std::string>{"anna@x.test", "cc@x.test",
                                                          "hidden@x.test", "office@x.test"}));
    // Scans the whole raw text, headers and body alike, and stops at the first byte that breaks
    // either rule.
    for (std::size_t i = 0; i < built.data.size(); ++i) {
        const auto c = static_cast<unsigned char>(built.data[i]);
        ASSERT_LT(c, 0x80) << "8-bit byte at " << i;
        if (c == '\n') {
            ASSERT_TRUE(i > 0 && built.data[i - 1] == '\r') << "bare LF at " << i;
        }
    }
}

TEST(BuildMimeMessage, Base64BodyAndAttachments) {
    OutgoingMail m = Sample();
    m.encoding = BodyEncoding::Base64;
    std::string binary;
    // The byte values 0 to 255 repeat across 1000 bytes, so every value, zero included, must
    // survive the base64 round trip.
    for (int i = 0; i < 1000; ++i) {
        binary += static_cast<char>(i % 256);
    }
    m.attachments = {{"Buchung März.pdf", "application/pdf", binary},
                     {"liste.csv", "text/csv", "a;b\r\nä;ö\r\n"}};
    const auto mail = ParseMail(BuildMimeMessage(m).data);
    EXPECT_EQ(mail.textEncoding, "base64");
    EXPECT_EQ(mail.textBody,
              "Zeile eins\r\nZeile zwei mit Umlauten: äöü ß\r\nletzte Zeile ohne Ende\r\n");
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(mail.attachments[0].fileName, "Buchung März.pdf");
    EXPECT_EQ(mail.attachments[0].contentType, "application/pdf");
    EXPECT_EQ(mail.attachments[0].encoding, "base64");
    EXPECT_EQ(mail.attachments[0].data, binary);
    EXPECT_EQ(mail.attachments[1].fileName, "liste.csv");
    EXPECT_EQ(mail.attachments[1].data, "a;b\r\nä;ö\r\n");
}

TEST(BuildMimeMessage, SameRecipientInSeveralListsIsSentOnce) {
    OutgoingMail m = Sample();
    m.to = "a@x.test";
    // Addresses are compared without regard to case and the first spelling is kept, so four
    // entries give two recipients.
    m.cc = "A@X.test";
    m.bcc = "a@x.test;b@x.test";
    EXPECT_EQ(BuildMimeMessage(m).recipients, (std::vector<std::string>{"a@x.test", "b@x.test"}));
}

}  // namespace
}  // namespace ov::mail
