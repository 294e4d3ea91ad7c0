/*
 * Prepares SMS texts and sends them through two gateways, WebSMS and ASPSMS. The UTF-8 text is
 * converted to Windows-1252 bytes for WebSMS, and its segments are counted in UTF-16 units. WebSMS
 * gets one XML document posted over HTTP/1.0, and only redirects to https addresses are followed.
 * ASPSMS gets SOAP 1.2 envelopes, and a failed send makes a second call to fetch the status code's
 * description. Both start with startJob, fill StatusMsg on failure and mask the account password
 * in every message they keep.
 */
#include "messages/sms.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/net/masking.h"
#include "core/stop.h"
#include "core/string_functions.h"
#include "core/text_functions.h"
#include "messages/xml_tree.h"

namespace ov::messages {

namespace {

// The number of redirects WebSMS may chain: requests at hops 0 to 10 are sent, so ten redirects
// are followed and the eleventh is refused.
constexpr int kMaxRedirects = 10;
constexpr std::string_view kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";

// The characters of Windows-1252 at 0x80..0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToWindows1252(char32_t cp) {
    // Below 0x80 and from 0xA0 to 0xFF the code page agrees with Unicode, so the code point is the
    // byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<char>(static_cast<unsigned char>(cp));
    }
    // A code point found at index k of the table becomes byte 0x80 + k; an unmatched one, or any
    // point above 0xFF not in the table, falls through to '?'.
    for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] != 0 && kCp1252High[k] == cp) {
            return static_cast<char>(0x80 + k);
        }
    }
    return '?';
}

bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // An invalid UTF-8 sequence becomes one '?' and decoding resumes after the length DecodeUtf8
    // reports.
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = DecodeUtf8(text, i);
        out += ch.valid ? ToWindows1252(ch.codePoint) : '?';
        i += ch.length;
    }
    return out;
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = DecodeUtf8(text, i);
        // A code point above 0xFFFF needs a surrogate pair, so it counts twice; an invalid
        // sequence counts once.
        n += ch.valid && ch.codePoint > 0xFFFF ? 2 : 1;
        i += ch.length;
    }
    return n;
}

int SmsSegments(std::string_view text) {
    const std::size_t length = Utf16Length(text);
    // The length divided by 160, rounded up: 160 units give 1 segment, 161 give 2, an empty text
    // gives 0.
    return static_cast<int>(length / 160 + (length % 160 != 0 ? 1 : 0));
}

std::string NewGuidHex() {
    std::array<unsigned char, 16> bytes{};
    // Without random bytes no message id is made; the error reaches the caller instead.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a message id");
    }
    // Setting the version and variant bits makes the 16 random bytes a version-4 GUID, returned
    // hex-encoded.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return TOVStringFunctions::StringToHex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- WebSMS ----

std::string TWebSMS::BuildRequest(const std::string& id) {
    // The recipients are a comma-separated list; the expected count is numbers times segments,
    // e.g. 2 numbers and a 200-unit text give 2 × 2 = 4.
    TStrArray numbers;
    const std::size_t count = TOVStringFunctions::Explode(numbers, ",", Recipient);
    NumberSuccessfulSMS = static_cast<int>(count) * SmsSegments(MsgText);

    auto doc = xml::NewDoc();
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr, xml::X("Request"), nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(xml::AddText(root, nullptr, "AccountLogin", AccountLogin), xml::X("Type"),
               xml::X(AccountLoginType));
    xml::AddText(root, nullptr, "AccountPass", AccountPwd);
    xmlNode* message = xmlNewChild(root, nullptr, xml::X("Message"), nullptr);
    xmlNewProp(message, xml::X("Type"), xml::X("MTSMS"));
    xmlNewProp(message, xml::X("Id"), xml::X(id));
    xmlNode* recipients = xmlNewChild(message, nullptr, xml::X("Recipients"), nullptr);
    for (const auto& number : numbers) {
        // An empty entry ends the recipient list; numbers after it are not added.
        if (number.empty()) {
            break;
        }
        xmlNewProp(xml::AddText(recipients, nullptr, "Recipient", std::string(Trim(number))),
                   xml::X("Type"), xml::X("International"));
    }
    // The text travels as the hex of its Windows-1252 bytes, so the gateway gets no character the
    // XML encoding would have to escape.
    xmlNewProp(xml::AddText(message, nullptr, "Text",
                            TOVStringFunctions::StringToHex(Utf8ToWindows1252(MsgText))),
               xml::X("AutoSegment"), xml::X("simple"));
    xml::AddText(message, nullptr, "Cod", "0");
    return xml::Write(doc.get(), "ISO-8859-1");
}

