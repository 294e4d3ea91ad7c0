/*
 * Reads and writes rows of app_settings with one short query each, committing the query's
 * transaction afterwards, and turns stored values into strings, integers and booleans. VarToInt
 * and VarToBool both go through VarToStr, so every number or boolean is parsed from its text form.
 * VarToBool falls back to VarToInt for any text that is neither TRUE nor FALSE.
 */
#include "core/settings.h"

#include <charconv>
#include <stdexcept>

#include "core/db/sql_parse.h"

namespace ov {

db::Value ReadSetting(db::Connection& connection, std::string_view section, std::string_view ident,
                      db::Value defaultValue) {
    db::Query q(connection);
    q.setSql(
        "select ap.val\n"
        "from app_settings ap\n"
        "where ap.section = :section and ap.ident = :ident");
    q.set("section", section).set("ident", ident);
    q.open();
    // Only the first row found is used; with no row the caller's default comes back unchanged.
    if (!q.eof()) {
        defaultValue = q.field(0u).value();
    }
    q.transaction().commit();
    return defaultValue;
}

bool WriteSetting(db::Connection& connection, std::string_view section, std::string_view ident,
                  std::string_view value) {
    db::Query q(connection);
    q.setSql(
        "update app_settings set val = :pVal where section = :pSection and ident = :pIdent "
        "and id_app_scope = 1");
    q.set("pVal", value).set("pSection", section).set("pIdent", ident);
    q.execute();
    q.transaction().commit();
    // The number of updated rows is not checked, so a missing row still gives true.
    return true;
}

std::string VarToStr(const db::Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char buf[32];
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
            return std::string(buf, p);
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(db::Currency c) const { return c.toString(); }
        std::string operator()(db::Date d) const { return d.toString(); }
        std::string operator()(db::Time t) const { return t.toString(); }
        std::string operator()(db::Timestamp ts) const { return ts.toString(); }
        // The same spellings VarToBool recognises after upper-casing, so a boolean written through
        // here reads back.
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(Visitor{}, v);
}

int VarToInt(const db::Value& v, int defaultValue) {
    if (std::holds_alternative<std::monostate>(v)) {
        return defaultValue;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? 1 : 0;
    }
    std::string text = VarToStr(v);
    // Blanks are dropped at both ends, so "  42 " parses as 42; tabs and other white space stay
    // and make the value fail.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    std::size_t start = text.find_first_not_of(' ');
    std::string_view s = start == std::string::npos ? "" : std::string_view(text).substr(start);
    int out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars must consume the whole rest: a double 1.5 becomes "1.5", parsing stops after the
    // 1 and this throws, as it does for "+5" and for an out-of-range value.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
        throw std::invalid_argument("setting value '" + text + "' is not an integer");
    }
    return out;
}

bool VarToBool(const db::Value& v, bool defaultValue) {
    if (std::holds_alternative<std::monostate>(v)) {
        return defaultValue;
    }
    const std::string upper = db::upperAscii(VarToStr(v));
    if (upper == "TRUE") {
        return true;
    }
    if (upper == "FALSE") {
        return false;
    }
    try {
        // Any other text is read as an integer and is true when non-zero: "2" gives true, "yes"
        // throws.
        return VarToInt(v, 0) != 0;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("setting value '" + VarToStr(v) + "' is not a boolean");
    }
}

}  // namespace ov
