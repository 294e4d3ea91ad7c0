/*
 * Sends participants their personal portal links by e-mail and SMS, and records each attempt in
 * per-channel status tables and in a shared plarvo_log. TPlarvoToken keeps one read-only,
 * read-committed transaction for its lookups (portal domain, languages, participant rows), while
 * each status write commits in a transaction of its own. Texts come from TPlarvoSettings by kind
 * and by the participant's language codes; KindOf picks the kind (welcome, invoice, offer) from
 * the link suffix. CheckPlarvo is the unattended pass: SMS rows first, then e-mail rows, sent one
 * by one or grouped per address through SendByAddress, then a log of rows that failed too often;
 * EndReads closes the shared read transaction after each phase. Every failure handler calls
 * PassStop first, so a stop request ends the run instead of being recorded as a failed message.
 */
#include "messages/plarvo_token.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/sql_parse.h"
#include "core/db/transaction.h"
#include "core/ini_secrets.h"
#include "core/net/http_client.h"
#include "core/settings.h"
#include "core/stop.h"
#include "core/string_functions.h"
#include "core/text_functions.h"
#include "messages/communication.h"

namespace ov::messages {

namespace {

// Placeholder in e-mail templates for the participant's link; it is replaced after the field
// placeholders have been filled.
constexpr const char* kTokenUrl = "{$__TOKEN_URL$}";
// Placeholder in SMS templates; an SMS text without it gets the link on a line of its own.
constexpr const char* kLink = "{$LINK$}";
// Text of the error thrown for a missing address; SendEmail compares the error text with it to
// return 3 instead of 0.
constexpr const char* kInvalidEmail = "invalid email";
// Length limit for log_err and log_msg values, applied through Cut.
constexpr std::size_t kLogColumn = 512;
// A status row with at least this many failed SEND entries is written once to the plarvo log by
// LogRepeatedFailures.
constexpr int kReportAfterFailures = 5;
// CheckPlarvo skips the whole task on a database version equal to or below this.
constexpr int kMinimumDbVersion = 201889;
// Prefix of the errors that are shown, logged and added to the task report, and the source given
// in the plarvo log lines.
constexpr const char* kSource = "Tf_emailHandler.CheckPlarvo";

// One message channel: its status table, that table's key column, the comm_type its entries carry
// in plarvo_log (0 e-mail, 1 SMS), and the name used in log lines and in the FILELOG update's
// table name.
struct Channel {
    const char* table;
    const char* idColumn;
    int commType;
    const char* name;
};

// Any type other than email selects the SMS channel; both descriptions are function-local statics,
// so the returned references stay valid for the whole program.
const Channel& ChannelOf(TPlarvoTokenCommType type) {
    static const Channel email{"TEILNEHMER_GUUID_EMAIL", "TGE_ID", 0, "EMAIL"};
    static const Channel sms{"TEILNEHMER_GUUID_SMS", "TGS_ID", 1, "SMS"};
    return type == TPlarvoTokenCommType::email ? email : sms;
}

// Replaces every occurrence, left to right; the search resumes after the inserted text, so a
// replacement that itself contains `what` is not replaced again. Example: "a{$LINK$}b{$LINK$}"
// with "X" gives "aXbX".
std::string ReplaceExact(std::string text, std::string_view what, std::string_view by) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.replace(pos, what.size(), by);
        pos += by.size();
    }
    return text;
}

// A text for a log column: gateways and mail servers may answer in Latin-1, and the column
// takes whole UTF-8 characters only. Counted as the school's application counts them.
std::string Cut(const std::string& text) {
    return std::string(Utf16Left(ValidUtf8(text), kLogColumn));
}

// Called first in a handler of a message's failure. Work cut off by a stop request (a transfer
// given up, a statement the engine cancelled) is no failure of the message: nothing is
// recorded for it, and the run ends with the stop.
void PassStop(const Tdm_data& dm, const std::exception& e) {
    // Precondition: call only inside a catch handler, because the bare throw rethrows the
    // exception being handled, Cancelled included.
    if (dynamic_cast<const Cancelled*>(&e) != nullptr) {
        throw;
    }
    // For any other exception, a stop that was already requested still leaves here, so the caller
    // records nothing; otherwise the function returns and the caller goes on with e.
    ThrowIfStopped(dm.stopToken(), "the portal-link messages");
}

// The codes of a language list: separated by "," or blanks.
std::vector<std::string> Codes(const std::string& languages) {
    std::vector<std::string> codes;
    std::string code;
    // The appended "," flushes the last code, and runs of separators yield no empty codes.
    // Example: "de, en" gives {"DE","EN"}, and " ,fr" gives {"FR"}.
    for (const char c : languages + ",") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!code.empty()) {
                codes.push_back(db::upperAscii(code));
            }
            code.clear();
        } else {
            code += c;
        }
    }
    return codes;
}

// Expects upper-case codes, as Codes returns them; CS and CZ both choose the Czech slot, and an
// unknown code gives nullopt, which the callers skip.
std::optional<PlarvoLanguage> EmailLanguage(const std::string& code) {
    if (code == "DE")
        return PlarvoLanguage::DE;
    if (code == "EN")
        return PlarvoLanguage::EN;
    if (code == "FR")
        return PlarvoLanguage::FR;
    if (code == "IT")
        return PlarvoLanguage::IT;
    if (code == "CS" || code == "CZ")
        return PlarvoLanguage::CZ;
    if (code == "NL")
        return PlarvoLanguage::NL;
    return std::nullopt;
}

// SMS texts take Austria and Switzerland for German as well.
std::optional<PlarvoLanguage> SmsLanguage(const std::string& code) {
    if (code == "AT" || code == "CH")
        return PlarvoLanguage::DE;
    return EmailLanguage(code);
}

std::size_t Index(PlarvoLanguage l) {
    return static_cast<std::size_t>(l);
}

// A NULL column gives no timestamp, which InTimeRange treats as "no earlier message".
OptionalDateTime DateTimeOf(const db::Field& f) {
    if (f.isNull()) {
        return std::nullopt;
    }
    return f.asTimestamp();
}

// The last successful message of the participant in the channel, as a subquery on the
// participant's id column `tnColumn`.
std::string LastSendSql(const Channel& ch, const std::string& tnColumn) {
    // Takes the newest cre_time of error-free SEND entries over all of the participant's status
    // rows in the channel, whatever journal entry they belong to; NULL when none exists.
    return std::string("(SELECT MAX(l.cre_time) FROM plarvo_log l JOIN ") + ch.table +
           " s2 ON s2." + ch.idColumn + " = l.comm_id WHERE s2.tn_id = " + tnColumn +
           " AND l.comm_type = " + std::to_string(ch.commType) +
           " AND l.log_action = 'SEND' AND l.log_err IS NULL)";
}

