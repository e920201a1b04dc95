// One session on a table "T" (row id, Integer "N") whose files live in a
// folder on disk: its own catalog, fake database host and table manager, so
// two sessions in one process (or one in a forked child) conflict on the
// rows file's row locks and on the database's lock file as two programs
// would. Sleeps of the lock retries are counted through the sleep hook.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxos.h"
#include "qlxtablemgr.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx::testing {

// Counts the sleeps of this process while alive.
struct SleepCounter {
  SleepCounter() {
    platform::SetSleepHook([this](std::uint32_t) { ++sleeps; });
  }
  ~SleepCounter() { platform::SetSleepHook(nullptr); }
  SleepCounter(const SleepCounter&) = delete;
  SleepCounter& operator=(const SleepCounter&) = delete;
  Int32 sleeps = 0;
};

class RowLockSession {
 public:
  // create: the table's files are made here (the first session only).
  RowLockSession(TQLXFileManager& files, const std::string& folder, bool create)
      : table_(*tree_.AddTable("T", {{"N", DT_INTEGER}})), host_(tree_.catalog, &files, folder) {
    host_.systemUser = tree_.root.SystemUser();
    host_.settings.RecordLockRetryCount = 0;
    host_.settings.RecordLockWaitTime = 1;
    manager_ = std::make_unique<TQLXTableManager>(host_, table_);
    if (create) manager_->CreateFiles();
    manager_->Open(true);
    row_ = manager_->NewRowBuffer();
    values_ = TQLXRowValues::Create<TQLXRowsetRowValues>(manager_->GetRowsFile()->CharacterSet(),
                                                        table_.Columns(), *manager_);
    values_->SetRow(row_.get());
  }
  ~RowLockSession() {
    values_->SetRow(nullptr);
    if (manager_->IsOpen()) manager_->Close(true, true, true);
  }
  RowLockSession(const RowLockSession&) = delete;
  RowLockSession& operator=(const RowLockSession&) = delete;

  // A stored row of the table as a cursor remembers it.
  struct Row {
    Int32 number = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
  };

  Row Insert(Int32 n) {
    values_->SetAllNull();
    (*values_)[1].SetAsInteger(n);
    Row row;
    manager_->InsertRow(*values_, row.number, row.version, row.updateCount, false);
    return row;
  }
  // A row with the row id given (its hidden primary key): a row id in use
  // fails inside the row operation, with 1004.
  Row InsertWithRowId(Int32 rowId, Int32 n) {
    values_->SetAllNull();
    (*values_)[0].SetAsInteger(rowId);
    (*values_)[1].SetAsInteger(n);
    Row row;
    manager_->InsertRow(*values_, row.number, row.version, row.updateCount, true);
    return row;
  }
  // Rewrites N of row (the update counter rises); returns the new counter.
  Int32 Update(const Row& row, Int32 n) {
    StandOn(row);
    values_->Assign(manager_->RowsetNavigator().CurrentValues());
    (*values_)[1].SetAsInteger(n);
    Int32 updateCount = 0;
    manager_->UpdateRow(*values_, row.number, row.version, updateCount);
    return updateCount;
  }
  void Delete(const Row& row) {
    StandOn(row);
    Int32 updateCount = 0;
    manager_->DeleteRow(manager_->RowsetNavigator().CurrentValues(), row.number, row.version,
                        updateCount);
  }
  // LockRowForWrite as an optimistic update (checkAlways false) or a delete
  // (checkAlways true) of a cursor does it, with the hold flag.
  bool LockForWrite(TQLXHandleObject& cursor, const Row& row, bool checkAlways) {
    return manager_->LockRowForWrite(&cursor, row.number, row.version, row.updateCount, false,
                                     checkAlways, true);
  }

  // As an UPDATE statement changes rows in its own table transaction: one
  // try at every row's lock for the statement, then each row locked for the
  // edit (pessimistic, with the hold flag), rewritten to n and let go. A
  // failure rolls the statement back and passes on.
  void UpdateAsStatement(TQLXHandleObject& cursor, std::vector<Row>& rows, Int32 n) {
    AsStatement([&] {
      for (Row& row : rows) {
        LockForWrite(cursor, row, false);
        row.updateCount = Update(row, n);
        manager_->UnlockRow(row.number);
      }
    });
  }
  // As a DELETE statement removes rows in the same frame: each row through
  // the table's run of deletes, as a cursor that holds no lock of its own
  // hands it on.
  void DeleteAsStatement(TQLXHandleObject& cursor, const std::vector<Row>& rows) {
    AsStatement([&] {
      TQLXBulkDelete bulk;
      for (const Row& row : rows) {
        StandOn(row);
        Int32 updateCount = row.updateCount;
        manager_->DeleteRowInBulk(bulk, &cursor, manager_->RowsetNavigator().CurrentValues(),
                                  row.number, row.version, updateCount);
      }
    });
  }

  // As a cursor before it writes: the files brought up to date and the
  // navigator on the row (its update counter not compared).
  void StandOn(const Row& row) {
    manager_->CheckRow(row.number, row.version, row.updateCount, false, true);
  }

  TQLXTableManager& Manager() const { return *manager_; }
  FakeDbHost& Host() { return host_; }
  TQLXBaseTable& Table() const { return table_; }

  // A statement's frame: its own table transaction and one try at every
  // row's lock; a failure rolls the statement back and passes on.
  template <typename Body>
  void AsStatement(Body body) {
    manager_->BeginTableTransaction();
    manager_->BeginRowsLockedWhole(TQLXWholeRowsEnd::AfterTableTransaction);
    try {
      body();
      manager_->CommitTableTransaction();
    } catch (...) {
      manager_->RollbackTableTransaction();
      manager_->EndRowsLockedWhole();
      throw;
    }
    manager_->EndRowsLockedWhole();
  }

 private:
  table_test::CatalogTree tree_;
  TQLXBaseTable& table_;
  FakeDbHost host_;
  std::unique_ptr<TQLXTableManager> manager_;
  std::unique_ptr<TQLXRowsetRow> row_;
  std::unique_ptr<TQLXRowsetRowValues> values_;
};

}  // namespace qlx::testing
