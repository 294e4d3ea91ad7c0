/*
 * Sends mail with two sets of settings. The school's EMAIL settings are read once into
 * TOVMailSettings and serve participant mail through SendEMailAndLog. That function merges the BCC
 * addresses, chooses SMTP or MAPI on the Smtp flag alone, and writes a log entry instead of a
 * record when nothing went out. It records a sent mail through TOVMailLogger only for a non-zero
 * participant. SendEmail takes its account from the INI fields held by Tdm_data, and NotSentText
 * and ThrowIfNotSent turn a MailOutcome into text or an exception.
 */
#include "mail/mail_settings.h"

#include "core/datamod.h"
#include "core/net/pop3_client.h"
#include "core/settings.h"
#include "mail/mail_logger.h"

namespace ov::mail {

namespace {

constexpr const char* kEmail = "EMAIL";

// Reads one setting with an empty Value as fallback and converts it to text. Other sections, such
// as ANSCHRIFT, come through this helper.
std::string Text(db::Connection& c, const char* section, const char* ident) {
    return VarToStr(ReadSetting(c, section, ident, db::Value{}));
}
// Always reads from section EMAIL and passes byDefault to the conversion together with the value
// read.
bool Flag(db::Connection& c, const char* ident, bool byDefault) {
    return VarToBool(ReadSetting(c, kEmail, ident, db::Value{}), byDefault);
}
int Number(db::Connection& c, const char* ident, int byDefault) {
    return VarToInt(ReadSetting(c, kEmail, ident, db::Value{}), byDefault);
}

// Puts the separator only between items that follow a non-empty prefix: {"a","b","c"} gives
// "a;b;c", {"", "b"} gives "b", and an empty list gives "".
std::string Joined(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += separator;
        }
        out += item;
    }
    return out;
}

}  // namespace

// Every enumerator returns inside the switch, so the final return is reached only for a value
// outside the enum.
std::string NotSentText(MailOutcome outcome) {
    switch (outcome) {
        case MailOutcome::Sent:
            return {};
        case MailOutcome::NoSmtpServer:
            return "Kein SMTP-Server eingestellt: die E-Mail wurde nicht gesendet.";
        case MailOutcome::FormMailOff:
            return "Der E-Mail-Versand des Reservierungsformulars ist ausgeschaltet: die E-Mail "
                   "wurde nicht gesendet.";
    }
    return "Die E-Mail wurde nicht gesendet.";
}

void ThrowIfNotSent(MailOutcome outcome) {
    if (outcome != MailOutcome::Sent) {
        throw MailTransportError(MailTransportError::Kind::Config, {}, NotSentText(outcome));
    }
}

// Bundles the clock, the CA file and the stop token so that SendSmtp needs no Tdm_data.
MailEnvironment MailEnvironment::Of(const Tdm_data& dm) {
    return MailEnvironment{dm.clock(), dm.caFile, dm.stopToken()};
}

// Each field costs one settings read. The defaults passed here (true, false, 25, 0) are the values
// used when a row gives none.
TOVMailSettings::TOVMailSettings(db::Connection& connection) {
    Smtp = Flag(connection, "useSMTPClient", true);
    Mapi = Flag(connection, "useMapi", false);
    Sender = Text(connection, kEmail, "MailSender");
    SSName = Text(connection, "ANSCHRIFT", "ssName");
    SmtpAuth = Flag(connection, "mailAuth", false);
    SmtpUsr = Text(connection, kEmail, "mailUsr");
    SmtpPwd = Text(connection, kEmail, "mailPwdPlaintext");
    SmtpServer = Text(connection, kEmail, "mailServerSMTP");
    SmtpPort = Number(connection, "mailPortSMTP", 25);
    SmtpTLS = Number(connection, "mailTLS", 0);
    MapiSetEmailType = Flag(connection, "mapiSetEmailType", false);
    BCC = Text(connection, kEmail, "mailBCC");
    Log = MailLogSettings::Read(connection);
}

