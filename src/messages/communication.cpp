/*
 * Reads the school's SMS settings, normalises the phone numbers participants enter, sends SMS
 * through the WebSMS or ASPSMS client that SmsInterfaceType selects, and records each sent SMS in
 * sms_log. TOVCommunication keeps the data module, the connection and its own copy of the
 * settings. sendSMS creates a new HTTP client on every call and fills the gateway client from
 * those settings. For WebSMS it advances the counters through nextValue, and each advance commits
 * in its own transaction. WriteSmsLog stands apart: it writes in its own transaction and never
 * throws.
 */
#include "messages/communication.h"

#include <chrono>
#include <utility>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/ini_secrets.h"
#include "core/settings.h"
#include "core/string_functions.h"
#include "messages/sms.h"

namespace ov::messages {

namespace {

constexpr const char* kSms = "SMS";
constexpr std::size_t kNumberColumn = 50;

std::string Text(db::Connection& c, const char* section, const char* ident,
                 std::string_view byDefault = {}) {
    // The default goes in as a text value, so a missing row comes back as `byDefault` and an
    // absent default comes back as empty text.
    return VarToStr(ReadSetting(c, section, ident, db::Value{std::string(byDefault)}));
}

}  // namespace

TOVCommunicationSettings::TOVCommunicationSettings(db::Connection& connection,
                                                   std::string_view passPhrase) {
    // The default is an empty value, so a missing or unreadable row falls back to VarToInt's 1,
    // which is WebSMS.
    SmsInterfaceType = VarToInt(ReadSetting(connection, kSms, "interfaceType", db::Value{}), 1);
    Benutzer = Text(connection, kSms, "BenutzerSMS");
    // Only the deciphering is guarded. If the password cannot be read, it stays empty and the
    // object is still built.
    try {
        Kennwort = TOVStringFunctions::DecryptOV(Text(connection, kSms, "KennwortSMS"), passPhrase);
    } catch (const std::exception&) {
        Kennwort.clear();
    }
    Absender = Text(connection, kSms, "absenderSMS");
    AspSmsAffiliateId = Text(connection, kSms, "affiliateId");
    WebSmsTypeAccountLogin = Text(connection, kSms, "typeAccountLogin", "email");
    WebSmsUrlHttpXml = Text(connection, kSms, "urlWebSMSHttp_XML", kWebSmsDefaultUrl);
    AreaCode = VarToInt(ReadSetting(connection, "ANSCHRIFT", "areaCode", db::Value{}), 43);
    AspSmsUrlSoap = Text(connection, kSms, "urlAspSmsSoap");
    AspSmsNamespace = Text(connection, kSms, "aspSmsNamespace", kAspSmsDefaultNamespace);
}

TOVCommunication::TOVCommunication(Tdm_data& dm, db::Connection& connection)
    : TOVCommunication(dm, connection,
                       TOVCommunicationSettings(connection, SettingsPassPhrase(*dm.defaultIni))) {}

TOVCommunication::TOVCommunication(Tdm_data& dm, db::Connection& connection,
                                   TOVCommunicationSettings settings)
    : dm_(dm), connection_(connection), settings_(std::move(settings)) {
    // An empty password has nothing to mask, so it is not registered.
    if (!settings_.Kennwort.empty()) {
        dm_.RememberSecret("SMS KennwortSMS", settings_.Kennwort);
    }
}

std::string ConvertPhoneNumber(std::string_view value, int areaCode) {
    const std::string area = std::to_string(areaCode);
    std::string text(Trim(value));
    const bool international =
        text.starts_with('+') || text.starts_with("00") || text.starts_with(area);
    if (international) {
        // In "+43 (0) 664 1234567" the "(0)" would leave a stray 0 after the country code. The
        // search restarts at `pos` after each erase, so adjacent "(0)(0)" is removed as well.
        for (auto pos = text.find("(0)"); pos != std::string::npos; pos = text.find("(0)", pos)) {
            text.erase(pos, 3);
        }
    }
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    // In national form one leading 0 is the trunk prefix. "0664/1234567" becomes digits
    // "06641234567", then "6641234567", then "436641234567".
    if (!international) {
        if (digits.starts_with('0')) {
            digits.erase(0, 1);
        }
        digits = area + digits;
    }
    // This removes every leading 0 and +, so "00436641234567" becomes "436641234567".
    const auto first = digits.find_first_not_of("0+");
    return first == std::string::npos ? std::string() : digits.substr(first);
}

std::string TOVCommunication::convertPhoneNumber(std::string_view value) const {
    return ConvertPhoneNumber(value, settings_.AreaCode);
}

void TOVCommunication::nextValue(const char* generator) {
    db::Query q(connection_);
    try {
        // Opening the select is enough to advance the sequence, because the fetched value is never
        // used.
        q.setSql(std::string("SELECT NEXT VALUE FOR ") + generator + " FROM RDB$DATABASE");
        q.open();
        q.close();
        q.transaction().commit();
    } catch (...) {
        // This rolls back the query's transaction and then rethrows, so the caller sees the
        // database error.
        q.transaction().rollback();
        throw;
    }
}

bool TOVCommunication::sendSMS(const std::string& listOfMsisdn, const std::string& smsMsg,
                               int numSMS, int /*itemID*/, std::string& statusMsg) {
    // After a stop nothing is counted that no gateway will see.
    ThrowIfStopped(dm_.stopToken(), "sending an SMS");
    const auto client = dm_.NewHttpClient();
    // `dm_.readTimeout` is in seconds. For example, 30 gives 30000 ms, and 0 or a negative value
    // passes -1 instead.
    const std::chrono::milliseconds readTimeout{
        dm_.readTimeout > 0 ? std::int64_t{dm_.readTimeout} * 1000 : -1};
    const auto fill = [&](TSMS& sms, const std::string& url) {
        sms.MsgText = smsMsg;
        sms.Recipient = listOfMsisdn;
        sms.UrlInterface = url;
        sms.AccountLogin = settings_.Benutzer;
        sms.AccountPwd = settings_.Kennwort;
        sms.Originator = settings_.Absender;
        sms.ReadTimeout = readTimeout;
    };
    // kSmsOff and any unknown value reach `default` and return false without touching `statusMsg`.
    switch (settings_.SmsInterfaceType) {
        case kWebSms: {
            // Each of the `numSMS` advances is its own round trip and commit. A failure part way
            // through throws before anything is sent.
            for (int i = 0; i < numSMS; ++i) {
                nextValue("gen_num_sms_send");
            }
            statusMsg.clear();
            TWebSMS sms(*client);
            fill(sms, settings_.WebSmsUrlHttpXml);
            sms.AccountLoginType = settings_.WebSmsTypeAccountLogin;
            const bool sent = sms.sendSMS();
            statusMsg = sms.StatusMsg;
            if (sent) {
                // The gateway has the SMS: a counter that cannot be advanced must not make it a
                // failed one, which would send it again.
                try {
                    // The loop counts the SMS the gateway reports as successful, not `numSMS`.
                    for (int i = 0; i < sms.NumberSuccessfulSMS; ++i) {
                        nextValue("gen_num_sms");
                    }
                } catch (const std::exception& e) {
                    dm_.LogException(std::string("SMS sent, counter gen_num_sms not advanced: ") +
                                     e.what());
                }
            }
            return sent;
        }
        case kAspSms: {
            statusMsg.clear();
            TASPSMS sms(*client);
            fill(sms, settings_.AspSmsUrlSoap);
            sms.AffiliateId = settings_.AspSmsAffiliateId;
            sms.Namespace = settings_.AspSmsNamespace;
            const bool sent = sms.sendSMS();
            statusMsg = sms.StatusMsg;
            return sent;
        }
        default:
            return false;
    }
}

bool WriteSmsLog(Tdm_data& dm, db::Connection& connection, std::string_view number,
                 std::string_view text, std::string_view status, int participantId) noexcept {
    try {
        std::string shown(number);
        // A 60-character list keeps its first 47 characters plus "...", which is exactly 50.
        if (shown.size() > kNumberColumn) {
            shown = shown.substr(0, kNumberColumn - 3) + "...";
        }
        db::Transaction tx(connection);
        try {
            db::Query q(tx);
            q.setSql(
                "INSERT INTO sms_log (id, mobil_empfaenger, text, bemerkung, erledigt, "
                "id_teilnehmer) VALUES (GEN_ID(gen_l_id, 1), :number, :text, :status, 0, "
                ":participant)");
            q.set("number", shown).set("text", text).set("status", status);
            q.set("participant", participantId);
            q.execute();
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            tx.rollback();
            dm.LogDebugMsg("WriteSmsLog_Exception.Message", e.what());
            dm.TimeMessage(e.what(), DlgType::Error, Buttons::Ok, 5000, mrOk);
            return false;
        }
    } catch (const std::exception& e) {
        dm.LogException(e);
        return false;
    }
}

}  // namespace ov::messages
