#pragma once

// Participant mail with the school's own mail settings (app_settings), and the agent's
// notification mail with the SMTP account of the INI file.
//
//     SendEMailAndLog(dm, conn, "anna@example.org", "", "", "Ihr Link", text, participantId);

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "mail/mail_logger.h"
#include "mail/smtp_client.h"

namespace ov {
class Clock;
class Tdm_data;
}  // namespace ov

namespace ov::mail {

// What sending needs beyond the school's settings: the time of the mail, the private CAs of
// this installation and the program's stop request.
struct MailEnvironment {
    const Clock& clock;
    std::filesystem::path caFile;
    StopToken stopToken;

    static MailEnvironment Of(const Tdm_data& dm);
};

// What became of a mail that raised no error. Anything but Sent means nothing went out, so a
// caller must not count or record the mail as sent.
enum class MailOutcome {
    Sent,
    NoSmtpServer,  // no SMTP server is set
    FormMailOff,   // the agent's mail is switched off with the reservation-form import
};

// The German text for a mail that did not go out, as shown and logged; empty for Sent.
std::string NotSentText(MailOutcome outcome);
// For callers that treat a mail that did not go out like a failed one: throws
// MailTransportError (Kind::Config) with NotSentText unless the mail was sent.
void ThrowIfNotSent(MailOutcome outcome);

// The school's mail settings.
class TOVMailSettings {
public:
    // Reads section EMAIL (and ANSCHRIFT ssName); a missing row gives the default below.
    explicit TOVMailSettings(db::Connection& connection);

    bool Smtp = true;   // false: the workstation's mail program (MAPI), which this system has not
    bool Mapi = false;  // read, but the choice is made on Smtp alone
    std::string Sender;
    std::string SSName;
    bool SmtpAuth = false;
    std::string SmtpUsr;
    std::string SmtpPwd;
    std::string SmtpServer;
    int SmtpPort = 25;
    int SmtpTLS = 0;  // 0 none, 1 STARTTLS, 2 implicit TLS
    bool MapiSetEmailType = false;
    std::string BCC;
    // The recorder's settings, read with these so that a run sending many mails reads them once.
    MailLogSettings Log;

    // One text mail through SmtpServer; an empty server sends nothing, raises nothing and gives
    // NoSmtpServer. Transport failures throw MailTransportError.
    [[nodiscard]] MailOutcome SendSmtp(const MailEnvironment& env, const std::string& toAddresses,
                                       const std::string& ccAddresses,
                                       const std::string& bccAddresses, const std::string& subject,
                                       const std::string& body) const;
    // There is no MAPI here: always throws MailTransportError (Kind::Config) naming the
    // setting that chose it.
    [[noreturn]] void SendMapi(const std::string& toAddress, const std::string& subject,
                               const std::string& body,
                               const std::vector<std::string>& bccAddresses) const;
};

// A caller that sends participant mail itself: true when it has sent the mail.
using TOVMailSendEMail = std::function<bool(
    const std::string& toAddress, const std::string& ccAddresses, const std::string& bccAddresses,
    const std::string& subject, const std::string& body)>;

// The BCC text as a list: entries separated by ";" or blanks, a quoted entry ("...") whole
// and without its quotes; empty entries dropped.
std::vector<std::string> SplitBccAddresses(std::string_view text);

// Sends one participant mail with the school's settings (the settings' BCC address added
// unless the caller's BCC text already contains it) and, when `participantId` is not 0,
// records it in the correspondence tables under that participant. Transport errors reach the
// caller and nothing is recorded then; a failed record is not an error. Without an SMTP server
// nothing is sent or recorded, the error log says so and the result is NoSmtpServer.
[[nodiscard]] MailOutcome SendEMailAndLog(Tdm_data& dm, db::Connection& connection,
                                          const std::string& toAddress,
                                          const std::string& ccAddresses,
                                          const std::string& bccAddresses,
                                          const std::string& subject, const std::string& body,
                                          int participantId);
// The same with settings the caller has read already (a run sending many mails reads them once).
[[nodiscard]] MailOutcome SendEMailAndLog(
    Tdm_data& dm, db::Connection& connection, const TOVMailSettings& settings,
    const std::string& toAddress, const std::string& ccAddresses, const std::string& bccAddresses,
    const std::string& subject, const std::string& body, int participantId);

// The agent's notification mail (the check cycle's SendEmail): through the INI's SMTP account
// (smtpServer, smtpPort, smtpAccount, smtpPwd, smtpSSL), sent from that account as "OV Import".
// Nothing is sent while the reservation-form import (INI importResForm) is off (FormMailOff) or
// the INI names no SMTP server (NoSmtpServer). Errors reach the caller.
[[nodiscard]] MailOutcome SendEmail(const Tdm_data& dm, const std::string& subject,
                                    const std::string& body, const std::string& recipient);

}  // namespace ov::mail