bool TWebSMS::EvaluateAnswer(std::string_view answer) {
    const auto doc = xml::Parse(answer);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const xmlNode* code = root != nullptr ? xml::FindFirst(root, "Code") : nullptr;
    if (code != nullptr) {
        const std::string value = std::string(Trim(xml::Content(code)));
        // Only codes 2000 and 2001 count as sent; the transfer id, when given, becomes the status
        // message.
        if (value == "2000" || value == "2001") {
            if (const xmlNode* transfer = xml::FindFirst(root, "TransferID")) {
                StatusMsg = "TransferID: " + xml::Content(transfer);
            }
            return true;
        }
    }
    // On any other answer nothing counts as sent; the description wins, and with a code but no
    // description StatusMsg keeps what startJob left, an empty string.
    NumberSuccessfulSMS = 0;
    const xmlNode* description =
        root != nullptr ? xml::FindFirst(root, "CodeDescription") : nullptr;
    if (description != nullptr) {
        StatusMsg = xml::Content(description);
    } else if (!doc) {
        StatusMsg = answer.empty() ? "WebSMS gave an empty answer"
                                   : "WebSMS gave an answer that is no XML document";
    } else if (code == nullptr) {
        StatusMsg = "WebSMS gave an answer without a code";
    }
    if (!AccountPwd.empty()) {
        StatusMsg = net::maskKnownSecrets(StatusMsg, {AccountPwd});
    }
    return false;
}

bool TSMS::startJob() {
    // Each job starts at zero sent, and an empty recipient or text ends it before any request.
    NumberSuccessfulSMS = 0;
    if (Recipient.empty()) {
        StatusMsg = kNoRecipient;
        return false;
    }
    if (MsgText.empty()) {
        StatusMsg = kNoMessageText;
        return false;
    }
    StatusMsg.clear();
    return true;
}

bool TWebSMS::sendSMS() {
    if (!startJob()) {
        return false;
    }

    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = UrlInterface;
    // The document is built once with a fresh message id; a redirect resends the same request
    // unless it is a 303.
    request.version = net::HttpVersion::Http10;
    request.readTimeout = ReadTimeout;
    request.setBody(BuildRequest(NewId()), "text/xml; charset=ISO-8859-1");
    // Redirects are followed here rather than by the client: the document holds the
    // password and must never leave over a scheme without TLS.
    try {
        for (int hop = 0;; ++hop) {
            const net::HttpResponse response = client_.send(request);
            if (response.statusCode < 300 || response.statusCode > 399) {
                // Any status outside 3xx ends the loop: an error status goes to checkStatus,
                // otherwise the body is evaluated.
                net::checkStatus(response);
                return EvaluateAnswer(response.body);
            }
            // A redirect without a target, to a non-https address, or beyond kMaxRedirects stops
            // with a message naming the reason and a masked address.
            if (response.redirectUrl.empty() || !IsHttpsUrl(response.redirectUrl) ||
                hop >= kMaxRedirects) {
                NumberSuccessfulSMS = 0;
                StatusMsg = hop >= kMaxRedirects
                                ? "WebSMS redirected too often: " + response.statusLine()
                                : "WebSMS redirected to an address without https (not followed): " +
                                      net::maskUrl(response.redirectUrl);
                return false;
            }
            request.url = response.redirectUrl;
            // A 303 turns the request into a GET without body or headers; the other 3xx codes
            // repost the same document.
            if (response.statusCode == 303) {
                request.method = net::HttpMethod::Get;
                request.body.clear();
                request.headers.clear();
            }
        }
    } catch (const Cancelled&) {
        // A stop is no answer of the gateway: the caller ends its work without a status.
        throw;
    } catch (const std::exception& e) {
        // Transport and status errors become the status message with the password masked, and the
        // send reports failure.
        NumberSuccessfulSMS = 0;
        StatusMsg = AccountPwd.empty() ? std::string(e.what())
                                       : net::maskKnownSecrets(e.what(), {AccountPwd});
        return false;
    }
}

// ---- ASPSMS ----

std::string TASPSMS::RecipientsText(std::string_view recipient) {
    // A single number is passed unchanged; several become "number:index" pairs joined by ';', e.g.
    // "4179,4178" gives "4179:0;4178:1".
    TStrArray numbers;
    TOVStringFunctions::Explode(numbers, ",", recipient);
    if (numbers.size() < 2) {
        return std::string(recipient);
    }
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += ';' + numbers[i] + ':' + std::to_string(i);
    }
    return text.substr(1);
}

namespace {

// An envelope with the operation element in the service's namespace; the parameters are
// added by the caller.
struct Envelope {
    // The document and the operation element inside it; the pointer lives only as long as doc.
    xml::Doc doc;
    xmlNode* operation = nullptr;
};

Envelope NewEnvelope(const std::string& serviceNamespace, const char* operation) {
    Envelope e{xml::NewDoc()};
    xmlNode* envelope = xmlNewDocNode(e.doc.get(), nullptr, xml::X("Envelope"), nullptr);
    xmlDocSetRootElement(e.doc.get(), envelope);
    // Envelope and Body carry the soap12 prefix, while the operation declares the service
    // namespace as default for itself and its parameters.
    xmlNs* soap = xmlNewNs(envelope, xml::X(std::string(kSoap12Namespace)), xml::X("soap12"));
    xmlSetNs(envelope, soap);
    xmlNode* body = xmlNewChild(envelope, soap, xml::X("Body"), nullptr);
    e.operation = xmlNewChild(body, nullptr, xml::X(operation), nullptr);
    xmlSetNs(e.operation, xmlNewNs(e.operation, xml::X(serviceNamespace), nullptr));
    return e;
}

}  // namespace

