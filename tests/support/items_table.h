// "Items" of a database's default schema, with its files: Qty INTEGER,
// UnitCost DECIMAL(10,2), Total computed as Qty * UnitCost, Made DATE
// DEFAULT CURRENT_DATE, CHECK (Qty > 0). REQUIRES: the database is open.
#pragma once

#include <memory>

#include "db_peer.h"
#include "qlxconstraint.h"

namespace qlx::testing {

namespace items_table {
inline constexpr Int32 kQty = 1;
inline constexpr Int32 kUnitCost = 2;
inline constexpr Int32 kTotal = 3;
inline constexpr Int32 kMade = 4;
}  // namespace items_table

inline TQLXBaseTable& AddItemsTable(TQLXLocalDatabaseManager& db) {
  return DbPeer::AddTable(db, "Items", [](TQLXBaseTable& table) {
    using table_test::TableTree;
    TableTree::AddColumn(table, {"Qty", DT_INTEGER});
    TableTree::AddColumn(table, {"UnitCost", DT_DECIMAL, ST_NONE, 10, 2});
    TQLXColumn* total = TableTree::AddColumn(table, {"Total", DT_DECIMAL, ST_NONE, 10, 2});
    total->SetComputed(true);
    total->ComputedExpr()->SetText("Qty * UnitCost");
    TQLXColumn* made = TableTree::AddColumn(table, {"Made", DT_DATE});
    made->SetHasDefault(true);
    made->DefaultExpr()->SetText("CURRENT_DATE");
    TableTree::AddCheck(table, "CK_Qty", "Qty > 0");
  });
}

}  // namespace qlx::testing
