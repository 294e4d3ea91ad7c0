#pragma once

// SMS to participants through the gateway the school chose in its settings (section "SMS"),
// the normalisation of the phone numbers participants enter, and the record of a sent SMS.
//
//     TOVCommunication comm(dm, conn);
//     std::string status;
//     const std::string number = comm.convertPhoneNumber(participant.telMobil);
//     if (comm.sendSMS(number, text, 1, 0, status)) WriteSmsLog(dm, conn, number, text, status,
//     id);

#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace ov {
class Tdm_data;
}

namespace ov::messages {

enum SmsInterface : int { kSmsOff = 0, kWebSms = 1, kAspSms = 2 };

// The school's SMS settings, read from app_settings when created.
class TOVCommunicationSettings {
public:
    // Reads every setting (a missing row gives the default below). The gateway password is
    // deciphered with `passPhrase`; it is empty when it cannot be read or deciphered, and the
    // gateway then refuses the login. Other database errors reach the caller.
    TOVCommunicationSettings(db::Connection& connection, std::string_view passPhrase);

    int SmsInterfaceType = kWebSms;                // SMS interfaceType; other than 1 or 2: no SMS
    std::string Benutzer;                          // SMS BenutzerSMS
    std::string Kennwort;                          // SMS KennwortSMS, enciphered in the table
    std::string Absender;                          // SMS absenderSMS
    std::string AspSmsAffiliateId;                 // SMS affiliateId
    std::string WebSmsTypeAccountLogin = "email";  // SMS typeAccountLogin
    std::string WebSmsUrlHttpXml;                  // SMS urlWebSMSHttp_XML
    int AreaCode = 43;                             // ANSCHRIFT areaCode
    // SMS urlAspSmsSoap, the service's address; empty: the gateway's published one.
    std::string AspSmsUrlSoap;
    std::string AspSmsNamespace;  // SMS aspSmsNamespace
};

class TOVCommunication {
public:
    // Reads the settings with the pass phrase of this installation; the gateway password is
    // masked in every log and message from then on.
    TOVCommunication(Tdm_data& dm, db::Connection& connection);
    // With settings read before (a run sending many SMS reads them once).
    TOVCommunication(Tdm_data& dm, db::Connection& connection, TOVCommunicationSettings settings);

    const TOVCommunicationSettings& settings() const { return settings_; }

    // Digits only, beginning with the country code: "+43 (0) 664 1234567", "0043 664
    // 1234567", "0664/1234567" and "664 1234567" all give "436641234567" with area code 43.
    std::string convertPhoneNumber(std::string_view value) const;

    // Sends `smsMsg` to the comma-separated normalised numbers through the chosen gateway;
    // `statusMsg` receives the gateway's status text or the reason of a failure. True when the
    // gateway accepted the message. WebSMS first counts `numSMS` on gen_num_sms_send (even
    // when sending then fails) and, when accepted, every SMS it sent on gen_num_sms; an
    // accepted SMS stays sent when gen_num_sms cannot be advanced (that error goes to the error
    // log). With no gateway chosen: false and `statusMsg` untouched. ASPSMS faults, transport
    // errors, a stop request and the other database errors reach the caller. `itemID` is not
    // used.
    bool sendSMS(const std::string& listOfMsisdn, const std::string& smsMsg, int numSMS, int itemID,
                 std::string& statusMsg);

private:
    void nextValue(const char* generator);

    Tdm_data& dm_;
    db::Connection& connection_;
    TOVCommunicationSettings settings_;
};

// Pure form of TOVCommunication::convertPhoneNumber.
std::string ConvertPhoneNumber(std::string_view value, int areaCode);

// Records a sent SMS in sms_log (the number cut to 47 characters and "..." beyond 50). A
// database error is rolled back, shown in a self-closing error message and logged; false
// then. The caller goes on either way.
bool WriteSmsLog(Tdm_data& dm, db::Connection& connection, std::string_view number,
                 std::string_view text, std::string_view status, int participantId) noexcept;

}  // namespace ov::messages
