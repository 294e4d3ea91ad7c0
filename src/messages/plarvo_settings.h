#pragma once

// Everything that shapes the portal-link messages to participants: the channels, when a
// message is due, the fallbacks between e-mail and SMS, and subject and text of each message
// kind (welcome, invoice, offer) in the six languages. Read once from app_settings; every
// setting has a built-in default, so a school that configured nothing still sends German and
// English welcome messages.

#include <array>
#include <string>

#include "core/db/connection.h"

namespace ov::messages {

// The languages of the message texts, in the order of the settings.
enum class PlarvoLanguage : int { DE = 0, EN, FR, IT, CZ, NL };
inline constexpr std::size_t kPlarvoLanguages = 6;
using PlarvoTexts = std::array<std::string, kPlarvoLanguages>;

class TPlarvoSettings {
public:
    // Reads every setting; a missing row gives its default. Database errors reach the caller.
    explicit TPlarvoSettings(db::Connection& connection);

    // Built-in texts, the defaults of the invoice and offer texts.
    std::string cInvoiceDefaultDE = "Ihr Rechnungslink: {$__TOKEN_URL$}";
    std::string cInvoiceDefaultEN = "Your invoice link: {$__TOKEN_URL$}";
    std::string cOfferDefaultDE = "Ihr Angebot: {$__TOKEN_URL$}";
    std::string cOfferDefaultEN = "Your offer: {$__TOKEN_URL$}";
    std::string cInvoiceDefaultSmsDE = "Ihr Rechnungslink: {$LINK$}";
    std::string cInvoiceDefaultSmsEN = "Your invoice link: {$LINK$}";
    std::string cOfferDefaultSmsDE = "Ihr Angebot: {$LINK$}";
    std::string cOfferDefaultSmsEN = "Your offer: {$LINK$}";
    std::string cInvoiceSubjectDefaultDE;
    std::string cInvoiceSubjectDefaultEN;
    std::string cOfferSubjectDefaultDE;
    std::string cOfferSubjectDefaultEN;

    const std::string& SSName() const { return ssName_; }
    int plarvoDaysBefore() const { return daysBefore_; }
    bool plarvoSendMails() const { return sendMails_; }
    bool plarvoSendSMS() const { return sendSms_; }
    bool plarvoIncludeReservations() const { return includeReservations_; }
    // Per language, indexed by PlarvoLanguage.
    const PlarvoTexts& plarvoSubject() const { return subject_; }
    const PlarvoTexts& plarvoText() const { return text_; }
    const PlarvoTexts& plarvoInvitation() const { return invitation_; }  // welcome SMS
    const PlarvoTexts& CourseinfoInstructor() const { return courseinfoInstructor_; }
    const PlarvoTexts& LinkEmailInvoice() const { return linkEmailInvoice_; }
    const PlarvoTexts& LinkEmailInvoiceSubject() const { return linkEmailInvoiceSubject_; }
    bool MailLinkTinyurlInvoice() const { return mailLinkTinyurlInvoice_; }
    bool MailLinkSalutationInvoice() const { return mailLinkSalutationInvoice_; }
    const PlarvoTexts& LinkSmsInvoice() const { return linkSmsInvoice_; }
    const PlarvoTexts& LinkEmailOffer() const { return linkEmailOffer_; }
    const PlarvoTexts& LinkEmailOfferSubject() const { return linkEmailOfferSubject_; }
    bool LinkEmailTinyurlOffer() const { return linkEmailTinyurlOffer_; }
    bool LinkEmailSalutationOffer() const { return linkEmailSalutationOffer_; }
    const PlarvoTexts& LinkSmsOffer() const { return linkSmsOffer_; }
    bool plarvoSendSmsOnMailError() const { return sendSmsOnMailError_; }
    bool plarvoSendMailOnSmsError() const { return sendMailOnSmsError_; }
    int communicationTimeout() const { return communicationTimeout_; }
    // The URL-shortening service (ONLINE_SHOP plarvoShortLinkService, scheme and host, e.g.
    // "https://short.example"); empty: links go out as they are, so personal access links
    // reach no third party unless the school chose one.
    const std::string& ShortLinkService() const { return shortLinkService_; }

    // The welcome texts built in, per language (CZ and NL are the English ones).
    static const PlarvoTexts& WelcomeSubjects();
    static const PlarvoTexts& WelcomeTexts();

private:
    std::string ssName_;
    int daysBefore_ = 0;
    bool sendMails_ = true;
    bool sendSms_ = false;
    bool includeReservations_ = false;
    PlarvoTexts subject_, text_, invitation_, courseinfoInstructor_;
    PlarvoTexts linkEmailInvoice_, linkEmailInvoiceSubject_, linkSmsInvoice_;
    PlarvoTexts linkEmailOffer_, linkEmailOfferSubject_, linkSmsOffer_;
    bool mailLinkTinyurlInvoice_ = false;
    bool mailLinkSalutationInvoice_ = false;
    bool linkEmailTinyurlOffer_ = false;
    bool linkEmailSalutationOffer_ = false;
    bool sendSmsOnMailError_ = false;
    bool sendMailOnSmsError_ = false;
    int communicationTimeout_ = 0;
    std::string shortLinkService_;
};

}  // namespace ov::messages
