/*
 * Pins the masking functions that keep secrets out of logs and messages. The cases cover which
 * names count as secret, how each dialect (URL, header line, form, JSON, XML) masks and reports
 * what it hid, how maskBody picks a dialect, and how known values are found in any encoding. Free
 * text, remote text, escapeControls and isCleartextUrl are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/net/masking.h"

namespace ov::net {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

using Masker = std::string (*)(std::string_view, std::vector<std::string>*);

void expectAll(const Cases& cases, Masker mask) {
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(mask(input, nullptr), expected);
    }
}

// Matching ignores case and finds secret words inside compound names such as "pwdShopOV". Names
// that merely contain the letters, like "passport", "monkey" or "keys", stay non-secret.
TEST(SecretNames, CoverCredentialsButNotLookalikes) {
    for (const char* name : {"password",      "PASSWORD",
                             "pwd",           "Passwd",
                             "pass",          "pin",
                             "secret",        "client_secret",
                             "token",         "access_token",
                             "refresh_token", "api_key",
                             "apikey",        "X-Api-Key",
                             "pwdShopOV",     "proxypw",
                             "Kennwort",      "newPassword",
                             "X-Auth-Token",  "key",
                             "KEY",           "auth",
                             "Auth",          "sig",
                             "signature",     "request_signature",
                             "private_key",   "access-key"}) {
        EXPECT_TRUE(isSecretName(name)) << name;
    }
    for (const char* name : {"user", "username", "email", "passenger", "passport", "compass",
                             "shipping", "page", "description", "Content-Type", "keyword", "monkey",
                             "author", "authority", "signal", "design", "keys"}) {
        EXPECT_FALSE(isSecretName(name)) << name;
    }
}

// The password in user info is masked but a bare user name is not. Encoded parameter names are
// judged after decoding, and every repeat of a secret parameter is masked.
TEST(MaskUrl, HidesUserInfoPasswordsAndSecretParameters) {
    expectAll(
        {
            {"https://h/p?token=abc&page=2", "https://h/p?token=***&page=2"},
            {"https://u:secret@h:8443/p", "https://u:***@h:8443/p"},
            {"/orders?Password=x#top", "/orders?Password=***#top"},
            {"https://h/p?pass%77ord=x", "https://h/p?pass%77ord=***"},
            {"https://h/p?api_key=k1&api_key=k2", "https://h/p?api_key=***&api_key=***"},
            {"https://h/p?user=anna&page=2", "https://h/p?user=anna&page=2"},
            {"https://anna@h/p", "https://anna@h/p"},
        },
        maskUrl);
}

// The scheme word is kept and only the credential is masked; with no scheme, the whole value goes.
// Every cookie value is masked while Set-Cookie attributes stay. Request lines mask their query.
TEST(MaskHeaderLine, KeepsSchemesAndNamesOnly) {
    expectAll(
        {
            {"Authorization: Basic dXNlcjpwdw==", "Authorization: Basic ***"},
            {"authorization: Bearer eyJhbGciOi", "authorization: Bearer ***"},
            {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: Basic ***"},
            {"Authorization: rawtoken", "Authorization: ***"},
            {"Cookie: PHPSESSID=abc; lang=de", "Cookie: PHPSESSID=***; lang=***"},
            {"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: sid=***; Path=/; HttpOnly"},
            {"X-Api-Key: k", "X-Api-Key: ***"},
            {"Content-Type: text/plain", "Content-Type: text/plain"},
            {"GET /orders?token=t HTTP/1.1", "GET /orders?token=*** HTTP/1.1"},
            {"POST http://shop.invalid/x?pwd=1 HTTP/1.1",
             "POST http://shop.invalid/x?pwd=*** HTTP/1.1"},
            {"HTTP/1.1 401 Unauthorized", "HTTP/1.1 401 Unauthorized"},
        },
        maskHeaderLine);
}

// An empty secret value still becomes ***, so the log does not reveal whether it was empty.
TEST(MaskFormBody, MasksSecretFieldsByTheirDecodedName) {
    expectAll(
        {
            {"user=u&password=p%26q&x=1", "user=u&password=***&x=1"},
            {"Pass%77ord=p", "Pass%77ord=***"},
            {"a=1&token=", "a=1&token=***"},
            {"a=1&b=2", "a=1&b=2"},
        },
        maskFormBody);
}

TEST(MaskJson, MasksValuesOfSecretMembersOfAnyType) {
    expectAll(
        {
            {R"({"user":"a","password":"p"})", R"({"user":"a","password":"***"})"},
            {R"({"data":{"access_token":"t","expires_in":3600}})",
             R"({"data":{"access_token":"***","expires_in":3600}})"},
            {R"({"auth":{"user":"u","expires_in":3600}})", R"({"auth":"***"})"},
            {R"({"pass\u0077ord":"p","k\u0065y":"k"})",
             R"({"pass\u0077ord":"***","k\u0065y":"***"})"},
            {R"({"sig":"s1","signature":"s2","key":"k"})",
             R"({"sig":"***","signature":"***","key":"***"})"},
            {R"({"Token" : 12345, "n": 1})", R"({"Token" : "***", "n": 1})"},
            {R"({"credentials":{"user":"u","pass":"p"},"x":[1]})",
             R"({"credentials":"***","x":[1]})"},
            {R"([{"apiKey":"k"},{"apiKey":"l"}])", R"([{"apiKey":"***"},{"apiKey":"***"}])"},
            {R"({"password":"a\"b}","x":"y"})", R"({"password":"***","x":"y"})"},
            {R"({"note":"password","password2":null})", R"({"note":"password","password2":"***"})"},
            {R"({"password":"abc)", R"({"password":"***")"},
        },
        maskJson);
}

// Names match after a namespace prefix. CDATA keeps its wrapper, comments are not scanned, and an
// empty element stays empty.
TEST(MaskXml, MasksSecretElementsAndAttributes) {
    expectAll(
        {
            {"<login><user>u</user><password>p</password></login>",
             "<login><user>u</user><password>***</password></login>"},
            {"<ns:Password>p</ns:Password>", "<ns:Password>***</ns:Password>"},
            {R"(<auth token="t" user='u'/>)", R"(<auth token="***" user='u'/>)"},
            {"<password><![CDATA[p<q]]></password>", "<password><![CDATA[***]]></password>"},
            {"<!-- password --><a>1</a>", "<!-- password --><a>1</a>"},
            {"<Password></Password>", "<Password></Password>"},
        },
        maskXml);
}

// A JSON or form content type decides the dialect; otherwise the body is inspected, so JSON sent
// as text/html is still masked.
TEST(MaskBody, ChoosesTheDialectByTypeOrContent) {
    struct Case {
        std::string body;
        std::string contentType;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"pwd":"x"})", "text/html", R"({"pwd":"***"})"},
        {R"("x")", "application/json", R"("x")"},
        {"<pwd>x</pwd>", "", "<pwd>***</pwd>"},
        {"pwd=x&a=1", "", "pwd=***&a=1"},
        {"pwd=x&a=1", "application/x-www-form-urlencoded", "pwd=***&a=1"},
        {"just text", "text/plain", "just text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " as " + c.contentType);
        EXPECT_EQ(maskBody(c.body, c.contentType), c.expected);
    }
}

// Hidden values are reported decoded, in order: percent escapes and '+' in forms, JSON escapes,
// and trimmed XML text. A secret object and a null are masked but not reported, while a number is
// reported as text.
TEST(Masking, ReportsTheValuesItHid) {
    struct Case {
        std::string input;
        Masker mask;
        std::vector<std::string> hidden;
    };
    const std::vector<Case> cases = {
        {"https://u:p%40ss@h/x?token=a%2Bb&page=2", maskUrl, {"p@ss", "a+b"}},
        {"password=M%C3%A4rz+1&user=anna", maskFormBody, {"März 1"}},
        {R"({"token":"t1","pin":1234,"secret":{"a":1},"pwd":null})", maskJson, {"t1", "1234"}},
        {R"(<a kind="k1"/><Password> p2 </Password>)", maskXml, {"p2"}},
        {R"(<a key="k1"/>)", maskXml, {"k1"}},
        {R"({"token":"a\"b\u00e4"})", maskJson, {"a\"bä"}},
        {"X-Api-Key: k3", maskHeaderLine, {"k3"}},
        {"Authorization: Bearer t4", maskHeaderLine, {"t4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> hidden;
        c.mask(c.input, &hidden);
        EXPECT_EQ(hidden, c.hidden);
    }
}

// A known secret is found plain, percent-encoded in either case or only in part, with '+' for
// space, JSON-escaped, as XML character references, or as base64 in either alphabet with or
// without padding. An empty secret is ignored.
TEST(MaskKnownSecrets, CatchesEveryKnownSpelling) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"echo s3cr3t!", {"s3cr3t!"}, "echo ***"},
        {"p=s3cr3t%21&q=1", {"s3cr3t!"}, "p=***&q=1"},
        {"p=%73%33cr3t!", {"s3cr3t!"}, "p=***"},
        {"p=a+b", {"a b"}, "p=***"},
        {R"({"x":"a\"b"})", {R"(a"b)"}, R"({"x":"***"})"},
        {"abcdef abc", {"abc", "abcdef"}, "*** ***"},
        {"nothing to hide", {"", "zzz"}, "nothing to hide"},
        // percent-encoding in lower case, and mixed with plain characters
        {"u=p%c3%a4ss%2fw", {"päss/w"}, "u=***"},
        {"u=p%C3%a4ss/w", {"päss/w"}, "u=***"},
        // JSON: \u escapes, also of a whole secret, surrogate pairs, short escapes
        {R"({"m":"\u0073\u0065\u0063ret"})", {"secret"}, R"({"m":"***"})"},
        {R"({"m":"p\u00e4ss\/w"})", {"päss/w"}, R"({"m":"***"})"},
        {R"(["a\ud83d\ude00b"])",
         {"a\xF0\x9F\x98\x80"
          "b"},
         R"(["***"])"},
        {R"("tab\tin")", {"tab\tin"}, R"("***")"},
        // XML character references
        {"<m>s&#101;cr&#x65;t &amp;x</m>", {"secret &x"}, "<m>***</m>"},
        // the secret alone in base64, standard and URL alphabet, with or without padding
        {"echo c2VjcmV0IQ==", {"secret!"}, "echo ***"},
        {"echo c2VjcmV0IQ.", {"secret!"}, "echo ***."},
        {"x -_-_Pw x", {"\xFB\xFF\xBF?"}, "x *** x"},
        // masking joins the text around a hit into a new hit
        {"aa*b", {"a*"}, "*****b"},
        // a secret of '*' only cannot be told from the mask
        {"a**b", {"**"}, "a**b"},
        // what merely looks like an encoding stays
        {"50%off 50%25off", {"50%off"}, "*** ***"},
    };
    // "abcdef abc" gives "*** ***", so the longer secret is masked whole. For "aa*b" with "a*",
    // the hit at index 1 gives "a***b", whose first two characters are "a*" again, which yields
    // "*****b". In "50%off", "%of" is no valid escape and stays literal, while "%25" decodes to
    // '%'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maskKnownSecrets(c.text, c.secrets), c.expected);
    }
}

// Values are found after key=value, "key: value", quoted values, embedded JSON, URLs, header lines
// and XML. Spaced "a = b", lookalikes like "keyword" and "12:30" stay. The two Passwort cases pin
// where a value ends: at the comma after leading text, otherwise at the end.
TEST(MaskFreeText, MasksQuotedPiecesOfAnExchange) {
    const Cases cases = {
        {R"(File "a.csv" could not be sent (HTTP_500): {"detail":"bad","token":"T0k3n"})",
         R"(File "a.csv" could not be sent (HTTP_500): {"detail":"bad","token":"***"})"},
        {"refused: user=anna&password=geheim&page=2", "refused: user=anna&password=***&page=2"},
        {"see https://h/p?sig=abc123, then retry", "see https://h/p?sig=***, then retry"},
        {R"(token="a b c" and more)", R"(token="***" and more)"},
        {"Error\r\nAuthorization: Basic dXNlcjpwdw==\r\nX: 1",
         "Error\r\nAuthorization: Basic ***\r\nX: 1"},
        {"<error><auth>k1</auth></error>", "<error><auth>***</auth></error>"},
        {"a = b, keyword=x, x==y", "a = b, keyword=x, x==y"},
        {"<p>token: T0k3n-1</p>", "<p>token: ***</p>"},
        {"Fehler, Passwort: geheim, bitte", "Fehler, Passwort: ***, bitte"},
        {"Passwort: geheim, bitte", "Passwort: ***"},
        {"denied (auth: Bearer abc.def)", "denied (auth: Bearer ***)"},
        {"at 12:30 sig:x1 https://h/", "at 12:30 sig:*** https://h/"},
        {R"({"note": "x", "pin" : 1})", R"({"note": "x", "pin" : "***"})"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(maskFreeText(input), expected);
    }
}

// Values learned from secret members are masked where they recur, but only long ones: "LongToken1"
// is masked inside echo while the pin's 1234 stays there.
TEST(MaskRemoteText, SpreadsLongLearnedValuesOnly) {
    EXPECT_EQ(maskRemoteText(R"({"token":"LongToken1","echo":"LongToken1 / 1234","pin":1234})"),
              R"({"token":"***","echo":"*** / 1234","pin":"***"})");
    EXPECT_EQ(maskRemoteText("sent pw hunter2 back", {"hunter2"}), "sent pw *** back");
}

TEST(EscapeControls, OneLineWithoutControlsOrBrokenUtf8) {
    const Cases cases = {
        {"plain Zürich €", "plain Zürich €"},
        {"a\nb\r\nc", "a\\nb\\r\\nc"},
        {"tab\there", "tab\\there"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {std::string("nul\x00x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\u009B2J"},
        {"bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"(C:\data\log)", R"(C:\data\log)"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const std::string once = escapeControls(input);
        EXPECT_EQ(once, expected);
        EXPECT_EQ(escapeControls(once), once) << "escaping twice changes nothing";
    }
    EXPECT_EQ(escapeControls("Lead\r\ncause\x1B\nnext\rx", LineBreaks::Keep),
              "Lead\r\ncause\\x1B\nnext\\rx");
}

// Any scheme other than https counts as cleartext, regardless of case and after leading spaces,
// and so does a URL with no scheme. Empty or blank strings do not.
TEST(CleartextUrl, OnlyHttpsIsEncrypted) {
    for (const char* url : {"http://shop.example/", "shop.example/", " HTTP://x", "ftp://x"}) {
        EXPECT_TRUE(isCleartextUrl(url)) << url;
    }
    for (const char* url : {"https://shop.example/", "HTTPS://x", "", "  "}) {
        EXPECT_FALSE(isCleartextUrl(url)) << url;
    }
}

}  // namespace
}  // namespace ov::net