// Every parameter is added in the operation's namespace; the unused ones stay empty, and the text
// is written as UTF-8 unchanged.
std::string TASPSMS::BuildSendTextSMS(const std::string& recipients) const {
    Envelope e = NewEnvelope(Namespace, "SendTextSMS");
    xmlNs* ns = e.operation->ns;
    xml::AddText(e.operation, ns, "UserKey", AccountLogin);
    xml::AddText(e.operation, ns, "Password", AccountPwd);
    xml::AddText(e.operation, ns, "Recipients", recipients);
    xml::AddText(e.operation, ns, "Originator", Originator);
    xml::AddText(e.operation, ns, "MessageText", MsgText);
    xml::AddText(e.operation, ns, "DeferredDeliveryTime", "");
    xml::AddText(e.operation, ns, "FlashingSMS", "False");
    xml::AddText(e.operation, ns, "TimeZone", "");
    xml::AddText(e.operation, ns, "URLBufferedMessageNotification", "");
    xml::AddText(e.operation, ns, "URLDeliveryNotification", "");
    xml::AddText(e.operation, ns, "URLNonDeliveryNotification", "");
    xml::AddText(e.operation, ns, "AffiliateId", AffiliateId);
    return xml::Write(e.doc.get(), "utf-8");
}

std::string TASPSMS::BuildGetStatusCodeDescription(const std::string& statusCode) const {
    Envelope e = NewEnvelope(Namespace, "GetStatusCodeDescription");
    xml::AddText(e.operation, e.operation->ns, "StatusCode", statusCode);
    return xml::Write(e.doc.get(), "utf-8");
}

std::string TASPSMS::ReadResult(std::string_view answer, std::string_view operation) {
    const auto doc = xml::Parse(answer);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // The Body is searched below the root; without one the answer is no envelope, and an empty
    // answer gets its own message.
    xmlNode* body = root != nullptr ? xml::FindFirst(root, "Body") : nullptr;
    if (body == nullptr) {
        throw AspSmsError(answer.empty() ? "ASPSMS gave an empty answer"
                                         : "ASPSMS gave an answer that is no SOAP envelope");
    }
    if (xmlNode* fault = xml::FindFirst(body->children, "Fault")) {
        // SOAP 1.2 names the reason Reason/Text, SOAP 1.1 faultstring.
        auto reason = xml::FirstText(fault, "Text");
        if (!reason) {
            reason = xml::FirstText(fault, "faultstring");
        }
        throw AspSmsError("ASPSMS answered with a SOAP fault: " +
                          (reason ? std::string(Trim(*reason)) : std::string("(no reason given)")));
    }
    // The result element is the operation name plus "Result", e.g. "SendTextSMSResult".
    const std::string resultName = std::string(operation) + "Result";
    const auto result = xml::FirstText(body, resultName);
    if (!result) {
        throw AspSmsError("the ASPSMS answer holds no " + resultName);
    }
    return *result;
}

std::string TASPSMS::call(std::string_view operation, const std::string& envelope) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    // An empty interface address falls back to the default gateway address.
    request.url = UrlInterface.empty() ? std::string(kAspSmsDefaultUrl) : UrlInterface;
    request.readTimeout = ReadTimeout;
    request.setBody(envelope, "application/soap+xml; charset=utf-8; action=\"" + Namespace + "/" +
                                  std::string(operation) + "\"");
    const net::HttpResponse response = client_.send(request);
    // A redirect is not followed, so the envelope with the password is only posted to the
    // configured address.
    net::checkNoRedirect(response);
    try {
        // A SOAP fault comes with status 500: its reason says more than the status line.
        return ReadResult(response.body, operation);
    } catch (const AspSmsError& e) {
        // When the body is unreadable but no fault, an error status is reported by checkStatus
        // before the body's error.
        if (response.statusCode >= 400 &&
            std::string_view(e.what()).find("SOAP fault") == std::string_view::npos) {
            net::checkStatus(response);
        }
        // Errors are rethrown with the password masked when one is set.
        if (AccountPwd.empty()) {
            throw;
        }
        throw AspSmsError(net::maskKnownSecrets(e.what(), {AccountPwd}));
    }
}

bool TASPSMS::sendSMS() {
    if (!startJob()) {
        return false;
    }
    const std::string answer = call("SendTextSMS", BuildSendTextSMS(RecipientsText(Recipient)));
    // Only the exact answer "StatusCode:1" counts as sent; errors of either call reach the caller.
    if (answer == "StatusCode:1") {
        return true;
    }
    // On any other code a second call fetches its description, which becomes the status message.
    StatusMsg = call("GetStatusCodeDescription", BuildGetStatusCodeDescription(answer));
    return false;
}

}  // namespace ov::messages
