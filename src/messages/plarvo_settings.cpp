/*
 * Builds TPlarvoSettings from the settings table across four sections: numbers and flags, plus
 * text groups that hold one entry per language, each with a built-in default. Group reads one
 * ident per language by joining a stem and a suffix, and its defaults come from WelcomeSubjects,
 * WelcomeTexts, DeAndOthers or empty text. The two welcome sets are function-local statics, built
 * once and shared by every instance. The constructor issues one ReadSetting per value and nothing
 * else is cached. The array index is the language, so every suffix table and default set must keep
 * the same order: German, English, French, Italian, Czech, Dutch.
 */
#include "messages/plarvo_settings.h"

#include <initializer_list>
#include <string_view>

#include "core/settings.h"

namespace ov::messages {

namespace {

constexpr const char* kShop = "ONLINE_SHOP";
constexpr const char* kSms = "SMS";
constexpr const char* kInvoice = "RECHNUNG";
constexpr const char* kOffer = "ANGEBOT";

// The idents of one group per language: upper-case suffixes ("plarvoTextDE") in ONLINE_SHOP
// and SMS, lower-case ones after the German ident without suffix ("link_email_en") in
// RECHNUNG and ANGEBOT.
constexpr std::array<const char*, kPlarvoLanguages> kUpper{"DE", "EN", "FR", "IT", "CZ", "NL"};
// The empty first suffix makes German read the bare stem: "link_email" for German, "link_email_en"
// for English.
constexpr std::array<const char*, kPlarvoLanguages> kLower{"", "_en", "_fr", "_it", "_cz", "_nl"};

// The lines are joined with CRLF and no line break follows the last one. For example, {"a", "",
// "b"} gives "a\r\n\r\nb", so each empty entry makes a blank line.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    bool first = true;
    for (const auto line : lines) {
        if (!first) {
            text += "\r\n";
        }
        first = false;
        text += line;
    }
    return text;
}

std::string Text(db::Connection& c, const char* section, const std::string& ident,
                 const std::string& byDefault) {
    return VarToStr(ReadSetting(c, section, ident, db::Value{byDefault}));
}

bool Flag(db::Connection& c, const char* section, const char* ident, bool byDefault) {
    // The default is given twice: as the stored text "1" or "0" for a missing row, and as
    // VarToBool's fallback for unreadable text.
    return VarToBool(ReadSetting(c, section, ident, db::Value{std::string(byDefault ? "1" : "0")}),
                     byDefault);
}

int Number(db::Connection& c, const char* section, const char* ident, int byDefault) {
    // The default is passed both as the stored text and as VarToInt's fallback, as in Flag.
    return VarToInt(ReadSetting(c, section, ident, db::Value{std::to_string(byDefault)}),
                    byDefault);
}

// One text per language: `de` for German, `others` for the rest.
PlarvoTexts Group(db::Connection& c, const char* section, const std::string& stem,
                  const std::array<const char*, kPlarvoLanguages>& suffixes,
                  const PlarvoTexts& defaults) {
    PlarvoTexts texts;
    for (std::size_t i = 0; i < kPlarvoLanguages; ++i) {
        // For example, stem "plarvoText" with suffix "FR" reads "plarvoTextFR", and if that row is
        // missing it takes `defaults[2]`.
        texts[i] = Text(c, section, stem + suffixes[i], defaults[i]);
    }
    return texts;
}

PlarvoTexts DeAndOthers(const std::string& de, const std::string& others) {
    // German goes at index 0 and the same text fills the five other languages.
    return {de, others, others, others, others, others};
}

}  // namespace

const PlarvoTexts& TPlarvoSettings::WelcomeSubjects() {
    // Czech and Dutch take the English subject.
    static const PlarvoTexts subjects{
        "Willkommen in unserer Skischule!",    "Welcome to our ski school!",
        "Bienvenue dans notre école de ski !", "Benvenuti nella nostra scuola di sci!",
        "Welcome to our ski school!",          "Welcome to our ski school!"};
    return subjects;
}

