/*
 * Tests EscapeJSONText, JSONBool and StringListToJSONArray. The escape tests fix the exact output
 * for each kind of character. They then check that the escaped text, with the double quote escaped
 * by the test itself, parses with nlohmann::json back to the input, with each CR LF pair turned
 * into a blank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json_functions.h"

TEST(JsonFunctionsEscape, Characters) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Grüße", "Gr\\u00FC\\u00DFe"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a b"},
        {"a\rb", "a\\rb"},
        {"\r\r\n\n", "\\r \\n"},
        {"\b\t\f", "\\b\\t\\f"},
        {"\x01\x0B\x1F", "\\u0001\\u000B\\u001F"},
        {"a/b", "a\\/b"},
        {"C:\\temp", "C:\\\\temp"},
        {"say \"hi\"", "say \"hi\""},  // the writer escapes the quote
        {"\x7F~", "\x7F~"},
        {"5 €", "5 \\u20AC"},
        {"😀", "\\uD83D\\uDE00"},
        {"a\xFF"
         "b",
         "a\\uFFFDb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ov::EscapeJSONText(c.text), c.expected);
    }
}

TEST(JsonFunctionsEscape, WithTheQuoteEscapedItIsValidAsciiJson) {
    const std::string texts[] = {
        "Müller \"Hansi\"\r\nZweite Zeile\n\tEingerückt",
        "Pfad C:\\ski\\a/b — 5 € 😀",
        std::string("null\0byte", 9),
    };
    for (const auto& text : texts) {
        std::string body;
        for (char c : ov::EscapeJSONText(text)) {
            // EscapeJSONText leaves the double quote as it is, so the test escapes it before
            // wrapping the text in quotes.
            body += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        const std::string document = "\"" + body + "\"";
        // Every byte must be below 0x80, so the document is pure ASCII.
        EXPECT_TRUE(std::all_of(document.begin(), document.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        std::string expected = text;
        // Applies the same rule as the escape: each CR LF pair becomes one blank.
        for (std::size_t p; (p = expected.find("\r\n")) != std::string::npos;) {
            expected.replace(p, 2, " ");
        }
        EXPECT_EQ(nlohmann::json::parse(document).get<std::string>(), expected);
    }
}

TEST(JsonFunctions, JSONBoolIsTrueOnlyForOne) {
    EXPECT_EQ(ov::JSONBool(1), nlohmann::json(true));
    // Any value other than 1, negative ones included, gives false.
    for (int v : {0, -1, 2, 100}) {
        EXPECT_EQ(ov::JSONBool(v), nlohmann::json(false)) << v;
    }
    EXPECT_TRUE(ov::JSONBool(0).is_boolean());
}

TEST(JsonFunctions, StringListToJSONArray) {
    // Elements get the CR LF rule but stay UTF-8, since dump writes Ü as it is.
    EXPECT_EQ(ov::StringListToJSONArray({"de", "a\r\nb", "", "Ü"}).dump(),
              R"(["de","a b","","Ü"])");
    EXPECT_EQ(ov::StringListToJSONArray({}).dump(), "[]");
}
