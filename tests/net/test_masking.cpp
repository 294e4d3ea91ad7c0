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

TEST(SecretNames, CoverCredentialsButNotLookalikes) {
    for (const char* name :
         {"password", "PASSWORD", "pwd", "Passwd", "pass", "pin", "secret", "client_secret",
          "token", "access_token", "refresh_token", "api_key", "apikey", "X-Api-Key", "pwdShopOV",
          "proxypw", "Kennwort", "newPassword", "X-Auth-Token"}) {
        EXPECT_TRUE(isSecretName(name)) << name;
    }
    for (const char* name : {"user", "username", "email", "passenger", "passport", "compass",
                             "shipping", "page", "description", "Content-Type"}) {
        EXPECT_FALSE(isSecretName(name)) << name;
    }
}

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
            {R"({"auth":{"access_token":"t","expires_in":3600}})",
             R"({"auth":{"access_token":"***","expires_in":3600}})"},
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
        {R"(<a key="k1"/><Password> p2 </Password>)", maskXml, {"p2"}},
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

TEST(MaskKnownSecrets, CatchesEveryKnownSpelling) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"echo s3cr3t!", {"s3cr3t!"}, "echo ***"},
        {"p=s3cr3t%21&q=1", {"s3cr3t!"}, "p=***&q=1"},
        {"p=a+b", {"a b"}, "p=***"},
        {R"({"x":"a\"b"})", {R"(a"b)"}, R"({"x":"***"})"},
        {"abcdef abc", {"abc", "abcdef"}, "*** ***"},
        {"nothing to hide", {"", "zzz"}, "nothing to hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maskKnownSecrets(c.text, c.secrets), c.expected);
    }
}

}  // namespace
}  // namespace ov::net
