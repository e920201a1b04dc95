// Row changes and row locks of the local cursor.
//
// Two kinds of lock: an explicit lock (LockRow) is recorded in the cursor's
// own set and held until UnlockRow, UnlockAllRows or close; an edit lock
// (GetCurrentRow with lock, pessimistic protocol) carries the table's keep
// flag and is released by the update, the cancel, a delete of the row or
// UnlockAllRows. Under the optimistic protocol no lock is held between the
// start of an edit and its post: the table manager locks the row for the
// write itself.
#include <optional>

#include "qlxcursornav.h"
#include "qlxdbhost.h"
#include "qlxfilterlevels.h"
#include "qlxlocalcursor.h"
#include "qlxlocalcursor_run.h"
#include "qlxrowsfile.h"
#include "qlxscopeexit.h"
#include "qlxvtablemgr.h"

namespace qlx {

namespace {

bool Pessimistic(TQLXVirtualTableManager& manager) {
  return manager.Host().Settings().RecordLockProtocol != RECORD_LOCK_OPTIMISTIC;
}

// Points the cursor's writing values at the row for the table manager's call.
class TWriting {
 public:
  TWriting(TQLXRowValues*& slot, TQLXRowValues& values) : slot_(slot) { slot_ = &values; }
  ~TWriting() { slot_ = nullptr; }
  TWriting(const TWriting&) = delete;
  TWriting& operator=(const TWriting&) = delete;

