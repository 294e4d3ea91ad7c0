/*
 * Turns the text of a mailed form into one JSON form object. FormTextToJson first tries the whole
 * text as a JSON object, with a cap on nesting depth. Failing that, it requires valid UTF-8 and
 * reads the text line by line: each line is tested against every kLabels entry, and each match's
 * value comes from ExtractLabelValue and goes through SetMember's per-label rules. SequenceLength
 * and FirstCharacters cut values by characters, not bytes, which holds up because IsValidUtf8 has
 * already passed the text. FormMemberText reads one member back as text.
 */
#include "mail/form_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace ov::mail {

namespace {

struct Label {
    const char* text;
    const char* member;
};

// The labels of a label form and the members they fill, in the order a line is tested.
constexpr std::array<Label, 31> kLabels{{
    {"Vorname:", "vorname"},
    {"Nachname:", "nachname"},
    {"Gebdat:", "gebdat"},
    {"Adresse:", "adresse"},
    {"Plz:", "plz"},
    {"Ort:", "ort"},
    {"Email:", "email"},
    {"Telefon:", "telefon"},
    {"Kurstyp:", "kurstyp"},
    {"Kurstyp1:", "kurstyp1"},
    {"Kurstyp2:", "kurstyp2"},
    {"Kurstyp3:", "kurstyp3"},
    {"Beginn:", "datum"},
    {"Bemerkung:", "bemerkung"},
    {"Unterkunft:", "unterkunft"},
    {"Kondition:", "kondition"},
    {"Zusatz:", "zusatz"},
    {"Profil-Key:", "profilkey"},
    {"Profil-String:", "profilstr"},
    {"Treffpunkt:", "treffpunkt"},
    {"Zusatzpersonen:", "personen"},
    {"Dauer:", "dauer"},
    {"Verlaengerung:", "verlaengerung"},
    {"Von1:", "uvon1"},
    {"Bis1:", "ubis1"},
    {"Von2:", "uvon2"},
    {"Bis2:", "ubis2"},
    {"Vermittler:", "vermittler"},
    {"Barcode:", "barcode"},
    {"SL_ID:", "sl_id"},
    {"Staatencode:", "staatencode"},
}};

// Both limits count characters (code points), since FirstCharacters steps over whole UTF-8
// sequences.
constexpr std::size_t kMaxTelefon = 50;
constexpr std::size_t kMaxBemerkung = 1000;
// A JSON form is one flat object; nesting this deep is no form and is read as label lines
// instead of being built (and torn down) recursively.
constexpr int kMaxJsonDepth = 32;

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
    // ASCII bytes and stray continuation bytes (0x80 to 0xBF) both count as one byte; 0xC3 gives
    // 2, 0xE2 gives 3, 0xF0 gives 4.
    if (lead < 0xC0) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    return 4;
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        pos += SequenceLength(static_cast<unsigned char>(text[pos]));
    }
    // The min keeps the cut inside the text when a last sequence is shorter than its lead byte
    // claims.
    return std::string(text.substr(0, std::min(pos, text.size())));
}

// Works byte by byte, so `chars` must be ASCII; removing ASCII bytes never breaks valid UTF-8,
// because they never occur inside a multi-byte sequence.
std::string Without(std::string_view text, std::string_view chars) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (chars.find(c) == std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

std::optional<nlohmann::json> JsonObject(std::string_view text) {
    // Only a text whose first non-blank character is '{' is parsed as JSON; anything else goes
    // straight to the label lines.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') {
        return std::nullopt;
    }
    struct TooDeep {};
    try {
        // The callback sees each parse event with its depth, so throwing TooDeep stops the parse
        // before deeper levels are built. Like a parse error, it ends in nullopt, and the text is
        // then read as label lines.
        nlohmann::json value = nlohmann::json::parse(
            text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxJsonDepth) {
                    throw TooDeep{};
                }
                return true;
            });
        if (value.is_object()) {
            return value;
        }
    } catch (const nlohmann::json::exception&) {
    } catch (const TooDeep&) {
    }
    return std::nullopt;
}

// One label's value into the form, with the rules some labels have.
void SetMember(nlohmann::json& form, const Label& label, std::string value,
               const FormatSettings& fs, const Clock& clock) {
    const std::string_view text = label.text;
    // An empty or "-" date leaves the member unset. A date TryStrToDate rejects becomes an empty
    // Gebdat but a Beginn of DateToStr(today + 1).
    if (text == "Gebdat:" || text == "Beginn:") {
        if (value.empty() || value == "-") {
            return;
        }
        if (!TryStrToDate(value, fs, clock)) {
            value = text == "Gebdat:" ? std::string() : DateToStr(AddDays(clock.today(), 1), fs);
        }
    } else if (text == "Telefon:") {
        value = FirstCharacters(value, kMaxTelefon);
    } else if (text == "Bemerkung:") {
        // The quotes and colons are removed before the cut, so the 1000 characters count only what
        // remains.
        value = FirstCharacters(Without(value, "':"), kMaxBemerkung);
    }
    // A label found on several lines keeps the value of the last one.
    form[label.member] = std::move(value);
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0, 0xC1 and 0xF5 and above can never start a valid sequence and are rejected here.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + n > s.size()) {
            return false;
        }
        // 0x7F >> n keeps the lead byte's payload bits: 0x1F for n = 2, 0x0F for n = 3, 0x07 for n
        // = 4.
        unsigned cp = c & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values beyond U+10FFFF, and
        // surrogates (ED A0 80 decodes to 0xD800).
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string ExtractLabelValue(std::string_view line) {
    const auto colon = line.find(':');
    // A colon at the very end of the line also gives an empty value.
    if (colon == std::string_view::npos || colon + 1 >= line.size()) {
        return {};
    }
    // The one character after the colon (normally the blank) is skipped whole, also when it
    // is not ASCII, so the value stays valid UTF-8.
    const std::size_t skip = SequenceLength(static_cast<unsigned char>(line[colon + 1]));
    std::string_view value =
        colon + 1 + skip >= line.size() ? std::string_view() : line.substr(colon + 1 + skip);
    // Every byte up to ' ', control characters included, counts as blank; bytes of multi-byte
    // sequences are never trimmed.
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!value.empty() && isBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isBlank(value.back())) {
        value.remove_suffix(1);
    }
    return Without(value, "'");
}

nlohmann::json FormTextToJson(std::string_view text, const FormatSettings& fs, const Clock& clock) {
    // A JSON form is returned as it stands, without SetMember's rules.
    if (auto object = JsonObject(text)) {
        return std::move(*object);
    }
    if (!IsValidUtf8(text)) {
        throw FormTextError("the form text is neither a JSON object nor valid UTF-8 text");
    }
    nlohmann::json form = nlohmann::json::object();
    std::size_t start = 0;
    // The <= also reads the piece after the last line end, even an empty one.
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // Labels match as case-sensitive substrings anywhere in the line. "Vorname: A Nachname: B"
        // sets both members, each to the value after the first colon ("A Nachname: B").
        for (const Label& label : kLabels) {
            if (line.find(label.text) != std::string_view::npos) {
                SetMember(form, label, ExtractLabelValue(line), fs, clock);
            }
        }
        // CR LF counts as one line end; a lone CR or LF ends a line too.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
    return form;
}

std::string FormMemberText(const nlohmann::json& form, const char* member) {
    if (!form.is_object()) {
        return {};
    }
    const auto it = form.find(member);
    if (it == form.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // The replace handler puts U+FFFD in place of invalid UTF-8 in nested strings instead of
    // throwing; -1 gives compact output.
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ov::mail
