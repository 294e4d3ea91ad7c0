#pragma once

// The participants' personal links to the school's customer portal (portal address + "/" +
// the participant's GUID), sent by e-mail and SMS. What is to be sent lives in the status
// tables teilnehmer_guuid_email and teilnehmer_guuid_sms, one row per participant and journal
// entry; every attempt is written back to its row, and the school's triggers keep the history
// in plarvo_log, on which the retry limit and the once-only failure report rest.
//
//     TPlarvoToken token(dm, conn);
//     if (token.InTimeRange(courseStart, token.GetLastCommunicationTimestamp(tn, kEmail)))
//         token.SendEmail(tn, journal, "", "", "");

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/db/connection.h"
#include "core/db/transaction.h"
#include "core/task_report.h"
#include "mail/mail_settings.h"
#include "messages/communication.h"
#include "messages/plarvo_settings.h"

namespace ov {
class Tdm_data;
}

namespace ov::messages {

// The channels; the numbers are the communication types of plarvo_log.
enum class TPlarvoTokenCommType : int { email = 0, sms = 1 };

// The message kinds, chosen by the tail the caller appends to the link.
enum class PlarvoKind { Welcome, Invoice, Offer };
PlarvoKind KindOf(std::string_view nextParam);

// The first text, a "---" line and the second; the second alone when the first is empty.
std::string AppendText(const std::string& first, const std::string& second);
// "first / second" when both are there, else the one that is.
std::string AppendSubject(const std::string& first, const std::string& second);

// An optional date-time: nullopt stands for "none" (no course date, never sent).
using OptionalDateTime = std::optional<LocalDateTime>;

// A status row the check cycle's task may send: the participant, the journal entry, its course
// start, the participant's last successful message of the channel and, for e-mail, the
// participant's trimmed address.
struct PlarvoDueRow {
    int tnId = 0;
    int journalId = 0;
    OptionalDateTime from;
    OptionalDateTime last;
    std::string email;
};

class TPlarvoToken {
public:
    // Reads the settings on `connection` (their errors reach the caller). The connection is
    // not owned. The mail and SMS settings and the portal addresses are read when first
    // needed and kept for the token's life: a settings edit reaches the next token.
    TPlarvoToken(Tdm_data& dm, db::Connection& connection);

    // A caller that sends the participant mail itself; unset here.
    mail::TOVMailSendEMail OnSendEMail;
    const TPlarvoSettings& Settings() const { return settings_; }

    // The portal address for the course type's company of the journal entry, else company
    // 1's; empty when neither has one.
    std::string GetDomain(int journalId);

    // Ends the read-only transaction the token's reads share; the next read starts another.
    void EndReads();

    // Whether the participant's status row (of that entry when journalId > 0) is sent or
    // ignored; false without a row.
    bool EmailSent(int tnId, int journalId);
    bool SmsSent(int tnId, int journalId);

    void IgnoreEmail(int tnId, int journalId);
    void IgnoreSMS(int tnId, int journalId);
    void PlaceEmailForSend(int tnId, int journalId);
    void PlaceSmsForSend(int tnId, int journalId);
    void SetSuccessEmail(bool ok, int tnId, int journalId, const std::string& logErr = {},
                         const std::string& logMsg = {});
    void SetSuccessSMS(bool ok, int tnId, int journalId, const std::string& logErr = {},
                       const std::string& logMsg = {});
    // The attempts this token recorded per channel (SetSuccessEmail, SetSuccessSMS): sent or
    // failed. A mail to several participants counts once for each of them.
    struct Tally {
        std::int64_t sent = 0;
        std::int64_t failed = 0;
    };
    const Tally& Emails() const { return emails_; }
    const Tally& Sms() const { return sms_; }
    // Only LOG_MSG of the row; errors are rolled back and reach the caller.
    void SetLogMsg(int journalId, int tnId, TPlarvoTokenCommType type, const std::string& msg);

    // Is a message for a course starting `from` due today, the participant's last successful
    // message of the channel having gone out at `lastCommunication`.
    bool InTimeRange(const OptionalDateTime& from, const OptionalDateTime& lastCommunication) const;

    // 1: no participant, 2: no portal address (nothing recorded then), 3: the participant has
    // no usable address (the failure is recorded), 0 otherwise.
    int SendEmail(int tnId, int journalId, const std::string& cc, const std::string& bcc,
                  const std::string& nextParam);
    int SendSms(int tnId, int journalId, const std::string& cc, const std::string& bcc,
                const std::string& nextParam);

    OptionalDateTime GetLastCommunicationTimestamp(int tnId, TPlarvoTokenCommType type);

