// The application-sized tables the catalog benchmarks build in the Default
// schema: "T0", "T1", ... with a row-id column, an integer "Id" and
// alternating CHAR(20) and INTEGER columns "C1", "C2", ..., the primary key
// on Id and two plain indexes (on C1, and on C2 and C3).
#pragma once

#include <memory>
#include <string>

#include "table_test_support.h"

namespace bench_catalog_tables {

// Built by append: GCC 12 warns falsely (-Wrestrict) on a literal + string.
inline std::string Numbered(const char* prefix, qlx::Int32 i) {
  return std::string(prefix).append(std::to_string(i));
}

// REQUIRES: columns >= 4.
inline void AddTables(qlx::table_test::CatalogTree& tree, qlx::Int32 tables, qlx::Int32 columns) {
  using namespace qlx;
  using table_test::ColumnDef;
  using table_test::TableTree;
  TQLXSchema& schema = tree.Schema();
  for (Int32 i = 0; i < tables; ++i) {
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(schema.BaseTables().NewMember().release()));
    table->SetName(Numbered("T", i));
    table->AddRowIDColumn();
    TableTree::AddColumn(*table, {"Id", DT_INTEGER});
    for (Int32 c = 1; c < columns; ++c)
      TableTree::AddColumn(*table, c % 2 ? ColumnDef{Numbered("C", c), DT_CHAR, ST_NONE, 20}
                                         : ColumnDef{Numbered("C", c), DT_INTEGER});
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Id"});
    TableTree::AddIndex(*table, "ByC1", {"C1"});
    TableTree::AddIndex(*table, "ByC2C3", {"C2", "C3"});
    table->SetLockNumber(tree.catalog.NextTableNumber());
    schema.BaseTables().Add(table.get());
    table.release()->UpdateStructureChecksum();
  }
}

}  // namespace bench_catalog_tables