// The failed attempts of the status row `rowColumn`.
std::string FailuresSql(const Channel& ch, const std::string& rowColumn) {
    // Counts the SEND entries of one status row whose log_err holds more than blanks; a NULL or
    // blank error does not count as a failure.
    return std::string("(SELECT COUNT(*) FROM plarvo_log l WHERE l.comm_type = ") +
           std::to_string(ch.commType) + " AND l.comm_id = " + rowColumn +
           " AND l.log_action = 'SEND' AND TRIM(COALESCE(l.log_err, '')) <> '')";
}

}  // namespace

// "invoice" is tested first, so a suffix containing both words is an invoice; an empty suffix
// gives a welcome message.
PlarvoKind KindOf(std::string_view nextParam) {
    if (nextParam.find("invoice") != std::string_view::npos)
        return PlarvoKind::Invoice;
    if (nextParam.find("offer") != std::string_view::npos)
        return PlarvoKind::Offer;
    return PlarvoKind::Welcome;
}

// Joins the texts of several languages with a dashed line; an empty first text gives the second
// alone. Example: "Hallo" and "Hello" give "Hallo\r\n---\r\nHello".
std::string AppendText(const std::string& first, const std::string& second) {
    return first.empty() ? second : first + "\r\n---\r\n" + second;
}

// "Willkommen" and "Welcome" give "Willkommen / Welcome"; when either is empty, the other comes
// back unchanged.
std::string AppendSubject(const std::string& first, const std::string& second) {
    if (!first.empty() && !second.empty()) {
        return first + " / " + second;
    }
    return first.empty() ? second : first;
}

// The settings are read once here, so a setting changed during a pass takes effect with the next
// TPlarvoToken; reads_ is the read-only transaction every lookup query of this class runs in.
TPlarvoToken::TPlarvoToken(Tdm_data& dm, db::Connection& connection)
    : dm_(dm),
      connection_(connection),
      settings_(connection),
      reads_(connection,
             db::TxOptions{.isolation = db::Isolation::ReadCommitted, .readOnly = true}) {}

// Commits only an active transaction, so calling it twice, or before any read, has no further
// effect.
void TPlarvoToken::EndReads() {
    if (reads_.active()) {
        reads_.commit();
    }
}

// Domains are cached per company for the token's lifetime, empty results too, so a company without
// a portal row is queried only once.
const std::string& TPlarvoToken::portalOf(int company) {
    if (const auto it = portals_.find(company); it != portals_.end()) {
        return it->second;
    }
    db::Query q(reads_);
    q.setSql("SELECT domain FROM customer_portal WHERE id_company = :company");
    q.set("company", company);
    q.open();
    std::string domain = q.eof() ? std::string() : q.field(0u).valueOr("");
    q.close();
    return portals_.emplace(company, std::move(domain)).first->second;
}

// Falls back to company 1's portal when the journal entry has no row or no course-type company, or
// when that company has no domain; an empty result means neither has one.
std::string TPlarvoToken::GetDomain(int journalId) {
    db::Query q(reads_);
    q.setSql(
        "SELECT kt.id_company FROM journal j JOIN kurstyp kt ON kt.kt_id = j.kurstyp "
        "WHERE j.j_id = :j");
    q.set("j", journalId);
    q.open();
    const std::optional<int> company = q.eof() ? std::nullopt : q.field(0u).get<int>();
    q.close();
    const std::string domain = company ? portalOf(*company) : std::string();
    return domain.empty() ? portalOf(1) : domain;
}

// Built on first use, so a pass that sends no e-mail never reads the mail settings.
const mail::TOVMailSettings& TPlarvoToken::mailSettings() {
    if (!mailSettings_) {
        mailSettings_.emplace(connection_);
    }
    return *mailSettings_;
}

// Built on first use, like mailSettings, with the pass phrase taken from the default ini.
const TOVCommunicationSettings& TPlarvoToken::smsSettings() {
    if (!smsSettings_) {
        smsSettings_.emplace(connection_, SettingsPassPhrase(*dm_.defaultIni));
    }
    return *smsSettings_;
}

// SUCCESS 1 (sent) and 2 (ignored) both count as done; 0 (failed), NULL (placed) and no row at all
// do not. With journalId 0 or below, any of the participant's rows is checked, and FIRST 1 without
// ORDER BY leaves unspecified which row decides when there are several.
bool TPlarvoToken::sent(TPlarvoTokenCommType type, int tnId, int journalId) {
    const Channel& ch = ChannelOf(type);
    db::Query q(reads_);
    q.setSql(std::string("SELECT FIRST 1 success FROM ") + ch.table + " WHERE tn_id = :tn" +
             (journalId > 0 ? " AND id_journal = :j" : ""));
    q.set("tn", tnId);
    if (journalId > 0) {
        q.set("j", journalId);
    }
    q.open();
    const int success = q.eof() ? 0 : q.field(0u).valueOr(0);
    q.close();
    return success == 1 || success == 2;
}

bool TPlarvoToken::EmailSent(int tnId, int journalId) {
    return sent(TPlarvoTokenCommType::email, tnId, journalId);
}
bool TPlarvoToken::SmsSent(int tnId, int journalId) {
    return sent(TPlarvoTokenCommType::sms, tnId, journalId);
}

// Writes one status row: with a journal entry it updates or inserts the row matching (TN_ID,
// ID_JOURNAL); without one it always inserts a new row. Parameters for absent values are left
// unset.
void TPlarvoToken::writeStatus(TPlarvoTokenCommType type, int tnId, int journalId,
                               std::optional<int> success, const char* action,
                               const std::string& logErr, const std::string& logMsg) {
    const std::string table = ChannelOf(type).table;
    const std::string values =
        "\n(TN_ID, ID_JOURNAL, SUCCESS, LOG_ACTION, LOG_ERR, LOG_MSG) VALUES\n"
        "(:pTN_ID, :pID_JOURNAL, :pSUCCESS, :pLOG_ACTION, :pLOG_ERR, :pLOG_MSG)";
    // Each write gets its own transaction and commits at once, apart from reads_.
    db::Transaction tx(connection_);
    try {
        db::Query q(tx);
        q.setSql(journalId != 0
                     ? "UPDATE OR INSERT INTO " + table + values + "\nMATCHING (TN_ID, ID_JOURNAL)"
                     : "INSERT INTO " + table + values);
        q.set("pTN_ID", tnId);
        if (journalId > 0) {
            q.set("pID_JOURNAL", journalId);
        }
        if (success) {
            q.set("pSUCCESS", *success);
        }
        q.set("pLOG_ACTION", action);
        if (!logErr.empty()) {
            q.set("pLOG_ERR", Cut(logErr));
        }
        if (!logMsg.empty()) {
            q.set("pLOG_MSG", Cut(logMsg));
        }
        q.execute();
        tx.commit();
    } catch (const std::exception& e) {
        // A failed write is rolled back, logged and shown for five seconds but not rethrown, so
        // the caller goes on as if it had been stored.
        tx.rollback();
        // The task goes on with the next participant; an unattended agent never waits for a
        // person to close a box.
        dm_.LogException(e);
        dm_.TimeMessage(e.what(), DlgType::Error, Buttons::Ok, 5000, mrOk);
    }
}