 private:
  TQLXRowValues*& slot_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Locks

void TQLXLocalCursor::LockCurrentRow(TQLXCursorRow& row, bool explicitLock) {
  const Int32 number = row.RowNumber();
  if (RowLocks().IsLocked(number)) return;
  if (!explicitLock && plainEdits_ && manager_.EditTakesNoRowLock(number)) {
    // The check the lock makes, without the lock: there is no edit lock to
    // release (ReleaseRowLock finds none).
    manager_.CheckRow(number, row.RowVersion(), row.UpdateCount(), false, false);
    return;
  }
  // The modification check applies only while RecordChangeDetection is set.
  const bool took = manager_.LockRowForWrite(this, number, row.RowVersion(), row.UpdateCount(),
                                             false, false, !explicitLock);
  if (explicitLock) {
    editLocks_.ClearBit(number, false);
    TQLXCursor::LockRow(row, 0, 0);
  } else if (took) {
    CountCursorWork(CursorCounters().EditLocks);
    editLocksTaken_ = true;
    editLocks_.SetBit(number);
  }
}

void TQLXLocalCursor::ReleaseRowLock(TQLXCursorRow& row, bool explicitLock) {
  const Int32 number = row.RowNumber();
  if (explicitLock) {
    // An empty set answers without a bitmap look-up: a bulk delete asks
    // for every row it removes.
    if (RowLocks().Empty() || !RowLocks().IsLocked(number)) return;
    // Out of the set whatever the release answers: a lock the table lost
    // must not be reported as held.
    TQLXCursor::UnlockRow(row);
    manager_.UnlockRow(number);
    return;
  }
  // An explicit lock on the same row stays; an edit lock that this cursor
  // never took (the row was not read with lock) has nothing to release.
  if (!editLocksTaken_ || RowLocks().IsLocked(number) || !editLocks_.GetBit(number)) return;
  editLocks_.ClearBit(number, false);
  manager_.UnlockRow(number);
}

void TQLXLocalCursor::ReleaseAllRowLocks() {
  Int32 row = 0;
  while (!RowLocks().Empty() && RowLocks().NextLockedRow(row)) {
    RowLocks().RemoveLock(row);
    manager_.UnlockRow(row);
  }
  if (editLocksTaken_) {
    Int64 edited = 0;
    while (editLocks_.FindNext(edited)) {
      editLocks_.ClearBit(static_cast<Int32>(edited), false);
      manager_.UnlockRow(static_cast<Int32>(edited));
    }
    // Only once every lock went: a release that failed leaves the rest to walk.
    editLocksTaken_ = false;
  }
  manager_.UnlockAllRows(this);
}

void TQLXLocalCursor::LockRow(TQLXCursorRow& row, Int32 /*a*/, Int32 /*b*/) {
  Run(REQUEST_LOCK_ROW, [&] { LockCurrentRow(row, true); });
}

void TQLXLocalCursor::UnlockRow(TQLXCursorRow& row) {
  Run(REQUEST_UNLOCK_ROW, [&] { ReleaseRowLock(row, true); });
}

void TQLXLocalCursor::UnlockAllRows() {
  Run(REQUEST_UNLOCK_ALL_ROWS, [this] { ReleaseAllRowLocks(); });
}

// ---------------------------------------------------------------------------
// Reading for an edit

void TQLXLocalCursor::CheckRowUnchanged(TQLXCursorRow& row) {
  manager_.CheckRow(row.RowNumber(), row.RowVersion(), row.UpdateCount(), false, true);
}

void TQLXLocalCursor::ReadAndCheckRow(TQLXCursorRow& row) {
  const Int32 locked = row.RowNumber();
  ReadCurrentRow(row);
  if (row.RowNumber() == locked) return;
  // The cursor no longer stands on the row that was locked for the edit.
  if (editLocks_.GetBit(locked)) {
    editLocks_.ClearBit(locked, false);
    manager_.ReleaseRowIfMoved(locked, row.RowNumber());
  }
  manager_.RaiseRowNotVisible();
}

void TQLXLocalCursor::GetCurrentRow(TQLXCursorRow& row, bool lock) {
  Run(REQUEST_GET_CURRENT_ROW, [&] {
    if (lock) {
      if (Pessimistic(manager_)) {
        LockCurrentRow(row, false);
      } else {
        CheckRowUnchanged(row);
      }
    }
    if (CheckForChanges(false)) ResyncPosition();
    if (lock) {
      ReadAndCheckRow(row);
    } else {
      ReadCurrentRow(row);
    }
  });
  if (lock) {
    UpdateBOFEOF();
  } else {
    SkipRejectedRows(SKIP_IN_PLACE);
  }
}

void TQLXLocalCursor::InitializeRow(TQLXCursorRow& row) {
  Run(REQUEST_INITIALIZE_ROW, [&] {
    TQLXCursor::InitializeRow(row);
    manager_.ApplyDefaults(row.Values());
  });
}

// ---------------------------------------------------------------------------
// Changes

void TQLXLocalCursor::CheckConstraint(TQLXRowValues& values) {
  if (constrained_ && !RowPassesFilters(values)) RaiseConstraintError();
}

void TQLXLocalCursor::AfterOwnChange(TQLXCursorRow& row, UInt8 status) {
  changeSnapshot_ = manager_.GetChangeCount();
  TQLXCursorRowsetNavigator& navigator = *rowsetNavigator_;
  // The navigator's copy follows the row when it stands on it; a row the
  // cursor has moved away from is read again when it comes back.
  const bool standsOnRow = navigator.GetCurrentRow() == row.RowNumber();
  if (standsOnRow) {
    // A delete changes the row's status only: the stored values stay what
    // the navigator read. A cursor row's values are never a stored row's,
    // whose BLOB owner the copy would take: the image is copied as it
    // stands, without the type tests of Assign (every insert comes here).
    if (status != rows_file::STATUS_DELETED)
      navigator.CurrentValuesForChange().AssignRow(row.Values());
    navigator.CurrentRow().SetStatus(status);
    navigator.CurrentRow().SetVersion(row.RowVersion());
    navigator.CurrentRow().SetUpdateCount(row.UpdateCount());
  }
  row.SetRowStatus(status);
  // Straight to the levels: every written row comes here.
  levels_->UpdateFiltersForRow(row.RowNumber(), status, row.Values());
  if (rePlaceDeferred_) {
    rePlacePending_ = true;
    return;
  }
  if (!standsOnRow || ResyncsBeyondRow()) {
    ResyncPosition();
    return;
  }
  // The copy is the stored row with its version and update count: a read
  // of the block would find it unchanged and leave it, so only the ends the
  // position implies are set (one cache look-up per written row saved).
  const Int32 number = row.RowNumber();
  navigator.SetBOF(number == 1);
  navigator.SetEOF(number == navigator.Rows().GetBlockCount());
}

void TQLXLocalCursor::DeferRePlace(bool flag) {
  rePlaceDeferred_ = flag;
  if (flag || !rePlacePending_) return;
  rePlacePending_ = false;
  ResyncPosition();
}

void TQLXLocalCursor::EnterClientWrite(std::optional<TQLXLocalContextScope>& scope) {
  if (database_ == nullptr) return;
  TQLXLocalExprEvaluator& evaluator = FilterEvaluator();
  const TQLXLocalEvaluatorContext* current = evaluator.CurrentContext();
  if (current != nullptr && current->CurrentDatabaseManager != nullptr) return;
  scope.emplace(evaluator, FilterContext());
}

bool TQLXLocalCursor::InsertRow(TQLXCursorRow& row) {
  const bool inserted = Run(REQUEST_INSERT_ROW, [&] {
    CheckWritable();
    CheckConstraint(row.Values());
    Int32 number = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
    bool done = false;
    {
      TWriting writing(writingValues_, row.Values());
      std::optional<TQLXLocalContextScope> client;
      EnterClientWrite(client);
      done = manager_.InsertRowWithTriggers(row.Values(), number, version, updateCount, false);
    }
    if (!done) return false;
    row.SetRowNumber(number);
    row.SetRowVersion(version);
    row.SetUpdateCount(updateCount);
    // The cursor moves to the row it inserted.
    rowsetNavigator_->CurrentRow().SetBlockNumber(number);
    AfterOwnChange(row, rows_file::STATUS_LIVE);
    return true;
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return inserted;
}

bool TQLXLocalCursor::UpdateRow(TQLXCursorRow& row) {
  const bool updated = Run(REQUEST_UPDATE_ROW, [&] {
    CheckWritable();
    CheckConstraint(row.Values());
    Int32 updateCount = row.UpdateCount();
    bool done = false;
    {
      TWriting writing(writingValues_, row.Values());
      std::optional<TQLXLocalContextScope> client;
      EnterClientWrite(client);
      done = manager_.UpdateRowWithTriggers(this, row.Values(), row.RowNumber(), row.RowVersion(),
                                            updateCount);
    }
    // A post that was refused or changed nothing still ends the edit; one
    // that failed keeps its lock until the cancel.
    if (Pessimistic(manager_)) ReleaseRowLock(row, false);
    if (!done) return false;
    row.SetUpdateCount(updateCount);
    AfterOwnChange(row, row.RowStatus());
    return true;
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return updated;
}

bool TQLXLocalCursor::DeleteRow(TQLXCursorRow& row) { return DeleteStoredRow(row, nullptr); }

bool TQLXLocalCursor::DeleteRowInBulk(TQLXCursorRow& row, TQLXBulkDelete& bulk) {
  return DeleteStoredRow(row, &bulk);
}

bool TQLXLocalCursor::DeleteStoredRow(TQLXCursorRow& row, TQLXBulkDelete* bulk) {
  const bool deleted = Run(REQUEST_DELETE_ROW, [&] {
    CheckWritable();
    Int32 updateCount = row.UpdateCount();
    bool done = false;
    {
      std::optional<TQLXLocalContextScope> client;
      EnterClientWrite(client);
      done = bulk != nullptr
                 ? manager_.DeleteRowInBulk(*bulk, this, row.Values(), row.RowNumber(),
                                            row.RowVersion(), updateCount)
                 : manager_.DeleteRowWithTriggers(this, row.Values(), row.RowNumber(),
                                                  row.RowVersion(), updateCount);
    }
    ReleaseRowLock(row, true);
    // A deleted row is never edited again: its edit lock goes with it.
    if (done) ReleaseRowLock(row, false);
    if (!done) return false;
    row.SetUpdateCount(updateCount);
    AfterOwnChange(row, rows_file::STATUS_DELETED);
    return true;
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return deleted;
}

void TQLXLocalCursor::CancelRow(TQLXCursorRow& row) {
  Run(REQUEST_CANCEL_ROW, [&] {
    if (Pessimistic(manager_)) ReleaseRowLock(row, false);
    row.Values().ClearModified();
  });
}

void TQLXLocalCursor::FlushCursor() {
  Run(REQUEST_FLUSH_CURSOR, [this] { manager_.FlushToDisk(); });
}

bool TQLXLocalCursor::EmptyCursor(Int32 skipConstraintCheck) {
  Run(REQUEST_EMPTY_CURSOR, [&] {
    CheckWritable();
    manager_.EmptyTable(skipConstraintCheck != 0);
    // The rows the cursor stood on are gone.
    if (CheckForChanges(false)) ResyncPosition();
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::DeleteEveryRow(Int32& count) {
  const bool deleted = Run(REQUEST_DELETE_ROW, [&] {
    CheckWritable();
    if (!manager_.DeleteEveryRow(count)) return false;
    // The rows the cursor stood on are gone.
    if (CheckForChanges(false)) ResyncPosition();
    return true;
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return deleted;
}

// ---------------------------------------------------------------------------
// The bulk-change bracket

void TQLXLocalCursor::BeginBulkChange() {
  CheckWritable();
  manager_.BeginTableTransaction();
  // The statement's rows need no lock calls of their own when nobody else
  // holds a row of the table. CommitBulkChange and RollbackBulkChange end
  // the table's transaction before that lock.
  manager_.BeginRowsLockedWhole(TQLXWholeRowsEnd::AfterTableTransaction);
  // A block the statement changes again and again is copied once.
  manager_.BeginStatementSavepoint();
  CheckForChanges(false);
}

void TQLXLocalCursor::FlushBulkChange() { manager_.FlushTableTransaction(); }

void TQLXLocalCursor::CommitBulkChange() {
  TQLXScopeExit endWhole([this] { manager_.EndRowsLockedWhole(); });
  manager_.EndStatementSavepoint(TQLXStatementEnd::Kept);
  manager_.CommitTableTransaction();
}

void TQLXLocalCursor::RollbackBulkChange() {
  {
    TQLXScopeExit endWhole([this] { manager_.EndRowsLockedWhole(); });
    // Inside a database transaction the statement goes whole; its own
    // transaction's rollback drops what is left of it anyway.
    manager_.EndStatementSavepoint(TQLXStatementEnd::Undone);
    manager_.RollbackTableTransaction();
  }
  CheckForChanges(false);
}

}  // namespace qlx
