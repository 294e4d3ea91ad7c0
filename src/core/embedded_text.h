#pragma once

#include <span>
#include <string_view>

namespace ov {

// A text file compiled into the program (SQL scripts, default texts).
struct EmbeddedText {
    std::string_view name;  // path relative to its folder, e.g. "schema/010_core.sql"
    std::string_view text;
};

namespace embedded {
// The school database scripts of db/, sorted by name.
std::span<const EmbeddedText> schoolDatabaseScripts();
// The texts of resources/ (SQL statements and default texts), sorted by name; read them
// with LoadTextResource.
std::span<const EmbeddedText> programResources();
}  // namespace embedded

}  // namespace ov