// SUCCESS 2 marks the row as done without a message; sent() then treats it like a sent one.
void TPlarvoToken::IgnoreEmail(int tnId, int journalId) {
    writeStatus(TPlarvoTokenCommType::email, tnId, journalId, 2, "IGNORE", {}, {});
}
void TPlarvoToken::IgnoreSMS(int tnId, int journalId) {
    writeStatus(TPlarvoTokenCommType::sms, tnId, journalId, 2, "IGNORE", {}, {});
}
// SUCCESS stays unset and the action is PLACED, so COALESCE(success, 0) = 0 in SelectDueSql picks
// the row up on a later pass.
void TPlarvoToken::PlaceEmailForSend(int tnId, int journalId) {
    writeStatus(TPlarvoTokenCommType::email, tnId, journalId, std::nullopt, "PLACED", {}, {});
}
void TPlarvoToken::PlaceSmsForSend(int tnId, int journalId) {
    writeStatus(TPlarvoTokenCommType::sms, tnId, journalId, std::nullopt, "PLACED", {}, {});
}
void TPlarvoToken::SetSuccessEmail(bool ok, int tnId, int journalId, const std::string& logErr,
                                   const std::string& logMsg) {
    // The counter grows before the write, so the task report counts attempts even when writeStatus
    // fails to store them.
    ++(ok ? emails_.sent : emails_.failed);
    writeStatus(TPlarvoTokenCommType::email, tnId, journalId, ok ? 1 : 0, "SEND", logErr, logMsg);
}
void TPlarvoToken::SetSuccessSMS(bool ok, int tnId, int journalId, const std::string& logErr,
                                 const std::string& logMsg) {
    ++(ok ? sms_.sent : sms_.failed);
    writeStatus(TPlarvoTokenCommType::sms, tnId, journalId, ok ? 1 : 0, "SEND", logErr, logMsg);
}

