#pragma once

// JSON functions of the original program's TGlobal, as free functions, on nlohmann::json.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Makes a text safe for a JSON text value written by a writer that escapes only the double
// quote: CR LF becomes one blank; then \b \t \n \f \r, other control characters and every
// character from U+0080 on become escapes ("\u00FC", upper-case hex; UTF-16 surrogate pairs
// above U+FFFF), "/" becomes "\/" and "\" becomes "\\". The double quote is left alone. An
// invalid UTF-8 byte becomes "\uFFFD". The result is pure ASCII.
std::string EscapeJSONText(std::string_view text);

// JSON true exactly for 1.
nlohmann::json JSONBool(int value);

// A JSON array of the lines in order, each with CR LF replaced by a blank.
nlohmann::json StringListToJSONArray(const std::vector<std::string>& lines);

}  // namespace ov