    // One mail for several participants sharing an address: a JSON array of {"tn_email",
    // "tn_id", "journal_id"}.
    void SendSingleEmailMultipleParticipants(const std::string& data, const std::string& cc,
                                             const std::string& bcc);

    // The same for the bookings of one booking process (journal vorgang) whose e-mail is not
    // sent yet: one mail per address with the due participants' links; a participant not due
    // yet is placed for sending.
    void SendSingleEmailMultipleParticipants(int processId, const std::string& cc,
                                             const std::string& bcc);

    // The messages of a reservation taken over from an online booking into the journal: each
    // channel that is switched on sends when due, else places the message for sending. Unpaid
    // reservations only when the school includes them.
    void HandleOnlineBooking(int resId, const std::string& cc, const std::string& bcc);

    std::string GetLinkForParticipant(int tnId, int journalId, bool prependName);

    // The participant's profile languages ("DE,FR"), else the country code, upper case.
    std::string GetParticipantLanguages(int tnId);
    // Subject and text of an e-mail for the language list.
    std::pair<std::string, std::string> GetEmailTexts(const std::string& languages,
                                                      PlarvoKind kind) const;
    std::string GetSmsText(const std::string& languages, PlarvoKind kind) const;
    // The short link from the school's shortening service; the long link when there is no
    // service or it fails.
    std::string ShortenLink(const std::string& longLink);

private:
    void writeStatus(TPlarvoTokenCommType type, int tnId, int journalId, std::optional<int> success,
                     const char* action, const std::string& logErr, const std::string& logMsg);
    bool sent(TPlarvoTokenCommType type, int tnId, int journalId);
    void sendEmailToParticipant(int tnId, const std::string& domain, const std::string& cc,
                                const std::string& bcc, const std::string& nextParam);
    void sendSmsToParticipant(int tnId, int journalId, const std::string& domain,
                              const std::string& nextParam);
    // 1 without a participant, 2 without a portal address, else 0 with `domain` set.
    int portalFor(int tnId, int journalId, std::string& domain);
    void deleteStatusRows(TPlarvoTokenCommType type, int tnId);
    const std::string& portalOf(int company);
    const mail::TOVMailSettings& mailSettings();
    const TOVCommunicationSettings& smsSettings();

public:
    // Walks `rows` (ordered by address), taking each participant's first row: one mail per
    // address with the links of the due participants; `notDue` gets the others. `rowError`
    // gets a row's error and the walk goes on; without it the error ends the walk.
    void SendByAddress(const std::vector<PlarvoDueRow>& rows, const std::string& cc,
                       const std::string& bcc,
                       const std::function<void(const PlarvoDueRow&)>& notDue,
                       const std::function<void(const std::exception&)>& rowError);

private:
    Tdm_data& dm_;
    db::Connection& connection_;
    TPlarvoSettings settings_;
    // The participants' data of every message is read in this one transaction: being
    // read-only, its end writes nothing, where a committed transaction per read cost the
    // engine a forced page write each. Writes keep their own transactions.
    db::Transaction reads_;
    std::optional<mail::TOVMailSettings> mailSettings_;
    std::optional<TOVCommunicationSettings> smsSettings_;
    std::map<int, std::string> portals_;  // by company
    Tally emails_;
    Tally sms_;
};

// The task's selection of one channel: rows not sent, with fewer than `retries` failed
// attempts, of journal entries that are valid, not cancelled and start `today` or later, of
// course types not excluded. SMS by course start; e-mail by address, participant, course start.
std::string SelectDueSql(TPlarvoTokenCommType type);  // parameters :retries, :today
std::vector<PlarvoDueRow> SelectDue(db::Connection& connection, TPlarvoTokenCommType type,
                                    int retries, const db::Date& today);

std::string RepeatedFailuresSql(TPlarvoTokenCommType type);  // parameter :limit
// Writes one Plarvo log line for each status row of the channel that failed five times and was
// not reported yet, and marks the row as reported; returns how many it reported.
std::int64_t LogRepeatedFailures(Tdm_data& dm, db::Connection& connection,
                                 TPlarvoTokenCommType type);

// The check cycle's task: sends the due SMS, then the due e-mails, then reports rows that
// keep failing once in the Plarvo log. Does nothing on databases of version 201889 or older.
// Counts the messages sent ("sms", "emails") and the failed attempts recorded ("smsFailed",
// "emailsFailed"). A stop request ends it with ov::Cancelled; the message it cut off is not
// recorded and is sent by a later run.
TaskReport CheckPlarvo(Tdm_data& dm);

}  // namespace ov::messages
