#include "qlxdbstatement.h"

#include "qlxparser.h"

namespace qlx {

namespace {

// A catalog statement's grammar (queries, schema qualifiers, qualified
// names) with parameter markers, database qualifiers and SELECT ... INTO.
constexpr TQLXParseFlags kClientStatementFlags = pfSchemaQualifier | pfQualifiedNames |
                                                 pfQueries | pfParameters | pfDatabaseQualifier |
                                                 pfInto;
static_assert(kClientStatementFlags.Bits() == 0x4000E44);

}  // namespace

TQLXExprTokenPtr TQLXDatabaseStatement::Parse() {
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseStatement(kClientStatementFlags) : nullptr;
}

void TQLXDatabaseStatement::TextChanged() {
  TQLXCompiledExpr::TextChanged();
}

}  // namespace qlx
