// libFuzzer target for the form text of mailed reservation forms (mail/form_text.*).
//
// Besides "no crash, no leak, no undefined behaviour" every input is held to what the reader
// promises: it gives a JSON object or refuses with FormTextError (nothing else escapes); the
// same text gives the same object twice; the object writes as valid JSON that reads back
// equal; a label form's members are texts, "Telefon:" at most 50 characters and "Bemerkung:"
// at most 1000 without '\'' or ':'; the value of a label line has no '\'' and is trimmed unless
// the line held one (the value is trimmed before its apostrophes go, so "Huber '" keeps a blank).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/locale.h"
#include "mail/form_text.h"

namespace {

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_form_text: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::size_t Characters(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ov::FixedClock clock(ov::LocalDateTime{{2024, 1, 10}, {9, 0, 0, 0}});
    const ov::FormatSettings fs;

    const std::string value = ov::mail::ExtractLabelValue(text);
    if (value.find('\'') != std::string::npos) {
        Fail("label value keeps an apostrophe", value);
    }
    if (!value.empty() && text.find('\'') == std::string_view::npos &&
        (static_cast<unsigned char>(value.front()) <= ' ' ||
         static_cast<unsigned char>(value.back()) <= ' ')) {
        Fail("label value not trimmed", value);
    }

    nlohmann::json form;
    try {
        form = ov::mail::FormTextToJson(text, fs, clock);
    } catch (const ov::mail::FormTextError&) {
        try {
            (void)ov::mail::FormTextToJson(text, fs, clock);
        } catch (const ov::mail::FormTextError&) {
            return 0;
        }
        Fail("refused once, accepted once", text);
    }
    if (!form.is_object()) {
        Fail("not an object", form.dump());
    }
    if (ov::mail::FormTextToJson(text, fs, clock) != form) {
        Fail("two results", text);
    }
    std::string written;
    try {
        written = form.dump();
    } catch (const nlohmann::json::exception& e) {
        Fail("object does not write", e.what());
    }
    if (nlohmann::json::parse(written) != form) {
        Fail("object does not read back", written);
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    const bool jsonForm =
        first != std::string_view::npos && text[first] == '{' && nlohmann::json::accept(text);
    if (!jsonForm) {
        for (const auto& [member, v] : form.items()) {
            if (!v.is_string()) {
                Fail("label member not a text", member);
            }
        }
        const std::string phone = ov::mail::FormMemberText(form, "telefon");
        if (Characters(phone) > 50) {
            Fail("phone longer than 50", phone);
        }
        const std::string remark = ov::mail::FormMemberText(form, "bemerkung");
        if (Characters(remark) > 1000 || remark.find_first_of("':") != std::string::npos) {
            Fail("remark not cleaned", remark);
        }
    }
    return 0;
}
