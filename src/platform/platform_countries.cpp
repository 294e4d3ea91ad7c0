// The platform's countries and their languages fill the school's language table. A language
// the platform lists for several countries is one row: the write matches its name.

#include <cctype>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datamod.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/main_connection.h"
#include "platform/platform_exchanges.h"
#include "platform/platform_import.h"

namespace ov {
namespace {

// Upper-cases byte by byte with the current C locale. The cast to unsigned char keeps bytes above
// 127, such as UTF-8 parts, from reaching toupper as negative values, which it does not accept.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// An empty answer from the platform returns true with nothing written. A document that cannot be
// read raises out of ReadPlatformCountries before the transaction exists.
bool CheckCountries(Tdm_data& dm) {
    if (!dm.ConnectDB("ski")) {
        dm.TimeMessage("Keine Verbindung zum Datenbank - Server möglich!", DlgType::Warning,
                       Buttons::Ok, 5000, mrOk);
        return false;
    }
    const MainConnection connection(dm);
    std::string text;
    {
        TPlatformImport import(dm);
        text = import.GetCountries();
    }
    if (text.empty()) {
        return true;
    }
    const std::vector<TPlatformCountry> countries = ReadPlatformCountries(text);
    db::Transaction tx(dm.ib_db);
    // MATCHING (name) makes a language listed under two countries update one row, so its ABK ends
    // up as whatever the later country gives.
    db::Query write(tx,
                    "UPDATE OR INSERT INTO sprache (name, abk) VALUES (:name, :abk) MATCHING "
                    "(name)");
    const auto name = write.param("name");
    const auto abk = write.param("abk");
    for (const auto& country : countries) {
        for (const auto& language : country.Languages) {
            try {
                write.set(name, language.LanguageName);
                write.set(abk, UpperAscii(language.isoShort));
                write.execute();
                // Each language is committed on its own, so a later failure rolls back only its
                // own write and leaves the earlier rows in place.
                tx.commit();
            } catch (const std::exception& e) {
                dm.TimeMessage(e.what(), DlgType::Error, Buttons::Ok, 5000, mrOk);
                tx.rollback();
                // The database's own message appears only in the warning; the raised text carries
                // just the language's name.
                throw std::runtime_error(
                    "Fehler beim Einfügen einer Sprache in Funktion: CheckCountries! (" +
                    language.LanguageName + ")");
            }
        }
    }
    return true;
}

}  // namespace ov