MailOutcome TOVMailSettings::SendSmtp(const MailEnvironment& env, const std::string& toAddresses,
                                      const std::string& ccAddresses,
                                      const std::string& bccAddresses, const std::string& subject,
                                      const std::string& body) const {
    // The server check comes before the TLS check, so an invalid mailTLS goes unreported while no
    // server is set.
    if (SmtpServer.empty()) {
        return MailOutcome::NoSmtpServer;
    }
    // An empty optional means the index maps to no TLS mode; the error text names 0, 1 and 2 as
    // the valid values.
    const auto tls = SmtpTlsModeFromIndex(SmtpTLS);
    if (!tls) {
        throw MailTransportError(MailTransportError::Kind::Config, {},
                                 "the school setting EMAIL mailTLS is " + std::to_string(SmtpTLS) +
                                     "; it must be 0 (none), 1 (STARTTLS) or 2 (implicit TLS)");
    }
    SmtpAccount account{.host = SmtpServer,
                        .port = SmtpPort,
                        .tlsMode = *tls,
                        .authenticate = SmtpAuth,
                        .user = SmtpUsr,
                        .password = SmtpPwd,
                        .caFile = env.caFile,
                        .stopToken = env.stopToken};

    // The time is read once, so the Date header and the message id are built from the same
    // instant.
    const LocalDateTime now = env.clock.now();
    OutgoingMail mail;
    mail.fromAddress = Sender;
    mail.senderAddress = Sender;
    mail.senderName = SSName;
    mail.replyTo = Sender;
    mail.to = toAddresses;
    mail.cc = ccAddresses;
    mail.bcc = bccAddresses;
    mail.subject = subject;
    mail.body = body;
    mail.encoding = BodyEncoding::QuotedPrintable;
    mail.date = now;
    const std::string id = BuildMessageId(subject, SmtpServer, now);
    // Keeps the id without its first and last characters: an id of 12 characters gives 10.
    mail.messageId = id.substr(1, id.size() - 2);
    SendSmtpMessage(account, BuildMimeMessage(mail));
    return MailOutcome::Sent;
}

// Takes no parameter names, because it sends nothing and always throws.
void TOVMailSettings::SendMapi(const std::string&, const std::string&, const std::string&,
                               const std::vector<std::string>&) const {
    throw MailTransportError(
        MailTransportError::Kind::Config, {},
        "the school's mail settings choose the workstation's mail program (EMAIL useSMTPClient "
        "is off), which this system cannot use; nothing was sent. Switch EMAIL useSMTPClient on "
        "and fill in the SMTP server (EMAIL mailServerSMTP)");
}

// A character counts as blank when its byte is at most a space, control characters included. A
// quoted part is read to its closing quote and then continues up to the next blank or ';'. For
// example, a@x; "b c"@y;; gives {"a@x", "b c@y"}, and "a""b" gives a"b. An unclosed quote runs to
// the end of the text.
std::vector<std::string> SplitBccAddresses(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (i < text.size()) {
        if (isBlank(text[i]) || text[i] == ';') {
            ++i;
            continue;
        }
        std::string entry;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        entry += '"';  // a doubled quote stands for one
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += text[i++];
            }
        }
        while (i < text.size() && !isBlank(text[i]) && text[i] != ';') {
            entry += text[i++];
        }
        if (!entry.empty()) {
            out.push_back(std::move(entry));
        }
    }
    return out;
}

MailOutcome SendEMailAndLog(Tdm_data& dm, db::Connection& connection, const std::string& toAddress,
                            const std::string& ccAddresses, const std::string& bccAddresses,
                            const std::string& subject, const std::string& body,
                            int participantId) {
    return SendEMailAndLog(dm, connection, TOVMailSettings(connection), toAddress, ccAddresses,
                           bccAddresses, subject, body, participantId);
}

