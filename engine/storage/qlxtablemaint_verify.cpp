// VERIFY TABLE and REPAIR TABLE: the statement checks, the table's manager
// opened as each needs it, the verify status around the table manager's
// procedure, and the side table that keeps the rows a repair removes.
#include <memory>
#include <string>
#include <vector>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxdbhost.h"
#include "qlxmgrregistry.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxstoredvalue.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemaint_scope.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// Copies every row a repair removes into the side table, which is made (or
// found) on the first such row and held exclusively until the repair ends.
class TQLXSideTableSink : public TQLXRemovedRowSink {
 public:
  TQLXSideTableSink(TQLXTableMaintenance& maintenance, TQLXDatabaseHost& database,
                    TQLXTableManager& source)
      : maintenance_(maintenance), database_(database), source_(source) {
    source_.SetRemovedRowSink(this);
  }
  ~TQLXSideTableSink() override { source_.SetRemovedRowSink(nullptr); }
  TQLXSideTableSink(const TQLXSideTableSink&) = delete;
  TQLXSideTableSink& operator=(const TQLXSideTableSink&) = delete;

  void RowRemoved(TQLXRowValues& row, Int32 /*rowNumber*/, const std::string& /*reason*/) override {
    if (!side_) {
      TQLXBaseTable& table = maintenance_.RepairSideTable(source_.Table());
      side_ = std::make_unique<TQLXOpenedTable>(database_, table, TQLXConfigLockType::Exclusive);
    }
    TQLXTableManager& side = side_->Manager();
    TQLXBaseTable& sideTable = side.Table();
    std::unique_ptr<TQLXRowsetRow> buffer = side.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(side.GetRowsFile()->CharacterSet(),
                                                             sideTable.Columns(), side);
    values->SetRow(buffer.get());
    try {
      values->SetAllNull();
      TQLXColumns& columns = sideTable.Columns();
      for (Int32 i = 0; i < columns.Count(); ++i) {
        TQLXColumn& column = *columns.GetItem(i);
        auto* from = static_cast<TQLXColumn*>(row.Columns().FindByName(column.Name(), false));
        const TQLXRowValue* value = from != nullptr ? row.ValueOf(*from) : nullptr;
        // Bytes that are no value of the column stay out: the copy keeps
        // NULL there, and the row's values that are values.
        if (value != nullptr && !from->Computed() && !StoredValueFault(*from, row.Image()).empty())
          continue;
        TQLXRowValue* target = values->ValueOf(column);
        if (value != nullptr && target != nullptr) target->Assign(*value);
      }
      Int32 number = 0;
      Int32 version = 0;
      Int32 updateCount = 0;
      side.InsertRow(*values, number, version, updateCount, true);
    } catch (...) {
      values->SetRow(nullptr);
      throw;
    }
    values->SetRow(nullptr);
    source_.LogLine(
        FormatText("The row %s of the %s %s was kept in the %s %s",
                   {source_.PrimaryKeyText(row), source_.TableTypeName(), source_.TableName(),
                    sideTable.GetTypeName(), sideTable.Name()}));
  }

 private:
  TQLXTableMaintenance& maintenance_;
  TQLXDatabaseHost& database_;
  TQLXTableManager& source_;
  std::unique_ptr<TQLXOpenedTable> side_;
};

bool SameStoredColumns(TQLXBaseTable& a, TQLXBaseTable& b) {
  auto stored = [](TQLXBaseTable& t) {
    std::vector<TQLXColumn*> result;
    for (Int32 i = 0; i < t.Columns().Count(); ++i) {
      if (!t.Columns().GetItem(i)->Computed()) result.push_back(t.Columns().GetItem(i));
    }
    return result;
  };
  const std::vector<TQLXColumn*> left = stored(a);
  const std::vector<TQLXColumn*> right = stored(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const TQLXColumn& x = *left[i];
    const TQLXColumn& y = *right[i];
    if (CompareTextIgnoreCase(x.Name(), y.Name()) != 0 || x.DataType() != y.DataType() ||
        x.SubType() != y.SubType() || x.Length() != y.Length() || x.Scale() != y.Scale()) {
      return false;
    }
  }
  return true;
}

// A repair that fails part way may already have cleared the flag of a
// write that did not complete, and left indexes half rebuilt, in a state a
// later VERIFY passes: the rows file's flag is set again and kept until the
// table closes, so that the next open asks for a repair and the next repair
// rebuilds every index. A failure here leaves the one that ended the repair
// to report.
void KeepRepairRequired(TQLXTableManager& manager) noexcept {
  try {
    TQLXTableFileManager* rows = manager.GetRowsFile();
    if (rows == nullptr || !rows->IsOpen() || !rows->UsesHeaderBracket()) return;
    rows->OpenWriteBracket(true);
    rows->BreakWriteBracket();
  } catch (...) {
  }
}

