// The partner export's selections and the JSON rows built from them.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamod.h"
#include "core/date_functions.h"
#include "core/db/query.h"
#include "core/json_functions.h"
#include "core/settings.h"
#include "core/stop.h"
#include "core/text_functions.h"
#include "platform/platform_export.h"

namespace ov {
namespace {

// Builds the rows the partner export sends: each selection runs one query, turns every result row
// into the text of one JSON object through RowWriter, and collects those texts with their ids in a
// KadenzosRows. The four contact kinds share ContactSelect or PersonSelect for their SQL and
// SelectContacts for the loop, while the two booking kinds share SelectBookings, whose SQL is
// loaded from a text resource. The row cap and the booking start date come from the school's
// ONLINE_SHOP settings. Every selection closes its query and commits before returning, and Finish
// turns an empty outcome into nullopt.
constexpr std::string_view kSection = "ONLINE_SHOP";

// One JSON object written member by member, in the order of the calls.
class RowWriter {
public:
    // The value is quoted and escaped by KadenzosJSONText; raw is for member values that are
    // already JSON, such as arrays and JSONBool texts.
    RowWriter& text(std::string_view name, std::string_view value) {
        return raw(name, KadenzosJSONText(value));
    }
    RowWriter& number(std::string_view name, std::int64_t value) {
        return raw(name, std::to_string(value));
    }
    RowWriter& boolean(std::string_view name, bool value) {
        return raw(name, value ? "true" : "false");
    }
    RowWriter& raw(std::string_view name, std::string_view json) {
        // out_ starts as "{" (size 1), so the first member gets no comma; after number("a", 1)
        // out_ is {"a":1 (size 6), and the next member is preceded by a comma.
        out_ += out_.size() > 1 ? ",\"" : "\"";
        out_.append(name).append("\":").append(json);
        return *this;
    }
    // Returns a closed copy and leaves out_ open, so done does not end the writer.
    std::string done() { return out_ + "}"; }

private:
    // The object so far, always without its closing brace.
    std::string out_ = "{";
};

std::string Text(const db::Query& q, std::string_view column) {
    return q.field(column).asString();
}

std::string Trimmed(const db::Query& q, std::string_view column) {
    return std::string(Trim(q.field(column).asString()));
}

std::string IsoDate(const db::Query& q, std::string_view column) {
    return DateToISODate(q.field(column).get<db::Date>());
}

std::string IsoDateTime(const db::Query& q, std::string_view column) {
    return DateTimeToISO(q.field(column).get<db::Timestamp>());
}

// The row cap bound to :max_count in every selection, read from
// ECommerceKadenzosExportJournalMaxExport with the text "100" as the setting's default.
int MaxExport(Tdm_data& dm) {
    return VarToInt(dm.GetSettingFromSkischool(kSection, "ECommerceKadenzosExportJournalMaxExport",
                                               db::Value{std::string("100")}),
                    100);
}

std::string DefaultLanguage(Tdm_data& dm) {
    return GetDefaultLanguage(
        [&dm](std::string_view section, std::string_view ident) -> std::optional<std::string> {
            // The empty db::Value default marks a missing setting; the lookup then answers nullopt
            // instead of a text.
            const db::Value v = dm.GetSettingFromSkischool(section, ident, db::Value{});
            if (std::holds_alternative<std::monostate>(v)) {
                return std::nullopt;
            }
            return VarToStr(v);
        });
}

// ECommerceKadenzosExportJournalFromDate: the school's application stores the date as its
// day number (0 = none) or as a date text.
std::optional<db::Date> FromDate(Tdm_data& dm) {
    // The default "0" parses as day 0, which counts as no date, so an unset setting turns the
    // booking export off.
    const std::string text = std::string(Trim(VarToStr(dm.GetSettingFromSkischool(
        kSection, "ECommerceKadenzosExportJournalFromDate", db::Value{std::string("0")}))));
    if (text.empty()) {
        return std::nullopt;
    }
    std::string number = text;
    // A day number written with a decimal comma, such as "45000,5", parses as 45000.5 and is
    // truncated to day 45000 below.
    std::replace(number.begin(), number.end(), ',', '.');
    std::size_t used = 0;
    double days = 0;
    try {
        days = std::stod(number, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Only a text that stod consumes entirely is a day number; a date text with two dots stops
    // stod at its second dot, leaves used short of the size and goes to the date parser.
    if (used == number.size()) {
        // Zero and negative day numbers mean no date, and SelectBookings then selects nothing.
        if (days < 1) {
            return std::nullopt;
        }
        // The day number counts from kZeroDate; the cast drops any fraction.
        return AddDays(LocalDateTime{kZeroDate, db::Time{}}, static_cast<int>(days)).date;
    }
    const auto date = ParseDateFlexible(text, dm.formatSettings, dm.clock());
    // A text that is neither a day number nor a date raises out of SelectBookings to its caller.
    if (!date) {
        throw std::runtime_error(
            "the school setting ONLINE_SHOP ECommerceKadenzosExportJournalFromDate is no date: " +
            text);
    }
    return date;
}

// The languages member: the list text passes the text rule, is split at the commas, sorted
// without regard to case; an empty list becomes the default language alone.
std::string LanguagesArray(const std::string& list, const std::string& defaultLanguage) {
    std::vector<std::string> codes;
    std::string_view rest = list;
    // Empty pieces are skipped: "DE,,EN," yields DE and EN, and a list of commas alone falls back
    // to the default language.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view code = rest.substr(0, comma);
        if (!code.empty()) {
            codes.emplace_back(code);
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (codes.empty()) {
        codes.push_back(defaultLanguage);
    }
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    // Compares lower-case copies, so "en", "DE" sorts as "DE", "en"; stable_sort keeps codes that
    // differ only in case in their list order.
    std::stable_sort(codes.begin(), codes.end(), [&](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });
    std::string out = "[";
    for (const auto& code : codes) {
        if (out.size() > 1) {
            out += ',';
        }
        out += KadenzosJSONText(code);
    }
    return out + "]";
}

// With the language tables: language `sp` belongs to the person, by a booking's language link or
// by the person's profile key.
std::string LinkedLanguage(std::string_view journalColumn, std::string_view person,
                           std::string_view idColumn) {
    // The alias sp must be bound by the enclosing query, as in LanguagesColumn and
    // RemappedCondition. The profile-key test matches the trimmed key anywhere inside the person's
    // profilkey, and an empty key never matches.
    return "(EXISTS (SELECT 1 FROM journal j JOIN journal_sprache jsp\n"
           "          ON jsp.id_journal = j.j_id\n"
           "        WHERE j." +
           std::string(journalColumn) + " = " + std::string(person) + "." + std::string(idColumn) +
           " AND jsp.id_sprache = sp.sprach_id)\n"
           "  OR (TRIM(COALESCE(sp.profilkey, '')) <> ''\n"
           "      AND POSITION(TRIM(sp.profilkey) IN " +
           std::string(person) + ".profilkey) > 0))";
}

// The languages of a person as one comma-separated text of distinct upper-case codes, as a
// column of the selection; `journalColumn` is the journal's column that names the person,
// `person` the selection's alias of the person's row.
std::string LanguagesColumn(bool languageTables, std::string_view journalColumn,
                            std::string_view person, std::string_view idColumn) {
    // Distinct upper-case abbreviations of every language linked by LinkedLanguage, joined with
    // commas by the LIST aggregate.
    if (languageTables) {
        return "(SELECT LIST(DISTINCT UPPER(TRIM(sp.abk)), ',') FROM sprache sp\n"
               "  WHERE " +
               LinkedLanguage(journalColumn, person, idColumn) + ")";
    }
    // The parent is the lowest-id category named like a language heading; a child counts when a
    // booking of the person has its id between dollar signs in profilkey, so id 17 matches "$17$"
    // but not "$170$".
    return "(SELECT LIST(DISTINCT UPPER(s.name), ',') FROM slkat s\n"
           "  WHERE s.parent = (SELECT FIRST 1 p.slk_id FROM slkat p\n"
           "                    WHERE UPPER(p.name) IN ('SPRACHE', 'SPRACHEN', 'LANGUAGE',\n"
           "                                            'LANGUAGES', 'LINGUA', 'LINGUE')\n"
           "                    ORDER BY p.slk_id)\n"
           "    AND EXISTS (SELECT 1 FROM journal j WHERE j." +
           std::string(journalColumn) + " = " + std::string(person) + "." + std::string(idColumn) +
           "\n"
           "                  AND POSITION('$' || s.slk_id || '$' IN j.profilkey) > 0))";
}

// With the language tables: the person has a linked language changed since :last_update.
std::string RemappedCondition(std::string_view journalColumn, std::string_view person,
                              std::string_view idColumn) {
    // Used as the extra condition of PersonSelect, so a contact that already has a tracking row is
    // selected again when one of its linked languages changed.
    return "EXISTS (SELECT 1 FROM sprache sp\n"
           "  WHERE sp.mod_dat >= :last_update\n"
           "    AND " +
           LinkedLanguage(journalColumn, person, idColumn) + ")";
}

// The date of the last completed cycle, as the language re-mapping compares it.
db::Date LastUpdateDate(Tdm_data& dm) {
    // Only the date part: with the >= comparison, every change from the start of that day counts.
    return dm.GetLastUpdateTime().date;
}

// nullopt only when no row was built and none was dropped; a selection whose rows all failed still
// returns, so the caller sees the dropped notes.
std::optional<KadenzosRows> Finish(KadenzosRows rows) {
    if (rows.rows.empty() && rows.dropped.empty()) {
        return std::nullopt;
    }
    return rows;
}

// Builds one row; an error drops that row (noted) and the next row follows.
template <class Build>
void RowOrDrop(KadenzosRows& rows, std::string_view kind, std::int64_t id, Build&& build) {
    // The id is pushed only after its row was built, so rows and ids stay aligned index by index.
    try {
        rows.rows.push_back(build());
        rows.ids.push_back(id);
    } catch (const Cancelled&) {
        // A stop request ends the whole selection instead of being noted as a dropped row.
        throw;
    } catch (const std::exception& e) {
        rows.dropped.push_back("Kadenzo export: " + std::string(kind) + " " + std::to_string(id) +
                               " left out: " + e.what());
    }
}

// The portal link of a participant: one portal for all, or the portal of the company of
// the participant's latest booking; empty without portals.
struct Portals {
    // The number of customer portals; onlyDomain (MIN(domain)) is used only when it is 1.
    std::int64_t count = 0;
    std::string onlyDomain;
};

Portals ReadPortals(Tdm_data& dm) {
    Portals p;
    const auto q = dm.CreateDataSet();
    q->setSql("SELECT COUNT(*), MIN(domain) FROM customer_portal");
    q->open();
    p.count = q->field(0u).asInt64();
    p.onlyDomain = q->field(1u).asString();
    q->close();
    // The read opens its own transaction, committed here before the participant query runs.
    q->transaction().commit();
    return p;
}

void Commit(db::Query& q) {
    q.close();
    // Commits only an active transaction, so a query whose transaction has already ended can still
    // pass through here.
    if (q.transaction().active()) {
        q.transaction().commit();
    }
}

std::optional<KadenzosRows> SelectBookings(Tdm_data& dm, std::string_view resource,
                                           std::string_view kind) {
    // Without a start date no booking is selected and the kind counts as having nothing to send.
    const auto from = FromDate(dm);
    if (!from) {
        return std::nullopt;
    }
    KadenzosRows rows;
    const auto q = dm.CreateDataSet();
    q->setSql(LoadTextResource(resource));
    // Parameters of the resource SQL: earliest date, row cap and today's date under the name
    // heute.
    q->set("min_date", *from);
    q->set("max_count", MaxExport(dm));
    q->set("heute", dm.clock().now().date);
    for (q->open(); !q->eof(); q->next()) {
        const std::int64_t id = q->field("journal_id").asInt64();
        RowOrDrop(rows, kind, id, [&] {
            RowWriter w;
            // Member order is the partner's; buchungs_barcode repeats bestellcode and fremdnummer
            // repeats positions_barcode.
            w.number("journal_id", id)
                .number("bonnummer", q->field("bonnummer").asInt64())
                .text("bestellcode", Text(*q, "bestellcode"))
                .text("rechnung", Text(*q, "rechnung"))
                .text("buchungs_barcode", Text(*q, "bestellcode"))
                .text("erzeugungs_datum", IsoDateTime(*q, "erzeugungs_datum"));
            for (const char* c : {"unterkunft", "vorname", "nachname"}) {
                w.text(c, Text(*q, c));
            }
            w.text("geburtsdatum", IsoDateTime(*q, "geburtsdatum"));
            for (const char* c : {"titel", "geschlecht", "email", "sprache"}) {
                w.text(c, Text(*q, c));
            }
            // JSONBool's dump is already a JSON literal, so it goes in raw, not quoted.
            w.raw("akzeptiert_werbung", JSONBool(q->field("akzeptiert_werbung").asInt()).dump());
            for (const char* c :
                 {"strasse", "plz", "ort", "land", "positions_barcode", "artikel", "artikel_typ"}) {
                w.text(c, Text(*q, c));
            }
            // Every booking row is sent with storno false.
            w.boolean("storno", false)
                .text("storno_datum", IsoDateTime(*q, "storno_datum"))
                .text("skilehrer", Text(*q, "skilehrer"))
                .text("kursbeginn", IsoDateTime(*q, "kursbeginn"))
                .text("kursende", IsoDateTime(*q, "kursende"))
                .text("treffpunkt", Text(*q, "treffpunkt"))
                .text("fremdnummer", Text(*q, "positions_barcode"))
                .text("modifiziert", IsoDateTime(*q, "modifiziert"));
            for (const char* c : {"warengruppe1", "warengruppe2", "warengruppe3", "gruppenart",
                                  "artikel_typ2", "personal_salutation"}) {
                w.text(c, Text(*q, c));
            }
            return w.done();
        });
    }
    Commit(*q);
    return Finish(std::move(rows));
}

// A kind of contact the export sends: the rows' contact_type (also the name a left-out row is
// noted by), its table and key, and the table that tracks the contacts sent.
struct ContactKind {
    // Also the name under which a row that cannot be built is noted.
    std::string_view contactType;
    std::string_view table;
    std::string_view idColumn;
    std::string_view tracking;
};

// The contacts without tracking row and with an e-mail address, newest first.
std::string ContactSelect(std::string_view columns, const ContactKind& kind,
                          std::string_view extra = {}) {
    // Without extra the condition is (id > 0 AND no tracking row AND a non-blank email); with
    // extra it becomes ((that) OR extra), so rows matching extra are taken even when tracked or
    // without email. FIRST caps the count, newest ids first.
    const std::string id = "c." + std::string(kind.idColumn);
    return "SELECT FIRST :max_count " + std::string(columns) + "\nFROM " + std::string(kind.table) +
           " c\nWHERE " + (extra.empty() ? "" : "(") + "(" + id +
           " > 0 AND NOT EXISTS (SELECT 1 FROM " + std::string(kind.tracking) + " k WHERE k." +
           std::string(kind.idColumn) + " = " + id + ")\n  AND TRIM(COALESCE(c.email, '')) <> '')" +
           (extra.empty() ? "" : "\n  OR " + std::string(extra) + ")") + "\nORDER BY " + id +
           " DESC";
}

// The same for people, with their salutation (an.kurz) at hand.
std::string PersonSelect(std::string_view columns, const ContactKind& kind,
                         std::string_view extra) {
    std::string sql = ContactSelect(columns, kind, extra);
    // The join goes before the first "\nWHERE"; subqueries in the columns indent their WHERE after
    // the newline, so only the main clause matches, and the columns must keep it that way.
    sql.insert(sql.find("\nWHERE"), "\nLEFT JOIN anrede an ON an.anr_id = c.anrede");
    return sql;
}

// The members of a person's row that PersonSelect's columns give: names, salutation, birth
// date, gender and titles.
RowWriter& PersonMembers(RowWriter& w, const db::Query& q) {
    // Needs the columns vname, nname, kurz, gebdat, sex and titel in the selection.
    return w.text("first_name", Trimmed(q, "vname"))
        .text("last_name", Trimmed(q, "nname"))
        .text("personal_salutation", Text(q, "kurz"))
        .text("birth_date", IsoDate(q, "gebdat"))
        .text("gender", Text(q, "sex"))
        .text("titles", Text(q, "titel"));
}

// What becomes of a contact whose row cannot be built.
enum class RowError { LeaveOut, EndSelection };

// Runs a contact selection (with :last_update where `sinceLastUpdate`) and builds one row of
// each contact: its contact_type, then what fill(writer, query, id) writes.
template <class Fill>
std::optional<KadenzosRows> SelectContacts(Tdm_data& dm, const std::string& sql,
                                           const ContactKind& kind, bool sinceLastUpdate,
                                           RowError onError, Fill&& fill) {
    KadenzosRows rows;
    const auto q = dm.CreateDataSet();
    q->setSql(sql);
    q->set("max_count", MaxExport(dm));
    // :last_update is bound only when the SQL has the remap condition that uses it.
    if (sinceLastUpdate) {
        q->set("last_update", LastUpdateDate(dm));
    }
    for (q->open(); !q->eof(); q->next()) {
        const std::int64_t id = q->field(kind.idColumn).asInt64();
        const auto build = [&] {
            RowWriter w;
            w.text("contact_type", kind.contactType);
            fill(w, *q, id);
            return w.done();
        };
        // With EndSelection an error leaves the loop before Commit and reaches the caller, and the
        // rows built so far are lost.
        if (onError == RowError::LeaveOut) {
            RowOrDrop(rows, kind.contactType, id, build);
        } else {
            rows.rows.push_back(build());
            rows.ids.push_back(id);
        }
    }
    Commit(*q);
    return Finish(std::move(rows));
}

constexpr ContactKind kParticipants{"participant", "teilnehmer", "tn_id", "kadenzos_participant"};
constexpr ContactKind kEmployees{"employee", "skilehrer", "sl_id", "kadenzos_employee"};
constexpr ContactKind kHotels{"hotel", "unterkunft", "u_id", "kadenzos_hotel"};
constexpr ContactKind kSuppliers{"supplier", "lieferant", "lief_id", "kadenzos_supplier"};

}  // namespace

// Each double quote in EscapeJSONText's output gets one backslash before it, and the whole text is
// wrapped in double quotes.
std::string KadenzosJSONText(std::string_view text) {
    const std::string escaped = EscapeJSONText(text);
    std::string out = "\"";
    for (const char c : escaped) {
        if (c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool TPlatformExport::HasLanguageTables(Tdm_data& dm) {
    const auto q = dm.CreateDataSet();
    // Relation names are read from the Firebird system table in upper case; a count of 2 means
    // both tables exist.
    q->setSql(
        "SELECT COUNT(*) FROM rdb$relations\n"
        "WHERE rdb$relation_name IN ('SPRACHE', 'JOURNAL_SPRACHE')");
    q->open();
    const bool both = q->field(0u).asInt64() == 2;
    Commit(*q);
    return both;
}

std::optional<KadenzosRows> TPlatformExport::SelectParticipants(Tdm_data& dm, bool ALanguageRemap) {
    const bool languageTables = HasLanguageTables(dm);
    // Re-mapping needs the language tables; without them the plain selection of unsent
    // participants runs.
    const bool remap = ALanguageRemap && languageTables;
    const Portals portals = ReadPortals(dm);
    const std::string defaultLanguage = DefaultLanguage(dm);
    // portal_domain is the domain of the portal owned by the company of the course type of the
    // participant's latest booking (highest j_id).
    const std::string columns =
        "c.tn_id, c.vname, c.nname, an.kurz, c.gebdat, c.sex, c.titel, c.unterkunft, c.email,\n"
        "c.werbung, UUID_TO_CHAR(c.guuid) AS guuid,\n" +
        LanguagesColumn(languageTables, "teilnehmer", "c", "tn_id") +
        " AS languages,\n"
        "(SELECT cp.domain FROM customer_portal cp\n"
        "  WHERE cp.id_company = (SELECT FIRST 1 kt.id_company FROM journal j\n"
        "                         JOIN kurstyp kt ON kt.kt_id = j.kurstyp\n"
        "                         WHERE j.teilnehmer = c.tn_id ORDER BY j.j_id DESC)\n"
        "  ) AS portal_domain";
    const std::string sql = PersonSelect(
        columns, kParticipants, remap ? RemappedCondition("teilnehmer", "c", "tn_id") : "");
    return SelectContacts(
        dm, sql, kParticipants, remap, RowError::LeaveOut,
        [&](RowWriter& w, const db::Query& q, std::int64_t id) {
            std::string link;
            const std::string guuid = Trimmed(q, "guuid");
            // One portal links every participant to it; several link only participants whose
            // portal_domain is set; no portal or no match leaves the link empty.
            if (portals.count == 1) {
                link = portals.onlyDomain + "/" + guuid;
            } else if (portals.count > 1 && !q.field("portal_domain").isNull()) {
                link = Text(q, "portal_domain") + "/" + guuid;
            }
            PersonMembers(w, q)
                .text("accomodation", Text(q, "unterkunft"))
                .text("email", Trimmed(q, "email"))
                .raw("accepts_advertisement", JSONBool(q.field("werbung").asInt()).dump())
                .number("ovsports_id", id)
                .text("plarvo_link", link)
                .raw("languages", LanguagesArray(Text(q, "languages"), defaultLanguage));
        });
}

std::optional<KadenzosRows> TPlatformExport::SelectEmployees(Tdm_data& dm) {
    const bool languageTables = HasLanguageTables(dm);
    const std::string defaultLanguage = DefaultLanguage(dm);
    const std::string columns =
        "c.sl_id, c.vname, c.nname, an.kurz, c.gebdat, c.sex, c.titel, c.email, c.aktiv,\n" +
        LanguagesColumn(languageTables, "skilehrer", "c", "sl_id") + " AS languages";
    // With language tables, employees whose linked languages changed since the last cycle are
    // selected again even when already tracked.
    const std::string sql = PersonSelect(
        columns, kEmployees, languageTables ? RemappedCondition("skilehrer", "c", "sl_id") : "");
    return SelectContacts(dm, sql, kEmployees, languageTables, RowError::LeaveOut,
                          [&](RowWriter& w, const db::Query& q, std::int64_t id) {
                              PersonMembers(w, q)
                                  .text("email", Trimmed(q, "email"))
                                  .boolean("accepts_advertisement", false)
                                  .number("ovsports_id", id);
                              const auto aktiv = q.field("aktiv").get<int>();
                              // aktiv null or 0 is sent as 2, 1 as 1 and 2 as 3; any other value
                              // leaves active_state out of the row.
                              if (!aktiv || *aktiv == 0) {
                                  w.number("active_state", 2);
                              } else if (*aktiv == 1) {
                                  w.number("active_state", 1);
                              } else if (*aktiv == 2) {
                                  w.number("active_state", 3);
                              }
                              w.raw("languages",
                                    LanguagesArray(Text(q, "languages"), defaultLanguage));
                          });
}

// An error in a hotel's or a supplier's row ends the selection: it reaches ExportKadenzos.
std::optional<KadenzosRows> TPlatformExport::SelectHotels(Tdm_data& dm) {
    // Hotels and suppliers have no language or remap condition: only untracked rows with an email
    // address are selected.
    return SelectContacts(dm, ContactSelect("c.u_id, c.name, c.matchname, c.email", kHotels),
                          kHotels, false, RowError::EndSelection,
                          [](RowWriter& w, const db::Query& q, std::int64_t id) {
                              w.text("name", Text(q, "name"))
                                  .text("short_name", Text(q, "matchname"))
                                  .text("email", Trimmed(q, "email"))
                                  .boolean("accepts_advertisement", false)
                                  .number("ovsports_id", id);
                          });
}

std::optional<KadenzosRows> TPlatformExport::SelectSuppliers(Tdm_data& dm) {
    return SelectContacts(dm, ContactSelect("c.lief_id, c.name, c.email", kSuppliers), kSuppliers,
                          false, RowError::EndSelection,
                          [](RowWriter& w, const db::Query& q, std::int64_t id) {
                              w.text("name", Text(q, "name"))
                                  .text("email", Trimmed(q, "email"))
                                  .boolean("accepts_advertisement", false)
                                  .number("ovsports_id", id);
                          });
}

std::optional<KadenzosRows> TPlatformExport::SelectJournalBookings(Tdm_data& dm) {
    // The SQL comes from the text resource sel_kd_journal; reservations use sel_kd_reservierung
    // with the same row layout.
    return SelectBookings(dm, "sel_kd_journal", "journal booking");
}

std::optional<KadenzosRows> TPlatformExport::SelectReservationBookings(Tdm_data& dm) {
    return SelectBookings(dm, "sel_kd_reservierung", "reservation booking");
}

}  // namespace ov