const PlarvoTexts& TPlarvoSettings::WelcomeTexts() {
    // The lambda runs only on the first call. Later calls return the same array.
    static const PlarvoTexts texts = [] {
        const std::string de = Lines(
            {"Dies ist Ihr persönlicher Zugangslink zum Kundenportal der Skischule.",
             "Sie finden darin wichtige Informationen zu Ihren Skikursen, zur Skischule sowie "
             "Ihre persönlichen Daten.",
             "",
             "Wir wünschen Ihnen viel Freude beim Erlernen und Verbessern unserer geliebten "
             "Sportart.",
             "Auf ein Feedback über Ihre Fortschritte und Ihr Erlebnis in unserer Skischule "
             "freuen wir uns.",
             "", "Der Skischulleiter und sein Team", "{$__TOKEN_URL$}"});
        const std::string en = Lines(
            {"This link allows you access to your personal customer portal.",
             "Inside you will find all the important information about your courses, the ski "
             "school as well as your personal data.",
             "", "We wish you a lot of fun learning and improving our beloved sport.",
             "We are looking forward to your feedback about your progress and your experience "
             "in our ski school.",
             "", "The head of the ski school and his team", "{$__TOKEN_URL$}"});
        const std::string fr = Lines(
            {"C'est votre lien d'accès personnel au portail client de l'école de ski.",
             "Vous y trouverez des informations importantes sur vos cours de ski, l'école de "
             "ski et vos données personnelles.",
             "",
             "Nous vous souhaitons beaucoup de plaisir à apprendre et à améliorer notre sport "
             "bien-aimé.",
             "Nous attendons avec impatience vos commentaires sur vos progrès et votre "
             "expérience dans notre école de ski.",
             "", "Le responsable de l'école de ski et son équipe", "{$__TOKEN_URL$}"});
        const std::string it = Lines(
            {"Questo è il tuo link di accesso personale al portale clienti della scuola di sci.",
             "Troverete informazioni importanti sui vostri corsi di sci, la scuola di sci e i "
             "vostri dati personali.",
             "", "Ci auguriamo che vi piaccia imparare e migliorare il nostro amato sport.",
             "Saremo lieti di ricevere i vostri commenti sui vostri progressi e sulla vostra "
             "esperienza nella nostra scuola di sci.",
             "", "Il direttore della scuola di sci e la sua squadra", "{$__TOKEN_URL$}"});
        // Czech and Dutch reuse the English text. Every one of the four texts ends with the same
        // "{$__TOKEN_URL$}" line, so the link is substituted the same way in any language.
        return PlarvoTexts{de, en, fr, it, en, en};
    }();
    return texts;
}

TPlarvoSettings::TPlarvoSettings(db::Connection& c) {
    // With all-empty defaults, the subject groups read empty text for any language that has no
    // stored row.
    const PlarvoTexts none{};
    ssName_ = Text(c, "ANSCHRIFT", "ssName", "");
    daysBefore_ = Number(c, kShop, "plarvoDaysBefore", 0);
    sendMails_ = Flag(c, kShop, "plarvoSendMails", true);
    sendSms_ = Flag(c, kShop, "plarvoSendSMS", false);
    includeReservations_ = Flag(c, kShop, "plarvoIncludeReservations", false);
    subject_ = Group(c, kShop, "plarvoSubject", kUpper, WelcomeSubjects());
    text_ = Group(c, kShop, "plarvoText", kUpper, WelcomeTexts());
    invitation_ =
        Group(c, kSms, "SMS_TEXT_PLARVO_INVITATION", kUpper, DeAndOthers("{$LINK$}", "{$LINK$}"));
    courseinfoInstructor_ =
        Group(c, kSms, "SMS_TEXT_COURSEINFO_INSTRUCTOR", kUpper,
              DeAndOthers("Ihre Kursinformationen: ", "Your course information: "));
    linkEmailInvoice_ =
        Group(c, kInvoice, "link_email", kLower, DeAndOthers(cInvoiceDefaultDE, cInvoiceDefaultEN));
    linkEmailInvoiceSubject_ = Group(c, kInvoice, "link_email_subject", kLower, none);
    mailLinkTinyurlInvoice_ = Flag(c, kInvoice, "mail_link_tinyurl", false);
    mailLinkSalutationInvoice_ = Flag(c, kInvoice, "mail_link_salutation", false);
    linkSmsInvoice_ = Group(c, kInvoice, "link_sms", kLower,
                            DeAndOthers(cInvoiceDefaultSmsDE, cInvoiceDefaultSmsEN));
    linkEmailOffer_ =
        Group(c, kOffer, "link_email", kLower, DeAndOthers(cOfferDefaultDE, cOfferDefaultEN));
    linkEmailOfferSubject_ = Group(c, kOffer, "link_email_subject", kLower, none);
    linkEmailTinyurlOffer_ = Flag(c, kOffer, "link_email_tinyurl", false);
    // The ident is read exactly as spelt here. Changing the spelling would detach the values
    // already stored.
    linkEmailSalutationOffer_ = Flag(c, kOffer, "link_mail_salutation", false);
    linkSmsOffer_ =
        Group(c, kOffer, "link_sms", kLower, DeAndOthers(cOfferDefaultSmsDE, cOfferDefaultSmsEN));
    sendSmsOnMailError_ = Flag(c, kShop, "plarvoSendSmsOnMailError", false);
    sendMailOnSmsError_ = Flag(c, kShop, "plarvoSendMailOnSmsError", false);
    communicationTimeout_ = Number(c, kShop, "plarvoCommunicationTimeout", 0);
    // An empty default is kept as empty text.
    shortLinkService_ = Text(c, kShop, "plarvoShortLinkService", "");
}

}  // namespace ov::messages
