// TQLXDatabaseStatement: the compiled form of one SQL statement a client
// prepares in a database: its text and the tree made from it. Besides what a
// catalog's own statements allow, its grammar takes `?` parameter markers,
// database qualifiers and the INTO clause of a SELECT. It belongs to no
// catalog object, so a new text only unprepares it.
//
// Not thread-safe: a statement belongs to its session's thread.
#pragma once

#include "qlxcatexpr.h"

namespace qlx {

class TQLXDatabaseStatement : public TQLXCatalogStatement {
 public:
  // REQUIRES: catalog outlives the statement.
  explicit TQLXDatabaseStatement(TQLXConfigObject* catalog)
      : TQLXCatalogStatement(nullptr, catalog) {}

  TQLXExprTokenPtr Parse() override;
  void TextChanged() override;
};

}  // namespace qlx
