#pragma once

#include <string>
#include <string_view>
#include <vector>

// Lexical helpers over Firebird SQL text: they know strings, quoted identifiers and
// comments, so that ";" or ":name" inside them is never taken for syntax.
namespace ov::db {

// A statement with named parameters rewritten for the engine.
struct ParsedSql {
    std::string sql;                     // ":name" replaced by "?"
    std::vector<std::string> positions;  // parameter name (upper case) of each "?", in order
};

// Replaces ":name" placeholders by "?". Names are case-insensitive and may repeat. DDL that
// carries PSQL bodies (CREATE/ALTER/RECREATE ... PROCEDURE/TRIGGER etc.) is left alone, and in
// EXECUTE BLOCK only the header before the body's AS holds parameters: ":var" inside a
// PSQL body is a local variable.
ParsedSql parseNamedParameters(std::string_view sql);

struct ScriptStatement {
    std::string sql;  // without its terminator
    int line = 0;     // 1-based line where the statement starts
};

// Splits a script into statements at the current terminator (";" unless changed by
// "SET TERM x ;"), outside strings, quoted identifiers and comments. SET TERM commands are
// consumed; empty statements are dropped.
std::vector<ScriptStatement> splitScript(std::string_view script);

// Upper-case ASCII copy.
std::string upperAscii(std::string_view s);

// True when `name` is a plain SQL identifier (letter, then letters, digits, '_' or '$',
// at most 63 characters): the only form accepted for table or column names that come from
// outside.
bool isPlainIdentifier(std::string_view name);

}  // namespace ov::db
