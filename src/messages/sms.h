#pragma once

// The two SMS gateways the school can choose: WebSMS (an XML document posted over HTTPS) and
// ASPSMS (a SOAP 1.2 web service). One object is one send job: fill the fields, call
// sendSMS, read StatusMsg and NumberSuccessfulSMS.
//
//     TWebSMS sms(client);
//     sms.UrlInterface = settings.WebSmsUrlHttpXml;
//     sms.Recipient = "436641234567,491711234567";
//     sms.MsgText = text;
//     ...
//     if (!sms.sendSMS()) report(sms.StatusMsg);
//
// The password is sent to the gateway only; no document holding it is ever logged.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/net/http_client.h"

namespace ov::messages {

// The gateways' published endpoints: the defaults of the school's SMS settings.
inline constexpr std::string_view kWebSmsDefaultUrl = "https://api.websms.com/xml_interface/";
inline constexpr std::string_view kAspSmsDefaultUrl = "https://webservice.aspsms.com/aspsmsx2.asmx";
inline constexpr std::string_view kAspSmsDefaultNamespace =
    "https://webservice.aspsms.com/aspsmsx2.asmx";

// The answers of sendSMS for a job without a number or without a text.
inline constexpr std::string_view kNoRecipient = "No recipient";
inline constexpr std::string_view kNoMessageText = "No message text";

// The ASPSMS service answered with a SOAP fault or with something that is no SOAP answer.
// The message names the fault's reason; it never quotes the request.
class AspSmsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text in the Windows-1252 code page: characters it lacks, and bytes that are no
// UTF-8, become '?', as Windows converts to its 8-bit code page.
std::string Utf8ToWindows1252(std::string_view text);

// The number of characters of UTF-8 text as a UTF-16 string counts them (a character beyond
// the basic plane counts two); a byte that is no UTF-8 counts one.
std::size_t Utf16Length(std::string_view text);

// SMS segments of a text: one per 160 characters begun; none for an empty text.
int SmsSegments(std::string_view text);

// A new random GUID (version 4) as 32 upper-case hexadecimal digits, without braces and
// hyphens. std::runtime_error when the system has no random bytes.
std::string NewGuidHex();

class TSMS {
public:
    explicit TSMS(net::HttpClient& client) : client_(client) {}
    TSMS(const TSMS&) = delete;
    TSMS& operator=(const TSMS&) = delete;
    virtual ~TSMS() = default;

    std::string MsgText;       // UTF-8
    std::string Recipient;     // normalised numbers, separated by ","
    std::string UrlInterface;  // the gateway's address
    std::string AccountLogin;
    std::string AccountPwd;
    std::string Originator;
    // Longest silence of the gateway; <= 0: only the client's limits.
    std::chrono::milliseconds ReadTimeout{-1};

    std::string StatusMsg;        // the gateway's answer, or why the send failed
    int NumberSuccessfulSMS = 0;  // SMS the gateway accepted

    // True when the gateway accepted the message.
    virtual bool sendSMS() = 0;

protected:
    // Clears the results; false (with the reason in StatusMsg) for a job without a number or
    // without a text.
    bool startJob();

    net::HttpClient& client_;
};

// WebSMS: the request document is posted with HTTP/1.0; the answer's first "Code" element
// decides. Transport errors and refusals become StatusMsg and false; a stop request
// (ov::Cancelled) reaches the caller. Redirects are followed only to https addresses: the
// document carries the password.
class TWebSMS : public TSMS {
public:
    using TSMS::TSMS;

    std::string AccountLoginType = "email";
    // Makes the message id; a test may fix it.
    std::function<std::string()> NewId = NewGuidHex;

    bool sendSMS() override;

    // The request document (ISO-8859-1, indented) for message id `id`; sets
    // NumberSuccessfulSMS to numbers x segments.
    std::string BuildRequest(const std::string& id);

    // Reads a gateway answer into StatusMsg and NumberSuccessfulSMS; true for code 2000 or
    // 2001.
    bool EvaluateAnswer(std::string_view answer);
};

// ASPSMS: SendTextSMS, and on a refusal GetStatusCodeDescription for the status text. SOAP
// faults (AspSmsError) and transport errors (net::HttpError, net::HttpProtocolError) reach
// the caller. NumberSuccessfulSMS stays 0.
class TASPSMS : public TSMS {
public:
    using TSMS::TSMS;

    std::string AffiliateId;
    // The service's XML namespace; also the stem of the SOAP action.
    std::string Namespace{kAspSmsDefaultNamespace};

    bool sendSMS() override;

    // "n0:0;n1:1;..." for two numbers and more, the recipient text as it stands otherwise.
    static std::string RecipientsText(std::string_view recipient);

    // The SOAP 1.2 envelopes of the two operations.
    std::string BuildSendTextSMS(const std::string& recipients) const;
    std::string BuildGetStatusCodeDescription(const std::string& statusCode) const;

    // The text of the operation's "<operation>Result" element in a SOAP answer; AspSmsError
    // for a fault or an answer without it.
    static std::string ReadResult(std::string_view answer, std::string_view operation);

private:
    std::string call(std::string_view operation, const std::string& envelope);
};

}  // namespace ov::messages
