// Pieces of the SQL text that catalog objects write for their own
// definitions (the DDL that re-creates them): the line break between
// clauses and quoted names and descriptions.
#pragma once

#include <string>
#include <string_view>

#include "qlxcatobj.h"
#include "qlxquote.h"

namespace qlx {

inline constexpr const char* kLineBreak = "\r\n";

// A clause of the definition on a line of its own.
inline std::string Line(const std::string& clause) { return kLineBreak + clause; }

// A name as a quoted SQL identifier.
inline std::string QuotedName(std::string_view name) { return QuoteText(name, '"'); }

// A description as a quoted literal, without trailing blanks.
inline std::string QuotedDescription(const std::string& text) {
  return QuoteText(TQLXConfigObject::TrimForSQL(text), '\'');
}

}  // namespace qlx
