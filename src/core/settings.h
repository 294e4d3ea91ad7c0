#pragma once

// Settings of the school kept in the database table app_settings, addressed by section
// and ident. Nothing is cached: the next read sees a change made by the main application.

#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/query.h"

namespace ov {

// The value of (section, ident), or `defaultValue` when there is no row; a row whose val is
// NULL gives NULL (monostate), not the default. Rolls back and rethrows on error.
db::Value ReadSetting(db::Connection& connection, std::string_view section, std::string_view ident,
                      db::Value defaultValue);

// Updates the scope-1 row of (section, ident). Only updates: without such a row nothing is
// stored and the result is still true. Rolls back and rethrows on error.
bool WriteSetting(db::Connection& connection, std::string_view section, std::string_view ident,
                  std::string_view value);

// Conversions of a setting value, as the school's application stores them (text).
// NULL gives "" / the default; text that is no number or boolean throws
// std::invalid_argument naming the text.
std::string VarToStr(const db::Value& v);
bool VarToBool(const db::Value& v, bool defaultValue = false);
int VarToInt(const db::Value& v, int defaultValue = 0);

}  // namespace ov
