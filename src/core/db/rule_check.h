#pragma once

#include <string>
#include <string_view>

namespace ov {

// Why a conversion rule of the synchronisation service (an extra select expression of the
// export query) may not run; empty when it may. The export's read-only transaction keeps the
// rules from writing rows, but not from moving a generator (GEN_ID, NEXT VALUE FOR) or
// setting context variables (RDB$SET_CONTEXT): those are refused wherever they stand outside
// string literals and comments, in any case, with any white space or comments between the
// words, and as quoted identifiers. A string literal, quoted identifier or comment left open
// would swallow the query text after the rule, and an alternative string literal (q'...')
// is not read here: both are refused too.
std::string ConversionRuleRefusal(std::string_view sql);

}  // namespace ov