void TPlarvoToken::SetLogMsg(int journalId, int tnId, TPlarvoTokenCommType type,
                             const std::string& msg) {
    // Updates only the row of exactly this participant and journal entry; errors are rolled back
    // and rethrown, unlike in writeStatus.
    db::Query q(connection_);
    try {
        q.setSql(std::string("UPDATE ") + ChannelOf(type).table +
                 " SET log_msg = :msg WHERE tn_id = :tn AND id_journal = :j");
        q.set("msg", Cut(msg)).set("tn", tnId).set("j", journalId);
        q.execute();
        q.transaction().commit();
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
}

bool TPlarvoToken::InTimeRange(const OptionalDateTime& from,
                               const OptionalDateTime& lastCommunication) const {
    // A message is due when the date test passes and, with a positive communicationTimeout, the
    // last successful message in the channel lies more than that many days back as DaysBetween
    // counts them. No course start, or plarvoDaysBefore 0, makes any date due; no earlier message,
    // or a timeout of 0 or less, passes the timeout test.
    const db::Date today = dm_.clock().today();
    const int daysBefore = settings_.plarvoDaysBefore();
    const bool dateDue = !from || daysBefore == 0 || DaysBetween(from->date, today) >= 0 ||
                         DaysBetween(today, from->date) <= daysBefore;
    if (!dateDue) {
        return false;
    }
    const int timeout = settings_.communicationTimeout();
    if (timeout <= 0 || !lastCommunication) {
        return true;
    }
    return DaysBetween(lastCommunication->date, today) > timeout;
}

OptionalDateTime TPlarvoToken::GetLastCommunicationTimestamp(int tnId, TPlarvoTokenCommType type) {
    db::Query q(reads_);
    // Evaluates LastSendSql alone against the one-row system table, so a participant who was never
    // messaged gives a NULL field and nullopt.
    q.setSql("SELECT " + LastSendSql(ChannelOf(type), ":tn") + " FROM RDB$DATABASE");
    q.set("tn", tnId);
    q.open();
    OptionalDateTime last = q.eof() ? std::nullopt : DateTimeOf(q.field(0u));
    q.close();
    return last;
}

// Languages come from the participant's profile, joined by commas: "de" and "en" give "DE,EN".
// Without any, the country code stands in: "at" gives "AT", which SmsLanguage reads as German and
// EmailLanguage ignores. An unknown participant gives an empty string.
std::string TPlarvoToken::GetParticipantLanguages(int tnId) {
    db::Query q(reads_);
    q.setSql("SELECT profilkey, staatencode FROM teilnehmer WHERE tn_id = :tn");
    q.set("tn", tnId);
    q.open();
    if (q.eof()) {
        return {};
    }
    const std::string profile = q.field("profilkey").valueOr("");
    const std::string country = q.field("staatencode").valueOr("");
    q.close();
    std::string languages;
    q.setSql("SELECT lng_code FROM sel_profil_language(:key)");
    q.set("key", profile);
    for (q.open(); !q.eof(); q.next()) {
        const std::string code = q.field(0u).valueOr("");
        if (!code.empty()) {
            languages += (languages.empty() ? "" : ",") + code;
        }
    }
    q.close();
    return db::upperAscii(languages.empty() ? country : languages);
}

std::pair<std::string, std::string> TPlarvoToken::GetEmailTexts(const std::string& languages,
                                                                PlarvoKind kind) const {
    // Welcome mails use plarvoSubject and plarvoText, with the configured German and English texts
    // as fallback; invoice and offer mails use their own tables, with the built-in defaults.
    const PlarvoTexts* subjects = &settings_.plarvoSubject();
    const PlarvoTexts* texts = &settings_.plarvoText();
    std::string defaultDE = settings_.plarvoText()[Index(PlarvoLanguage::DE)];
    std::string defaultEN = settings_.plarvoText()[Index(PlarvoLanguage::EN)];
    if (kind == PlarvoKind::Invoice) {
        subjects = &settings_.LinkEmailInvoiceSubject();
        texts = &settings_.LinkEmailInvoice();
        defaultDE = settings_.cInvoiceDefaultDE;
        defaultEN = settings_.cInvoiceDefaultEN;
    } else if (kind == PlarvoKind::Offer) {
        subjects = &settings_.LinkEmailOfferSubject();
        texts = &settings_.LinkEmailOffer();
        defaultDE = settings_.cOfferDefaultDE;
        defaultEN = settings_.cOfferDefaultEN;
    }
    std::string subject, text;
    // Example: "FR,XX" gives the French subject and text, while "XX" or "" leaves both empty for
    // the fallbacks below.
    for (const auto& code : Codes(languages)) {
        if (const auto language = EmailLanguage(code)) {
            subject = AppendSubject(subject, (*subjects)[Index(*language)]);
            text = AppendText(text, (*texts)[Index(*language)]);
        }
    }
    // Subject and text fall back independently: a language with a configured text but an empty
    // subject still gets "DE subject / EN subject" from AppendSubject.
    if (subject.empty()) {
        subject = AppendSubject((*subjects)[Index(PlarvoLanguage::DE)],
                                (*subjects)[Index(PlarvoLanguage::EN)]);
    }
    if (text.empty()) {
        text = AppendText(defaultDE, defaultEN);
    }
    return {subject, text};
}

std::string TPlarvoToken::GetSmsText(const std::string& languages, PlarvoKind kind) const {
    // Welcome messages use the invitation texts.
    const PlarvoTexts& texts = kind == PlarvoKind::Invoice ? settings_.LinkSmsInvoice()
                               : kind == PlarvoKind::Offer ? settings_.LinkSmsOffer()
                                                           : settings_.plarvoInvitation();
    std::string text;
    bool found = false;
    for (const auto& code : Codes(languages)) {
        if (const auto language = SmsLanguage(code)) {
            text = AppendText(text, texts[Index(*language)]);
            found = true;
        }
    }
    // The English text is used only when no code is recognised; a recognised language with an
    // empty text leaves the result empty, and sendSmsToParticipant then sends the school name and
    // the link.
    if (!found) {
        text = kind == PlarvoKind::Invoice ? settings_.cInvoiceDefaultSmsEN
               : kind == PlarvoKind::Offer ? settings_.cOfferDefaultSmsEN
                                           : texts[Index(PlarvoLanguage::EN)];
    }
    return text;
}

// Any failure gives back the long link, so the short-link service never holds a message back;
// without a configured service no request is made.
std::string TPlarvoToken::ShortenLink(const std::string& longLink) {
    std::string service = settings_.ShortLinkService();
    while (service.ends_with('/')) {
        service.pop_back();
    }
    if (service.empty()) {
        return longLink;
    }
    try {
        const auto client = dm_.NewHttpClient();
        net::HttpRequest request;
        request.url = service + "/api-create.php?url=" + HTTPEncode(longLink);
        const net::HttpResponse response = client->send(request);
        const std::string shortLink(Trim(response.body));
        // Only a 200 answer whose trimmed body is one non-empty token, with no blanks or line
        // breaks, is taken as the short link; an error page or an empty body keeps the long link.
        if (response.statusCode != 200 || shortLink.empty() ||
            shortLink.find_first_of(" \r\n") != std::string::npos) {
            return longLink;
        }
        return shortLink;
    } catch (const std::exception& e) {
        // A stop request leaves through PassStop; other errors are logged only as debug messages.
        PassStop(dm_, e);
        dm_.LogDebugMsg("ShortenLink_Exception.Message", e.what());
        return longLink;
    }
}

// Sends one mail per vw_teilnehmer row of the participant; throws on an empty address and on
// whatever ThrowIfNotSent throws, and leaves the status writing to the caller.
void TPlarvoToken::sendEmailToParticipant(int tnId, const std::string& domain,
                                          const std::string& cc, const std::string& bcc,
                                          const std::string& nextParam) {
    db::Query q(reads_);
    q.setSql("SELECT * FROM vw_teilnehmer WHERE tn_id = :tn");
    q.set("tn", tnId);
    for (q.open(); !q.eof(); q.next()) {
        const std::string lang = q.field("lang").valueOr("");
        std::string salutation;
        // The salutation is built only when both the invoice and the offer salutation flags are
        // set; invoice and offer mails then keep it by their own flag, and a welcome mail keeps it
        // as built.
        if (settings_.MailLinkSalutationInvoice() && settings_.LinkEmailSalutationOffer() &&
            !lang.empty()) {
            salutation = lang + " " + q.field("ganzname").valueOr("") + ",\r\n";
        }
        // The link is the portal domain, a slash, the participant's guuid and the suffix; an empty
        // suffix gives the welcome link.
        std::string link = domain + "/" + q.field("guuid").valueOr("") + nextParam;
        const PlarvoKind kind = KindOf(nextParam);
        if (kind == PlarvoKind::Invoice) {
            if (settings_.MailLinkTinyurlInvoice())
                link = ShortenLink(link);
            if (!settings_.MailLinkSalutationInvoice())
                salutation.clear();
        } else if (kind == PlarvoKind::Offer) {
            if (settings_.LinkEmailTinyurlOffer())
                link = ShortenLink(link);
            if (!settings_.LinkEmailSalutationOffer())
                salutation.clear();
        }
        const std::string email(Trim(q.field("email").valueOr("")));
        // A lone "@" also counts as no address; the thrown text is kInvalidEmail, which SendEmail
        // turns into return value 3.
        if (email.empty() || email == "@") {
            throw std::runtime_error(kInvalidEmail);
        }
        const auto [subject, templ] = GetEmailTexts(GetParticipantLanguages(tnId), kind);
        // First the field placeholders are filled from the current row, then the link replaces
        // kTokenUrl, then the salutation goes in front.
        const std::string text =
            salutation + ReplaceExact(TOVStringFunctions::PerformTemplateReplace(
                                          templ, q, "{$", "$}", dm_.formatSettings, dm_.clock()),
                                      kTokenUrl, link);
        // A handler returning true takes the mail over: the normal sending and its mail log are
        // skipped, and the caller records success.
        if (OnSendEMail && OnSendEMail(email, cc, bcc, subject, text)) {
            continue;
        }
        mail::ThrowIfNotSent(mail::SendEMailAndLog(dm_, connection_, mailSettings(), email, cc, bcc,
                                                   subject, text, tnId));
    }
    q.close();
}

void TPlarvoToken::sendSmsToParticipant(int tnId, int journalId, const std::string& domain,
                                        const std::string& nextParam) {
    db::Query q(reads_);
    q.setSql("SELECT tel_mobil, UUID_TO_CHAR(guuid) AS guuid FROM teilnehmer WHERE tn_id = :tn");
    q.set("tn", tnId);
    q.open();
    if (q.eof()) {
        return;
    }
    const std::string mobile = q.field("tel_mobil").valueOr("");
    const std::string guid = q.field("guuid").valueOr("");
    q.close();

    TOVCommunication comm(dm_, connection_, smsSettings());
    const std::string number = mobile.empty() ? std::string() : comm.convertPhoneNumber(mobile);
    // The link is built, and shortened, before the number check below, on every call.
    const std::string link = ShortenLink(domain + "/" + guid + nextParam);
    // After conversion, a number of four characters or fewer, or no mobile number at all, is
    // recorded as a failure without an exception, so SendSms does not fall back to e-mail for it.
    if (number.size() <= 4) {
        SetSuccessSMS(false, tnId, journalId, "phone number too short");
        return;
    }
    std::string text = GetSmsText(GetParticipantLanguages(tnId), KindOf(nextParam));
    // No text gives the school name and the link; a text holding {$LINK$} gets the link in its
    // place; any other text gets the link on a new line.
    if (text.empty()) {
        text = settings_.SSName() + "\r\n" + link;
    } else if (db::upperAscii(text).find(kLink) != std::string::npos) {
        text = ReplaceExact(text, kLink, link);
    } else {
        text += "\r\n" + link;
    }
    std::string status;
    bool ok = false;
    try {
        ok = comm.sendSMS(number, text, 1, 0, status);
    } catch (const std::exception& e) {
        // The failure is recorded here before rethrowing, so the caller must not record it again;
        // a stop request leaves before anything is written.
        PassStop(dm_, e);
        SetSuccessSMS(false, tnId, journalId, e.what());
        throw;
    }
    // A false return from sendSMS is no exception: it is recorded with the gateway's status text.
    // The SMS log is written only for a sent message.
    SetSuccessSMS(ok, tnId, journalId, ok ? std::string() : status);
    if (ok) {
        WriteSmsLog(dm_, connection_, number, text, status, tnId);
    }
}

// Removes every status row of the participant in that channel, for all journal entries, and
// rethrows after a rollback.
void TPlarvoToken::deleteStatusRows(TPlarvoTokenCommType type, int tnId) {
    db::Query q(connection_);
    try {
        q.setSql(std::string("DELETE FROM ") + ChannelOf(type).table + " WHERE tn_id = :tn");
        q.set("tn", tnId);
        q.execute();
        q.transaction().commit();
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
}

// Returns 1 for no participant, 2 for no portal domain, and 0 with the domain filled in; these are
// also the return values of SendEmail and SendSms when nothing could be tried.
int TPlarvoToken::portalFor(int tnId, int journalId, std::string& domain) {
    if (tnId <= 0) {
        return 1;
    }
    domain = GetDomain(journalId);
    return domain.empty() ? 2 : 0;
}

// Returns 0 after a sent message and also after a failed one that was recorded, 3 after a missing
// address, and portalFor's code when nothing was tried.
int TPlarvoToken::SendEmail(int tnId, int journalId, const std::string& cc, const std::string& bcc,
                            const std::string& nextParam) {
    std::string domain;
    if (const int missing = portalFor(tnId, journalId, domain); missing != 0) {
        return missing;
    }
    try {
        sendEmailToParticipant(tnId, domain, cc, bcc, nextParam);
        SetSuccessEmail(true, tnId, journalId);
        return 0;
    } catch (const std::exception& e) {
        PassStop(dm_, e);
        const std::string error = e.what();
        SetSuccessEmail(false, tnId, journalId, error);
        // When enabled and no SMS was sent or ignored for the participant on any journal entry, a
        // welcome SMS (empty suffix) goes out and all of the participant's e-mail status rows are
        // deleted, the failure just written among them. An exception from that SMS leaves
        // SendEmail.
        if (settings_.plarvoSendSmsOnMailError() && !SmsSent(tnId, 0)) {
            sendSmsToParticipant(tnId, journalId, domain, "");
            deleteStatusRows(TPlarvoTokenCommType::email, tnId);
        }
        return error == kInvalidEmail ? 3 : 0;
    }
}

// cc and bcc serve only the e-mail fallback.
int TPlarvoToken::SendSms(int tnId, int journalId, const std::string& cc, const std::string& bcc,
                          const std::string& nextParam) {
    std::string domain;
    if (const int missing = portalFor(tnId, journalId, domain); missing != 0) {
        return missing;
    }
    try {
        sendSmsToParticipant(tnId, journalId, domain, nextParam);
    } catch (const std::exception& e) {
        PassStop(dm_, e);
        // Without the fallback, or when an e-mail was already sent or ignored, the error, already
        // recorded by sendSmsToParticipant, goes to the caller. Otherwise an e-mail with the same
        // suffix is sent and marked sent, and all SMS status rows of the participant are deleted;
        // an error from that e-mail is neither recorded nor caught here.
        if (!settings_.plarvoSendMailOnSmsError() || EmailSent(tnId, 0)) {
            throw;
        }
        sendEmailToParticipant(tnId, domain, cc, bcc, nextParam);
        SetSuccessEmail(true, tnId, journalId);
        deleteStatusRows(TPlarvoTokenCommType::sms, tnId);
    }
    return 0;
}

// Gives "First Last: domain/guuid" with prependName, "domain/guuid" without, and an empty string
// for an unknown participant; no suffix is added, so these are welcome links.
std::string TPlarvoToken::GetLinkForParticipant(int tnId, int journalId, bool prependName) {
    const std::string domain = GetDomain(journalId);
    db::Query q(reads_);
    q.setSql("SELECT guuid, vname, nname FROM vw_teilnehmer WHERE tn_id = :tn");
    q.set("tn", tnId);
    q.open();
    std::string link;
    if (!q.eof()) {
        link = domain + "/" + q.field("guuid").valueOr("");
        if (prependName) {
            link = q.field("vname").valueOr("") + " " + q.field("nname").valueOr("") + ": " + link;
        }
    }
    q.close();
    return link;
}

void TPlarvoToken::SendSingleEmailMultipleParticipants(const std::string& data,
                                                       const std::string& cc,
                                                       const std::string& bcc) {
    // data is a JSON array of objects with tn_email, tn_id and journal_id, where missing values
    // read as "" or 0; parse errors reach the caller, and a non-array or an empty array sends
    // nothing.
    const nlohmann::json entries = nlohmann::json::parse(data);
    if (!entries.is_array() || entries.empty()) {
        return;
    }
    // Address and languages of the whole mail come from the first entry; when it lacks an id or an
    // address, subject and text stay empty.
    const std::string email = entries[0].value("tn_email", std::string());
    const int firstTn = entries[0].value("tn_id", 0);
    std::string subject, text;
    if (firstTn > 0 && !email.empty()) {
        std::tie(subject, text) =
            GetEmailTexts(GetParticipantLanguages(firstTn), PlarvoKind::Welcome);
    }
    // Names go in front of the links only when the mail carries more than one; two entries give
    // two lines, each starting with a first and last name.
    const bool withNames = entries.size() > 1;
    std::string links;
    for (const auto& entry : entries) {
        links += GetLinkForParticipant(entry.value("tn_id", 0), entry.value("journal_id", 0),
                                       withNames) +
                 "\r\n";
    }
    // All links, each ending in CRLF, replace the placeholder as one block.
    text = ReplaceExact(text, kTokenUrl, links);
    try {
        mail::ThrowIfNotSent(mail::SendEMailAndLog(dm_, connection_, mailSettings(), email, cc, bcc,
                                                   subject, text, firstTn));
    } catch (const std::exception& e) {
        // One mail covers every entry, so its outcome is recorded for each: all failed with the
        // same error, or all sent.
        PassStop(dm_, e);
        for (const auto& entry : entries) {
            SetSuccessEmail(false, entry.value("tn_id", 0), entry.value("journal_id", 0), e.what());
        }
        return;
    }
    for (const auto& entry : entries) {
        SetSuccessEmail(true, entry.value("tn_id", 0), entry.value("journal_id", 0));
    }
}

namespace {

// The rows of `q` (participant, journal entry, course start, last message, address), its
// parameters set; the transaction ends with the reading.
std::vector<PlarvoDueRow> ReadDueRows(db::Query& q) {
    // Columns by position: 0 participant, 1 journal entry, 2 course start (date only, default
    // time), 3 last successful message, 4 address.
    std::vector<PlarvoDueRow> rows;
    try {
        for (q.open(); !q.eof(); q.next()) {
            PlarvoDueRow row;
            row.tnId = q.field(0u).valueOr(0);
            row.journalId = q.field(1u).valueOr(0);
            if (!q.field(2u).isNull()) {
                row.from = LocalDateTime{q.field(2u).asDate(), {}};
            }
            row.last = DateTimeOf(q.field(3u));
            row.email = q.field(4u).valueOr("");
            rows.push_back(std::move(row));
        }
        q.close();
        // The query's transaction commits once every row is read; any error rolls it back and is
        // rethrown.
        q.transaction().commit();
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
    return rows;
}

}  // namespace

// Expects rows ordered by address and then participant. Due participants sharing an address are
// sent as one mail when the address changes and after the last row; repeated rows of a participant
// count once, with the first deciding. Example: a@x/tn1, a@x/tn1, a@x/tn2, b@y/tn3, all due, give
// one mail to a@x with the links of tn1 and tn2, and one to b@y.
void TPlarvoToken::SendByAddress(const std::vector<PlarvoDueRow>& rows, const std::string& cc,
                                 const std::string& bcc,
                                 const std::function<void(const PlarvoDueRow&)>& notDue,
                                 const std::function<void(const std::exception&)>& rowError) {
    nlohmann::json collected = nlohmann::json::array();
    const auto sendCollected = [&] {
        if (!collected.empty()) {
            // The group is emptied before sending, so it is gone even when the send throws.
            const std::string data = collected.dump();
            collected = nlohmann::json::array();
            SendSingleEmailMultipleParticipants(data, cc, bcc);
        }
    };
    int previous = 0;
    std::string previousEmail;
    for (const auto& row : rows) {
        if (row.tnId == previous) {
            continue;
        }
        try {
            if (!collected.empty() && row.email != previousEmail) {
                sendCollected();
            }
            // Rows that are not due go to notDue when one is given; otherwise they are passed
            // over.
            if (InTimeRange(row.from, row.last)) {
                collected.push_back(
                    {{"tn_email", row.email}, {"tn_id", row.tnId}, {"journal_id", row.journalId}});
            } else if (notDue) {
                notDue(row);
            }
        } catch (const std::exception& e) {
            // An error drops the group collected so far, so those participants get no mail and no
            // status write in this pass; without rowError it is rethrown.
            PassStop(dm_, e);
            collected = nlohmann::json::array();
            if (!rowError) {
                throw;
            }
            rowError(e);
        }
        // Updated after an error as well, so further rows of the same participant are still
        // skipped.
        previous = row.tnId;
        previousEmail = row.email;
    }
    try {
        sendCollected();
    } catch (const std::exception& e) {
        PassStop(dm_, e);
        if (!rowError) {
            throw;
        }
        rowError(e);
    }
}

// Sends the welcome links for every booking of a process: journal entries not cancelled, of a
// course type not excluded, and without a sent e-mail status for that entry, ordered by address,
// participant and start as SendByAddress needs. Entries not yet due are placed for a later pass,
// and errors reach the caller.
void TPlarvoToken::SendSingleEmailMultipleParticipants(int processId, const std::string& cc,
                                                       const std::string& bcc) {
    const Channel& ch = ChannelOf(TPlarvoTokenCommType::email);
    db::Query q(connection_);
    q.setSql("SELECT j.teilnehmer, j.j_id, j.von, " + LastSendSql(ch, "j.teilnehmer") +
             ", TRIM(t.email) FROM journal j JOIN kurstyp kt ON kt.kt_id = j.kurstyp"
             " LEFT JOIN teilnehmer t ON t.tn_id = j.teilnehmer"
             " WHERE j.vorgang = :process AND j.storno = 0 AND j.storno_dat IS NULL"
             " AND COALESCE(kt.ignore_plarvo_token, 0) <> 1"
             " AND NOT EXISTS (SELECT 1 FROM teilnehmer_guuid_email s"
             " WHERE s.tn_id = j.teilnehmer AND s.id_journal = j.j_id AND s.success = 1)"
             " ORDER BY 5, 1, 3");
    q.set("process", processId);
    const auto rows = ReadDueRows(q);
    SendByAddress(
        rows, cc, bcc,
        [this](const PlarvoDueRow& row) { PlaceEmailForSend(row.tnId, row.journalId); }, nullptr);
}

void TPlarvoToken::HandleOnlineBooking(int resId, const std::string& cc, const std::string& bcc) {
    struct Booking {
        int tnId, journalId;
        OptionalDateTime date;
        bool unpaid;
    };
    std::vector<Booking> bookings;
    db::Query q(connection_);
    try {
        q.setSql(
            "SELECT COALESCE(j.teilnehmer, r.id_teilnehmer), r.id_journal, r.datum,"
            " IIF(COALESCE(j.bezahlt, 0) = 0 AND j.journal_typ = 1, 1, 0)"
            " FROM reservierung r JOIN journal j ON j.j_id = r.id_journal"
            " JOIN kurstyp kt ON kt.kt_id = r.kurstyp"
            " WHERE r.res_id = :res AND r.id_journal > 0 AND r.uebernommen = 1"
            " AND COALESCE(kt.ignore_plarvo_token, 0) <> 1");
        q.set("res", resId);
        // Reads only taken-over reservations with a journal entry; a journal without a participant
        // falls back to the reservation's one.
        for (q.open(); !q.eof(); q.next()) {
            bookings.push_back({q.field(0u).valueOr(0), q.field(1u).valueOr(0),
                                LocalDateTime{q.field(2u).asDate(), {}},
                                q.field(3u).valueOr(0) == 1});
        }
        q.close();
        // The reading transaction commits before any message goes out.
        q.transaction().commit();
    } catch (...) {
        q.transaction().rollback();
        throw;
    }
    for (const auto& b : bookings) {
        // An entry counts as unpaid when journal_typ is 1 and bezahlt is 0 or NULL; unpaid entries
        // get nothing unless plarvoIncludeReservations is set.
        if (b.unpaid && !settings_.plarvoIncludeReservations()) {
            continue;
        }
        if (settings_.plarvoSendMails()) {
            // The return codes of SendEmail and SendSms are not checked here; exceptions reach the
            // caller and end the loop.
            if (InTimeRange(b.date,
                            GetLastCommunicationTimestamp(b.tnId, TPlarvoTokenCommType::email))) {
                SendEmail(b.tnId, b.journalId, cc, bcc, "");
            } else {
                PlaceEmailForSend(b.tnId, b.journalId);
            }
        }
        if (settings_.plarvoSendSMS()) {
            if (InTimeRange(b.date,
                            GetLastCommunicationTimestamp(b.tnId, TPlarvoTokenCommType::sms))) {
                SendSms(b.tnId, b.journalId, cc, bcc, "");
            } else {
                PlaceSmsForSend(b.tnId, b.journalId);
            }
        }
    }
}

// The rows come from the journal entries that start today or later (journal.von, then the
// status rows of each entry): those are a season's bookings, where the unsent rows are years of
// them. The test of SUCCESS is written so that no index on it draws the engine the other way.
std::string SelectDueSql(TPlarvoTokenCommType type) {
    // Due rows of a channel are status rows not yet successful, with fewer than `retries` failed
    // attempts, on live journal entries starting today or later. E-mail rows carry the trimmed
    // address and are ordered by it, then participant, then start, as SendByAddress needs; SMS
    // rows carry an empty address and are ordered by start only.
    const Channel& ch = ChannelOf(type);
    const bool email = type == TPlarvoTokenCommType::email;
    std::string sql =
        "SELECT s.tn_id, s.id_journal, j.von, " + LastSendSql(ch, "s.tn_id") + " AS last_send";
    sql += email ? ", TRIM(t.email) AS email" : ", '' AS email";
    sql += std::string(" FROM ") + ch.table + " s JOIN journal j ON j.j_id = s.id_journal" +
           " JOIN kurstyp kt ON kt.kt_id = j.kurstyp" +
           (email ? " LEFT JOIN teilnehmer t ON t.tn_id = j.teilnehmer" : "") +
           " WHERE COALESCE(s.success, 0) = 0 AND " +
           FailuresSql(ch, std::string("s.") + ch.idColumn) +
           " < :retries AND j.storno = 0 AND j.storno_dat IS NULL"
           " AND COALESCE(j.invalid_rec, 0) = 0 AND j.von >= :today"
           " AND COALESCE(kt.ignore_plarvo_token, 0) <> 1";
    sql += email ? " ORDER BY 5, s.tn_id, j.von" : " ORDER BY j.von";
    return sql;
}

// retries is compared with FailuresSql: with 5, a row with 4 failed attempts is tried again and
// one with 5 is not.
std::vector<PlarvoDueRow> SelectDue(db::Connection& connection, TPlarvoTokenCommType type,
                                    int retries, const db::Date& today) {
    const std::string sql = SelectDueSql(type);
    db::Query q(connection);
    q.setSql(sql);
    q.set("retries", retries).set("today", today);
    return ReadDueRows(q);
}

namespace {

// Logged, shown for five seconds and added to the report, whose non-empty failure list later marks
// the task as failed.
void ShowRowError(Tdm_data& dm, TaskReport& report, const char* what, const std::exception& e) {
    const std::string text = std::string(kSource) + " " + what + "\r\n" + e.what();
    dm.LogException(text);
    dm.TimeMessage(text, DlgType::Error, Buttons::Ok, 5000, mrOk);
    report.failures.push_back(text);
}

}  // namespace

// Selects status rows whose last write was a failed SEND, with at least :limit failures and no
// FILELOG entry in plarvo_log, giving id, participant, journal entry, failure count and last
// error.
std::string RepeatedFailuresSql(TPlarvoTokenCommType type) {
    const Channel& ch = ChannelOf(type);
    const std::string idColumn = std::string("s.") + ch.idColumn;
    // Only a row whose last write was a failed attempt can have reached the limit unreported:
    // the report marks the rows it reports, and every other write (sent, ignored, placed
    // again) ends the row's failing. Starting from those rows keeps the report's cost with the
    // failing rows instead of the years of history.
    return "SELECT " + idColumn + ", s.tn_id, s.id_journal, " + FailuresSql(ch, idColumn) +
           " AS failures, s.log_err FROM " + ch.table +
           " s WHERE s.log_action = 'SEND' AND s.success = 0 AND " + FailuresSql(ch, idColumn) +
           " >= :limit AND NOT EXISTS (SELECT 1 FROM plarvo_log f WHERE f.comm_type = " +
           std::to_string(ch.commType) + " AND f.comm_id = " + idColumn +
           " AND f.log_action = 'FILELOG') ORDER BY " + idColumn;
}

// Reads every failing row and commits first, then writes one INFO line per row and marks it
// FILELOG, each mark in its own transaction. A failing mark leaves with the exception; the row
// stays unmarked and a later run logs it again. Returns the number of rows read.
std::int64_t LogRepeatedFailures(Tdm_data& dm, db::Connection& connection,
                                 TPlarvoTokenCommType type) {
    const Channel& ch = ChannelOf(type);
    struct Failing {
        int id, tnId, journalId, failures;
        std::string error;
    };
    std::vector<Failing> rows;
    {
        db::Query q(connection);
        try {
            q.setSql(RepeatedFailuresSql(type));
            q.set("limit", kReportAfterFailures);
            for (q.open(); !q.eof(); q.next()) {
                rows.push_back({q.field(0u).valueOr(0), q.field(1u).valueOr(0),
                                q.field(2u).valueOr(0), q.field(3u).valueOr(0),
                                q.field(4u).valueOr("")});
            }
            q.close();
            q.transaction().commit();
        } catch (...) {
            q.transaction().rollback();
            throw;
        }
    }
    for (const auto& row : rows) {
        dm.global.LogPlarvo(
            "INFO", kSource,
            std::string("Type: ") + ch.name + ", Participant: " + std::to_string(row.tnId) +
                ", Journal: " + std::to_string(row.journalId) +
                ", Failures: " + std::to_string(row.failures) + ", Last error: " + row.error);
        db::Query q(connection);
        try {
            // The table is TEILNEHMER_GUUID_ plus the channel name, the same as ch.table; once
            // LOG_ACTION is FILELOG, the row no longer matches log_action = 'SEND'.
            q.setSql(std::string("UPDATE TEILNEHMER_GUUID_") + ch.name +
                     " SET LOG_ACTION = 'FILELOG' WHERE " + ch.idColumn + " = :pTG_ID");
            q.set("pTG_ID", row.id);
            q.execute();
            q.transaction().commit();
        } catch (...) {
            q.transaction().rollback();
            throw;
        }
    }
    return static_cast<std::int64_t>(rows.size());
}

// Runs one pass and returns its report: no connection gives a failed report and an old database a
// skipped one; otherwise the state is Ran, changed to Failed when any message raised an error.
TaskReport CheckPlarvo(Tdm_data& dm) {
    TaskReport report;
    std::unique_ptr<db::Connection> connection;
    try {
        connection = dm.CreateDefaultConnection();
    } catch (const Cancelled&) {
        // Cancelled is rethrown, so a stop ends the cycle rather than this task alone.
        throw;
    } catch (const std::exception& e) {
        // A database out of reach is this task's failure, not the cycle's end: the steps
        // after it may still work.
        dm.TimeMessage(std::string(kSource) + "\r\n" + e.what(), DlgType::Warning, Buttons::Ok,
                       5000, mrOk);
        report.fail(std::string("no database connection: ") + e.what());
        return report;
    }
    // A version of kMinimumDbVersion or below ends the task before anything is read or sent.
    if (dm.GetDBVersion() <= kMinimumDbVersion) {
        report.state = TaskReport::State::Skipped;
        report.outcome = "database version " + std::to_string(kMinimumDbVersion) + " or older";
        return report;
    }
    report.state = TaskReport::State::Ran;
    // Without a plarvoRetryCount setting, the limit is 5 failed attempts per status row.
    const int retries = VarToInt(
        dm.GetSettingFromSkischool("ONLINE_SHOP", "plarvoRetryCount", db::Value{std::string("5")}),
        5);
    TPlarvoToken token(dm, *connection);
    const db::Date today = dm.clock().today();

    // The rows come by course start, a participant's rows among the others'; only the first
    // one counts: the last message read with the rows predates what this pass sends.
    std::set<int> participants;
    for (const auto& row : SelectDue(*connection, TPlarvoTokenCommType::sms, retries, today)) {
        if (!participants.insert(row.tnId).second) {
            continue;
        }
        try {
            if (token.InTimeRange(row.from, row.last)) {
                token.SendSms(row.tnId, row.journalId, "", "", "");
            }
        } catch (const std::exception& e) {
            PassStop(dm, e);
            ShowRowError(dm, report, "SMS", e);
        }
    }
    // Ends the shared read transaction after the SMS phase, before the e-mail rows are selected.
    token.EndReads();

    const auto rows = SelectDue(*connection, TPlarvoTokenCommType::email, retries, today);
    const bool multipleLinks = VarToBool(dm.GetSettingFromSkischool(
        "ONLINE_SHOP", "plarvoSendMultipleLinks", db::Value{std::string("0")}));
    // With plarvoSendMultipleLinks, participants sharing an address get one mail listing all their
    // links; errors are reported per group and the pass goes on.
    if (multipleLinks) {
        token.SendByAddress(rows, "", "", nullptr,
                            [&](const std::exception& e) { ShowRowError(dm, report, "Email", e); });
    } else {
        // Works because e-mail rows are ordered by address and then participant, so a
        // participant's rows are adjacent and only the first is tried.
        int previous = 0;
        for (const auto& row : rows) {
            if (row.tnId == previous) {
                continue;
            }
            previous = row.tnId;
            try {
                if (token.InTimeRange(row.from, row.last)) {
                    token.SendEmail(row.tnId, row.journalId, "", "", "");
                }
            } catch (const std::exception& e) {
                PassStop(dm, e);
                ShowRowError(dm, report, "Email", e);
            }
        }
    }

    token.EndReads();

    // Both channels are checked after all sending, so failures written in this pass already count
    // toward the limit.
    const std::int64_t reported =
        LogRepeatedFailures(dm, *connection, TPlarvoTokenCommType::email) +
        LogRepeatedFailures(dm, *connection, TPlarvoTokenCommType::sms);
    // The counts come from SetSuccessEmail and SetSuccessSMS, so a fallback message counts in its
    // own channel, and a grouped mail counts once per participant.
    report.counts["sms"] = token.Sms().sent;
    report.counts["smsFailed"] = token.Sms().failed;
    report.counts["emails"] = token.Emails().sent;
    report.counts["emailsFailed"] = token.Emails().failed;
    report.counts["failuresReported"] = reported;
    // Each error passed to ShowRowError counts here; three failed rows give the outcome "3
    // messages failed".
    if (!report.failures.empty()) {
        report.state = TaskReport::State::Failed;
        report.outcome = std::to_string(report.failures.size()) + " messages failed";
    }
    return report;
}

}  // namespace ov::messages
