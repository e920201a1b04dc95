// A base table of a real catalog with its table manager: the fake database
// host over a memory file manager that records every file access, and the
// table-manager registry that opens and closes managers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxmgrregistry.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx::testing {

struct TableManagerFixture {
  // "T" (row id, Integer "N") with its hidden primary key; no files yet.
  TableManagerFixture() : host(tree.catalog, &files), registry(host) {
    host.systemUser = tree.root.SystemUser();
    host.tableManagers = &registry;
    table = AddTable("T", {{"N", DT_INTEGER}});
  }

  // A table of the Default schema, validated (row size, storage settings).
  TQLXBaseTable* AddTable(const std::string& name, const std::vector<table_test::ColumnDef>& columns) {
    TQLXBaseTable* added = tree.AddTable(name, columns);
    Reshaped(*added);
    return added;
  }
  // After columns or indexes were added: row size and checksum again.
  static void Reshaped(TQLXBaseTable& t) {
    t.Validate();
    t.UpdateStructureChecksum();
  }
  ~TableManagerFixture() { registry.Clear(); }

  TQLXTableManager& Manager(TQLXBaseTable& t) { return registry.GetTableManager(t); }
  TQLXTableManager& Manager() { return Manager(*table); }
  TQLXTableManager& Open(TQLXBaseTable& t,
                         TQLXConfigLockType kind = TQLXConfigLockType::Shared) {
    return static_cast<TQLXTableManager&>(registry.OpenManager(t, kind));
  }
  TQLXTableManager& Open() { return Open(*table); }

  // The full name of a file of table t ("/db/T.QLXTbl").
  std::string FileName(TQLXBaseTable& t, TQLXTableFileKind kind) {
    return host.Folder() + "/" + t.Name() + host.session.TableFileExtension(kind);
  }
  std::string FileName(TQLXTableFileKind kind) { return FileName(*table, kind); }
  bool Exists(const std::string& name) { return files.FileExists(name); }

  // Appends a live row with N = n through the rows file alone (no keys).
  Int32 AppendRow(TQLXTableManager& manager, Int32 n) {
    TQLXRowsetManager& rows = *manager.GetRowsFile();
    std::unique_ptr<TQLXRowsetRow> buffer = rows.CreateBlockBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(rows.CharacterSet(),
                                                             table->Columns(), manager);
    values->SetRow(buffer.get());
    values->Value(0).SetAsInteger(rows.NextRowID());
    values->Value(1).SetAsInteger(n);
    Int32 updateCount = 0;
    Int32 rowNumber = 0;
    manager.RowsetNavigator().InsertRow(rows.NextRowVersion(), *values, updateCount, rowNumber);
    return rowNumber;
  }

  // A row of the manager's table through its row write (keys and all), with
  // the values given from column 1 on. A cursor's memory of the row.
  struct StoredRow {
    Int32 number = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
  };
  StoredRow InsertRow(TQLXTableManager& manager, const std::vector<Int32>& values) {
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    row->SetAllNull();
    for (std::size_t i = 0; i < values.size(); ++i) {
      (*row)[static_cast<Int32>(i) + 1].SetAsInteger(values[i]);
    }
    StoredRow stored;
    manager.InsertRow(*row, stored.number, stored.version, stored.updateCount, false);
    row->SetRow(nullptr);
    return stored;
  }
  // The row's byte in the rows file is locked (by anyone: a second lock on
  // the same memory file fails while it is).
  static bool RowByteLocked(TQLXTableManager& manager, Int32 rowNumber) {
    TQLXRowsetManager& rows = *manager.GetRowsFile();
    if (!rows.LockRow(rowNumber)) return true;
    rows.UnlockRow(rowNumber);
    return false;
  }

  // Writes of table files that start a flush: the header with its
  // write-in-progress flag set, one per flush of a file.
  Int32 FlushesOf(const std::string& name) const {
    Int32 count = 0;
    for (const FileEvent& e : files.plan.Of(FileEvent::Write)) {
      if (e.file == name && e.offset == 0 && e.head.size() > table_header::WRITE_IN_PROGRESS &&
          e.head[table_header::WRITE_IN_PROGRESS] == 1) {
        ++count;
      }
    }
    return count;
  }
  // Every header write of the file, its flag set or clear.
  Int32 HeaderWritesOf(const std::string& name) const {
    Int32 count = 0;
    for (const FileEvent& e : files.plan.Of(FileEvent::Write)) {
      if (e.file == name && e.offset == 0 && e.head.size() > table_header::WRITE_IN_PROGRESS)
        ++count;
    }
    return count;
  }
  Int32 ReadsOf(const std::string& name) const {
    Int32 count = 0;
    for (const FileEvent& e : files.plan.Of(FileEvent::Read)) count += e.file == name ? 1 : 0;
    return count;
  }

  table_test::CatalogTree tree;
  FaultFileManager files;
  FakeDbHost host;
  TQLXTableManagers registry;
  TQLXBaseTable* table = nullptr;
};

}  // namespace qlx::testing
