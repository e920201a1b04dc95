// What the table benchmarks on disk share: the peak resident size of the
// process, and the table "B" (row id, Integer "ID" primary key, VarChar(30)
// "NAME" under the English linguistic collation with the index "BYNAME",
// Integer "QTY", VarChar(40) "NOTE", and with withText a CLOB "TEXT") added to
// a catalog tree's schema.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace bench_table_b {

using namespace qlx;

constexpr Int32 ENGLISH = 1033;

// The peak resident size since the last reset, in MB (Linux).
inline double PeakResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
inline void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Validated, with its structure checksum; no files yet.
inline TQLXBaseTable* AddTableB(table_test::CatalogTree& tree, bool withText = false) {
  using table_test::TableTree;
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
  table->SetName("B");
  table->AddRowIDColumn();
  TableTree::AddColumn(*table, {"ID", DT_INTEGER});
  TableTree::AddColumn(*table, {"NAME", DT_CHAR, ST_NONE, 30})->SetCollation(ENGLISH);
  TableTree::AddColumn(*table, {"QTY", DT_INTEGER});
  TableTree::AddColumn(*table, {"NOTE", DT_CHAR, ST_NONE, 40});
  if (withText) TableTree::AddColumn(*table, {"TEXT", DT_BLOB, ST_CLOB});
  TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"ID"});
  TableTree::AddIndex(*table, "BYNAME", {"NAME"});
  table->SetLockNumber(tree.catalog.NextTableNumber());
  tree.Schema().BaseTables().Add(table.get());
  TQLXBaseTable* added = table.release();
  added->Validate();
  added->UpdateStructureChecksum();
  return added;
}

}  // namespace bench_table_b