bool RunVerification(TQLXTableMaintenance& maintenance, TQLXMaintenanceHost& host,
                     const std::string& tableName, bool structureOnly, bool repair) {
  const TQLXMaintenanceStatement statement(
      host, FormatText(repair ? "REPAIR TABLE %s" : "VERIFY TABLE %s", {tableName}), tableName);
  TQLXBaseTable& table = statement.Table();
  TQLXDatabaseHost& database = host.Database();

  // While a repair runs, a file whose last write did not complete still opens.
  if (repair) table.SetStateFlag4();
  const TQLXFinally clearFlag([&table, repair] {
    if (repair) table.ClearStateFlag4();
  });
  TQLXOpenedTable opened(database, table,
                         repair ? TQLXConfigLockType::Exclusive : TQLXConfigLockType::Shared);
  TQLXTableManager& manager = opened.Manager();
  TQLXObjectLock readLock;
  if (!repair) readLock = TQLXObjectLock(manager, TQLXConfigLockType::Read);
  std::unique_ptr<TQLXSideTableSink> sink;
  if (repair) sink = std::make_unique<TQLXSideTableSink>(maintenance, database, manager);

  TQLXStorageSession& session = database.Session();
  const std::string typeName = table.GetTypeName();
  session.VerifyStatus(0, typeName, table.Name(), "");
  bool damaged = false;
  bool completed = false;
  try {
    completed = manager.VerifyAndRepair(damaged, repair, structureOnly);
  } catch (...) {
    if (repair) KeepRepairRequired(manager);
    session.VerifyStatus(1, typeName, table.Name(), "");
    throw;
  }
  session.VerifyStatus(completed ? 2 : 1, typeName, table.Name(), "");
  return damaged;
}

}  // namespace

bool TQLXTableMaintenance::VerifyTable(const std::string& tableName, bool structureOnly) {
  return RunVerification(*this, host_, tableName, structureOnly, false);
}

bool TQLXTableMaintenance::RepairTable(const std::string& tableName, bool structureOnly) {
  return RunVerification(*this, host_, tableName, structureOnly, true);
}

TQLXBaseTable& TQLXTableMaintenance::RepairSideTable(TQLXBaseTable& table) {
  TQLXCatalog& catalog = host_.Catalog();
  TQLXSchema& schema = *catalog.DefaultSchema();
  const std::string base = table.Name() + "_Repair";
  std::string name = base;
  for (Int32 n = 1;; ++n) {
    TQLXBaseTable* found = catalog.FindBaseTable(schema, name, false, false, nullptr);
    if (found == nullptr) break;
    if (SameStoredColumns(*found, table)) return *found;
    name = base + std::to_string(n);
  }

  TQLXBaseTable* made = nullptr;
  host_.CommitCatalogChange([&] {
    // The table's owner owns its rows set aside too; with the default
    // privileges the administrators see them as well, and no one else.
    std::unique_ptr<TQLXBaseTable> side(static_cast<TQLXBaseTable*>(
        schema.BaseTables().NewOwnedMember(table.GetOwner()).release()));
    side->SetName(name);
    side->AddRowIDColumn();
    // The stored columns as plain columns: the rows kept here broke some rule
    // of the table, so none of its rules may refuse them.
    for (Int32 i = 0; i < table.Columns().Count(); ++i) {
      const TQLXColumn& from = *table.Columns().GetItem(i);
      if (from.Computed() || i == 0) continue;  // 0: the row id, added above
      std::unique_ptr<TQLXConfigObject> member = side->Columns().NewMember();
      auto* column = static_cast<TQLXColumn*>(member.get());
      column->SetName(from.Name());
      column->SetDataType(from.DataType());
      column->SetSubType(from.SubType());
      column->SetLength(from.Length());
      column->SetScale(from.Scale());
      column->SetCollation(from.Collation());
      column->SetCompression(from.Compression());
      side->Columns().Add(column);
      member.release();
    }
    side->EnsurePrimaryKey();
    side->GrantDefaultPrivileges();
    side->SetLockNumber(catalog.NextTableNumber());
    schema.BaseTables().Add(side.get());
    made = side.release();
    try {
      made->Validate();
      made->UpdateStructureChecksum();
    } catch (...) {
      const std::unique_ptr<TQLXConfigObject> dropped = schema.BaseTables().Extract(made);
      made = nullptr;
      throw;
    }
  });
  host_.Database().TableManagers().GetTableManager(*made).CreateFiles();
  return *made;
}

}  // namespace qlx
