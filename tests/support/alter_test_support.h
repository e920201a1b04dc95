// What an ALTER TABLE statement does to a work copy (made by
// TQLXTableMaintenance::CreateWorkCopy) before the commit: the clauses'
// edits, each ORing the restructure flags its clause asks for, so that the
// tests of the alteration's passes and of its commit start from the
// definitions the statement would leave.
//
// The work copy's index list mirrors the table's until the constraint pass:
// a dropped key constraint leaves its enforcing index in the list, an added
// one has none yet.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxindex.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx::testing {

// ALTER COLUMN: a new definition made from the column by change, compared
// with it, then assigned to it; the work copy validated again, so that its
// row layout is that of the changed column.
inline void AlterColumn(TQLXBaseTable& workCopy, const std::string& name,
                        const std::function<void(TQLXColumn&)>& change) {
  TQLXColumn& column = *table_test::TableTree::Column(workCopy, name);
  std::unique_ptr<TQLXConfigObject> member = workCopy.Columns().NewMember();
  auto& altered = static_cast<TQLXColumn&>(*member);
  altered.Assign(column, true);
  altered.SetSourceColumnIndex(column.SourceColumnIndex());
  change(altered);
  workCopy.AddRestructureFlags(altered.GetRestructureFlags(column));
  column.Assign(altered, true);
  column.SetSourceColumnIndex(altered.SourceColumnIndex());
  workCopy.Validate();
}

// ADD PRIMARY KEY / UNIQUE: the constraint only; its index comes with the
// rebuild. A primary key first takes the hidden one out (its index stays for
// the rebuild to drop).
inline TQLXConstraint* AddKeyConstraint(TQLXBaseTable& workCopy, TQLXConstraintType type,
                                        const std::string& name,
                                        const std::vector<std::string>& columns) {
  workCopy.AddRestructureFlags({rbRestructure, rbRebuildIndexes, rbConstraintsChanged, rbKeyAdded});
  if (type == CONSTRAINT_TYPE_PRIMARY_KEY && workCopy.RemoveHiddenPrimaryKey(true)) {
    workCopy.AddRestructureFlags({rbKeyDropped});
  }
  std::unique_ptr<TQLXConfigObject> member = workCopy.Constraints().NewMember();
  auto* key = static_cast<TQLXConstraint*>(member.get());
  key->SetName(name);
  key->SetConstraintType(type);
  for (const std::string& column : columns) {
    std::unique_ptr<TQLXConfigObject> entry = key->Columns()->NewMember();
    static_cast<TQLXColumnReference*>(entry.get())
        ->SetColumn(table_test::TableTree::Column(workCopy, column));
    key->Columns()->Add(entry.get());
    entry.release();
  }
  workCopy.Constraints().Add(key);
  return static_cast<TQLXConstraint*>(member.release());
}

// DROP CONSTRAINT of a key: the constraint goes, its index stays in the list.
// A dropped primary key brings the hidden one back, without an index yet.
inline void DropKeyConstraint(TQLXBaseTable& workCopy, const std::string& name) {
  auto* key = static_cast<TQLXConstraint*>(workCopy.Constraints().FindByName(name, true));
  const bool primary = key->ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY;
  workCopy.AddRestructureFlags({rbRestructure, rbRebuildIndexes, rbConstraintsChanged, rbKeyDropped});
  std::unique_ptr<TQLXConfigObject> removed = workCopy.Constraints().Extract(key);
  if (primary) {
    workCopy.AddHiddenPrimaryKey(true);
    workCopy.AddRestructureFlags({rbKeyAdded});
  }
}

// The index page size clause: storage compared first, as the statement does.
inline void SetIndexPageSize(TQLXBaseTable& workCopy, const TQLXBaseTable& table, Int32 size) {
  workCopy.SetIndexPageSize(size);
  workCopy.CompareStorage(table);
}

}  // namespace qlx::testing
