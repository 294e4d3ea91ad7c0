#pragma once

// The reservation form of a mailed form: the mail text turned into the form object, without
// the database, so that it can be fuzzed alone.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/locale.h"

namespace ov::mail {

// A text that gives no form object at all (it is neither a JSON object nor valid UTF-8).
class FormTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value part of one label line: the text after the first ':' without the one character
// right after it, trimmed, with every '\'' removed ("Vorname: Anna" -> "Anna",
// "Vorname:Anna" -> "nna"). Without a ':' the value is empty.
std::string ExtractLabelValue(std::string_view line);

// The form object of a mail text: the text itself when it is one JSON object (JSON form),
// else the members the label lines name (label form; an object without members when no line
// names one). Dates in a label form are checked against the locale's short date format
// ("Beginn:" with a date that does not parse means tomorrow, from `clock`). Throws
// FormTextError for a text that is not valid UTF-8 and no JSON object.
nlohmann::json FormTextToJson(std::string_view text, const FormatSettings& fs, const Clock& clock);

// A member of the form object as text: a string as it is, a number as its decimal text, a
// Boolean as "true"/"false", null or absent as "", an object or array as compact JSON.
std::string FormMemberText(const nlohmann::json& form, const char* member);

// Whether the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace ov::mail