MailOutcome SendEMailAndLog(Tdm_data& dm, db::Connection& connection,
                            const TOVMailSettings& settings, const std::string& toAddress,
                            const std::string& ccAddresses, const std::string& bccAddresses,
                            const std::string& subject, const std::string& body,
                            int participantId) {
    // The password is handed to dm under its setting name before any send is attempted.
    if (!settings.SmtpPwd.empty()) {
        dm.RememberSecret("EMAIL mailPwdPlaintext", settings.SmtpPwd);
    }
    std::vector<std::string> bcc = SplitBccAddresses(bccAddresses);
    // This is a substring test on the caller's raw text, so with BCC "b@x" a caller text
    // containing "ab@x" also keeps it from being added.
    if (!settings.BCC.empty() && bccAddresses.find(settings.BCC) == std::string::npos) {
        bcc.push_back(settings.BCC);
    }
    const MailEnvironment env = MailEnvironment::Of(dm);
    MailOutcome outcome = MailOutcome::Sent;
    if (settings.Smtp) {
        // The BCC list, now merged, goes back to SendSmtp as one ';'-separated string.
        outcome = settings.SendSmtp(env, toAddress, ccAddresses, Joined(bcc, ';'), subject, body);
    } else {
        // SendMapi always throws, so this branch never reaches the outcome check below.
        settings.SendMapi(toAddress, subject, body, bcc);
    }
    if (outcome != MailOutcome::Sent) {
        // A record would tell the school the mail went out, once more with every retry.
        dm.LogException("E-Mail an " + toAddress + ": " + NotSentText(outcome));
        return outcome;
    }
    // Zero means no participant: the mail was sent, but nothing is recorded.
    if (participantId == 0) {
        return outcome;
    }
    TOVMailLogger logger(connection, settings.Log);
    logger.body = body;
    logger.subject = subject;
    logger.recipient = toAddress;
    logger.sender = settings.Sender;
    logger.incomingMail = false;
    // The record's time is read from the clock again, so it can differ slightly from the mail's
    // Date header.
    logger.transmissionsTime = env.clock.now();
    logger.participantId = participantId;
    logger.save();  // the mail is out; a failed record must not make the caller send it again
    return outcome;
}

// Uses only the INI fields on dm and never reads the school's settings table.
MailOutcome SendEmail(const Tdm_data& dm, const std::string& subject, const std::string& body,
                      const std::string& recipient) {
    if (!dm.importResForm) {
        return MailOutcome::FormMailOff;
    }
    if (dm.smtpServer.empty()) {
        return MailOutcome::NoSmtpServer;
    }
    const auto tls = SmtpTlsModeFromIndex(dm.smtpSSL);
    // A negative smtpSSL is rejected here explicitly, even if the mapping would accept it.
    if (!tls || dm.smtpSSL < 0) {
        throw MailTransportError(MailTransportError::Kind::Config, {},
                                 "the INI setting smtpSSL is " + std::to_string(dm.smtpSSL) +
                                     "; it must be 0 (none), 1 (STARTTLS) or 2 (implicit TLS)");
    }
    SmtpAccount account{.host = dm.smtpServer,
                        // A port that is not a number has always meant 110.
                        .port = net::pop3PortFromText(dm.smtpPort),
                        .tlsMode = *tls,
                        .authenticate = !dm.smtpAccount.empty(),
                        .user = dm.smtpAccount,
                        .password = dm.smtpPwd,
                        .caFile = dm.caFile,
                        .stopToken = dm.stopToken()};
    OutgoingMail mail;
    mail.fromAddress = dm.smtpAccount;
    mail.fromName = "OV Import";
    mail.to = recipient;
    mail.subject = subject;
    mail.body = body;
    // This mail is Base64-encoded and gets no explicit message id, unlike participant mail, which
    // is quoted-printable with an id.
    mail.encoding = BodyEncoding::Base64;
    mail.date = dm.clock().now();
    SendSmtpMessage(account, BuildMimeMessage(mail));
    return MailOutcome::Sent;
}

}  // namespace ov::mail
