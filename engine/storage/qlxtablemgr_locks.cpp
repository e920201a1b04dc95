// Row locks and key locks of the table manager.
//
// A row lock is a one-byte lock in the rows file; the three sets record who
// holds what. RowLocks: locked now, by a cursor or the manager itself.
// HeldRowLocks: released by their holder inside a transaction while they
// carried the hold flag, so the byte stays locked until the transaction ends.
// KeyLocks: parent rows this manager locked for another table's foreign-key
// check, kept until that row operation (or its transaction) ends. Rows the
// transaction inserted whose bytes lie in a range the rows file locked ahead
// are held without a record each, as runs (insertedRows_).
//
// A table held exclusively takes no row locks: every operation here succeeds
// at once. While the rows file holds every row's byte in one lock (a
// statement over many rows that found no other holder), the sets record the
// locks without taking or releasing bytes; its end keeps the recorded rows
// locked byte by byte. A delete under that lock whose own lock would leave
// nothing behind (see DeleteTakesNoRowLock) is not recorded at all. The sets
// exist while the table is open; on a closed manager the operations find
// nothing locked.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qlxcommon.h"
#include "qlxconstraint.h"
#include "qlxdbhost.h"
#include "qlxenv.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"

namespace qlx {

namespace {

// Whether locks holds row. A transaction that only appends rows leaves its
// sets empty, and asking an empty set costs a walk of its bitmap per row.
bool HoldsRow(const TQLXRowLocks& locks, Int32 row) { return !locks.Empty() && locks.IsLocked(row); }

// The rows of a set in row order: the sets change while they are walked.
std::vector<Int32> LockedRows(const TQLXRowLocks& locks) {
  std::vector<Int32> rows;
  Int32 row = 0;
  while (locks.NextLockedRow(row)) rows.push_back(row);
  return rows;
}

// Tries take once, then again after each retry delay of the session's
// settings; whether it succeeded.
template <typename Take>
bool TakeWithRetries(const TQLXTableSessionSettings& settings, Take take) {
  const Int32 retries = std::max(settings.RecordLockRetryCount, 0);
  for (Int32 attempt = 0;; ++attempt) {
    if (take()) return true;
    if (attempt >= retries) return false;
    SleepMilliseconds(RetryDelay(attempt, settings.RecordLockWaitTime));
  }
}

// Lets go of the ranges the rows file locked ahead of appended rows, each in
// one release. Their rows are held ones, rows never written, or rows a cursor
// of this session locks beyond the transaction, which take their own bytes
// again.
bool ReleaseRowsLockedAhead(TQLXRowsetManager& rows, TQLXRowLocks& held,
                            const TQLXRowLocks* cursorLocks) {
  bool released = true;
  for (const auto& [first, last] : rows.TakeRowsLockedAhead()) {
    for (Int32 row = first; row <= last; ++row) {
      if (held.IsLocked(row)) held.RemoveLock(row);
    }
    if (!rows.UnlockRows(first, last)) released = false;
    if (cursorLocks == nullptr) continue;
    for (Int32 row = first; row <= last; ++row) {
      if (cursorLocks->IsLocked(row) && !rows.LockRow(row)) released = false;
    }
  }
  return released;
}

// The first of runs (sorted, disjoint) whose last row is at least row.
template <typename Runs>
auto RunEndingAtOrAfter(Runs& runs, Int32 row) {
  return std::lower_bound(runs.begin(), runs.end(), row,
                          [](const std::pair<Int32, Int32>& run, Int32 r) { return run.second < r; });
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXRowRuns

bool TQLXRowRuns::Holds(Int32 row) const {
  // The rows of a bulk insert: the last run is the one asked about nearly always.
  if (runs_.empty() || row > runs_.back().second) return false;
  if (row >= runs_.back().first) return true;
  const auto it = RunEndingAtOrAfter(runs_, row);
  return it != runs_.end() && it->first <= row;
}

void TQLXRowRuns::Add(Int32 row) {
  if (runs_.empty() || row > runs_.back().second) {
    if (!runs_.empty() && runs_.back().second + 1 == row) {
      runs_.back().second = row;
    } else {
      runs_.emplace_back(row, row);
    }
    return;
  }
  auto it = RunEndingAtOrAfter(runs_, row);
  if (it->first <= row) return;  // held already
  const bool joinsNext = it->first == row + 1;
  const bool joinsPrior = it != runs_.begin() && std::prev(it)->second + 1 == row;
  if (joinsPrior && joinsNext) {
    std::prev(it)->second = it->second;
    runs_.erase(it);
  } else if (joinsPrior) {
    std::prev(it)->second = row;
  } else if (joinsNext) {
    it->first = row;
  } else {
    runs_.emplace(it, row, row);
  }
}

void TQLXRowRuns::Remove(Int32 row) {
  auto it = RunEndingAtOrAfter(runs_, row);
  if (it == runs_.end() || it->first > row) return;
  if (it->first == it->second) {
    runs_.erase(it);
  } else if (it->first == row) {
    ++it->first;
  } else if (it->second == row) {
    --it->second;
  } else {
    const Int32 last = it->second;
    it->second = row - 1;
    runs_.emplace(std::next(it), row + 1, last);
  }
}

void TQLXRowRuns::AppendRows(std::vector<Int32>& rows) const {
  for (const auto& [first, last] : runs_)
    for (Int32 row = first;; ++row) {
      rows.push_back(row);
      if (row == last) break;
    }
}

// ---------------------------------------------------------------------------
// Row locks

bool TQLXTableManager::LockRow(TQLXHandleObject* owner, Int32 rowNumber, bool hold) {
  if (HeldExclusively()) return true;
  if (!rowLocks_ || !rows_ || rowNumber < 1) return false;
  if (InTransaction()) {
    // Still locked for the transaction: the holder takes it back.
    if (std::unique_ptr<TQLXRowLock> held = heldRowLocks_->RemoveEntry(rowNumber)) {
      held->Owner = owner;
      if (hold) held->KeepForTransaction = true;
      rowLocks_->SetLockEntry(rowNumber, std::move(held));
      return true;
    }
    // A row it inserted still has its byte in a range locked ahead; its
    // hold stays with the lock.
    if (insertedRows_.Holds(rowNumber)) {
      insertedRows_.Remove(rowNumber);
      rowLocks_->SetLockEntry(rowNumber, std::make_unique<TQLXRowLock>(owner, true));
      return true;
    }
  }
  if (!rows_->AllRowsLocked() &&
      !TakeWithRetries(Host().Settings(), [&] { return rows_->LockRow(rowNumber); }))
    return false;
  rowLocks_->AddLock(owner, rowNumber, hold);
  return true;
}

bool TQLXTableManager::UnlockRowInternal(Int32 rowNumber) {
  if (HeldExclusively()) return true;
  if (!rowLocks_) return false;
  TQLXRowLock* lock = nullptr;
  if (!rowLocks_->FindLock(rowNumber, lock) || lock == nullptr) return false;
  // The statement's own transaction on the table lets its held rows go at
  // its next flush or its end, before the lock over every row ends, and
  // meanwhile they have no byte of their own: such a row needs no entry.
  const bool heldByTheWhole = wholeEndsAfterTransaction_ && InTableTransaction() && rows_ &&
                              rows_->AllRowsLocked();
  if (InTransaction() && lock->KeepForTransaction && !heldByTheWhole) {
    heldRowLocks_->SetLockEntry(rowNumber, rowLocks_->RemoveEntry(rowNumber));
    return true;
  }
  // The entry goes whatever the release answers: a lock the system lost
  // must not be reported as held.
  rowLocks_->RemoveLock(rowNumber);
  return rows_->AllRowsLocked() || rows_->UnlockRow(rowNumber);
}

bool TQLXTableManager::UnlockCursorRows(TQLXHandleObject* owner) {
  if (HeldExclusively() || !rowLocks_ || rowLocks_->Empty()) return true;
  for (const Int32 row : LockedRows(*rowLocks_)) {
    TQLXRowLock* lock = nullptr;
    rowLocks_->FindLock(row, lock);
    if (owner != nullptr && (lock == nullptr || lock->Owner != owner)) continue;
    if (!UnlockRowInternal(row)) return false;
  }
  return true;
}

bool TQLXTableManager::ReleaseHeldRows() {
  if (HeldExclusively() || !heldRowLocks_) return true;
  if (rows_ && rows_->AllRowsLocked()) {
    // No row of the set has a byte of its own.
    for (const Int32 row : LockedRows(*heldRowLocks_)) heldRowLocks_->RemoveLock(row);
    insertedRows_.Clear();
    return true;
  }
  // The inserted rows' bytes lie in the ranges locked ahead, which go next.
  insertedRows_.Clear();
  if (rows_ && !ReleaseRowsLockedAhead(*rows_, *heldRowLocks_, rowLocks_.get())) return false;
  // A run of consecutive held rows (the rows a transaction inserted, mostly)
  // goes in one release: every byte of the run is a lock this file holds.
  Int32 row = 0;
  while (heldRowLocks_->NextLockedRow(row)) {
    const Int32 first = row;
    while (row < INT32_MAX && heldRowLocks_->IsLocked(row + 1)) ++row;
    for (Int32 r = first; r <= row; ++r) heldRowLocks_->RemoveLock(r);
    if (!rows_->UnlockRows(first, row)) return false;
  }
  return true;
}

bool TQLXTableManager::IsRowLocked(Int32 rowNumber, bool includeHeld) const {
  if (!rowLocks_) return false;
  if (HoldsRow(*rowLocks_, rowNumber)) return true;
  return includeHeld && InTransaction() && IsRowHeld(rowNumber);
}

bool TQLXTableManager::IsRowHeld(Int32 rowNumber) const {
  return HoldsRow(*heldRowLocks_, rowNumber) || insertedRows_.Holds(rowNumber);
}

void TQLXTableManager::HoldInsertedRow(Int32 rowNumber) {
  if (!heldRowLocks_ || IsRowHeld(rowNumber) || HeldExclusively()) return;
  if (!InTransaction() || !rowLocks_ || HoldsRow(*rowLocks_, rowNumber)) {
    if (LockRow(this, rowNumber, true)) UnlockRowInternal(rowNumber);
    return;
  }
  // What a lock with the hold flag and its release leave behind, without the
  // round trip through RowLocks: the row straight into HeldRowLocks.
  if (!rows_ || rowNumber < 1) return;
  if (rows_->AllRowsLocked()) {
    heldRowLocks_->AddLock(this, rowNumber, true);
    return;
  }
  // The rows a transaction appends fall mostly in a range an earlier row
  // already locked ahead: nothing to take, only the row to note.
  if (rows_->IsLockedAhead(rowNumber)) {
    insertedRows_.Add(rowNumber);
    return;
  }
  if (TakeWithRetries(Host().Settings(), [&] { return rows_->LockInsertedRow(rowNumber); })) {
    // A row in a range locked ahead needs no record of its own: the range's
    // release at the transaction's end lets it go.
    if (rows_->IsLockedAhead(rowNumber)) {
      insertedRows_.Add(rowNumber);
    } else {
      heldRowLocks_->AddLock(this, rowNumber, true);
    }
  }
}

Int32 TQLXTableManager::GetRowState(Int32 rowNumber, Int32 version, Int32 updateCount,
                                    bool checkAlways, bool skipCheck) {
  const TQLXChangeCheck check = HasChanged(false);  // its read lock ends with the scope
  if (rowNumber < 1 || rowNumber > GetLastRowNumber()) return ROW_STATE_DELETED;
  GotoRow(rowNumber);
  return StoredRowState(navigator_->CurrentRow(), rowNumber, version, updateCount, checkAlways,
                        skipCheck);
}

Int32 TQLXTableManager::StoredRowState(const TQLXRowsetRow& row, Int32 rowNumber, Int32 version,
                                       Int32 updateCount, bool checkAlways, bool skipCheck) {
  // A slot that holds another version was deleted and taken by a new row.
  if (row.BlockNumber() != rowNumber || row.Status() != rows_file::STATUS_LIVE ||
      row.Version() != version) {
    return ROW_STATE_DELETED;
  }
  if (!skipCheck && (checkAlways || Host().Settings().RecordChangeDetection) &&
      row.UpdateCount() != updateCount) {
    return ROW_STATE_MODIFIED;
  }
  return ROW_STATE_UNCHANGED;
}

void TQLXTableManager::CheckRow(Int32 rowNumber, Int32 version, Int32 updateCount,
                                bool checkAlways, bool skipCheck) {
  const Int32 state = GetRowState(rowNumber, version, updateCount, checkAlways, skipCheck);
  if (state == ROW_STATE_DELETED) RaiseRowDeleted();
  if (state == ROW_STATE_MODIFIED) RaiseRowModified();
}

bool TQLXTableManager::LockRowForWrite(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                                       Int32 updateCount, bool skipCheck, bool checkAlways,
                                       bool hold) {
  TQLXRowLock* existing = nullptr;
  if (rowLocks_ && rowLocks_->FindLock(rowNumber, existing)) {
    // Another cursor of this session: no point in waiting for ourselves.
    if (existing == nullptr || existing->Owner != owner) RaiseCannotLockRow();
    return false;
  }
  if (!LockRow(owner, rowNumber, hold)) RaiseCannotLockRow();
  Int32 state = ROW_STATE_UNCHANGED;
  try {
    state = GetRowState(rowNumber, version, updateCount, checkAlways, skipCheck);
  } catch (...) {
    // The caller never learns it took the lock: give it back.
    UnlockRowInternal(rowNumber);
    throw;
  }
  if (state == ROW_STATE_DELETED) {
    UnlockRowInternal(rowNumber);
    RaiseRowDeleted();
  }
  if (state == ROW_STATE_MODIFIED) {
    UnlockRowInternal(rowNumber);
    RaiseRowModified();
  }
  return true;
}

bool TQLXTableManager::DeleteTakesNoRowLock(Int32 rowNumber) const {
  return RowHasNoLockOfOurs(rowNumber) && RowDeletesTakeNoLocks();
}

bool TQLXTableManager::RowHasNoLockOfOurs(Int32 rowNumber) const {
  return rows_ && rowLocks_ && heldRowLocks_ && rows_->AllRowsLocked() &&
         !rowLocks_->IsLocked(rowNumber) && !IsRowHeld(rowNumber);
}

bool TQLXTableManager::RowDeletesTakeNoLocks() const {
  if (!rows_ || !rowLocks_ || !heldRowLocks_ || !rows_->AllRowsLocked()) return false;
  // Inside a database transaction the held row keeps a byte of its own at
  // the whole lock's end, unless the statement's table transaction ends first.
  if (InTransaction() && !(wholeEndsAfterTransaction_ && InTableTransaction())) return false;
  if (table_.Triggers().Count() > 0) return false;
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    TQLXSourceConstraints* sources = constraints.GetItem(i)->SourceConstraints();
    if (sources != nullptr && sources->Count() > 0) return false;
  }
  return true;
}

bool TQLXTableManager::EditTakesNoRowLock(Int32 rowNumber) const {
  if (!DeleteTakesNoRowLock(rowNumber)) return false;
  TQLXColumns& columns = table_.Columns();
  if (columns.HasGeneratedColumns() || columns.GetComputedColumns().Count() > 0) return false;
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    const Int32 type = constraints.GetItem(i)->ConstraintType();
    if (type == CONSTRAINT_TYPE_CHECK || type == CONSTRAINT_TYPE_FOREIGN_KEY) return false;
  }
  return true;
}

bool TQLXTableManager::LockRowForDelete(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                                        Int32 updateCount, bool& checkAtChange) {
  checkAtChange = DeleteTakesNoRowLock(rowNumber);
  if (checkAtChange) return false;
  return LockRowForWrite(owner, rowNumber, version, updateCount, false, true, true);
}

void TQLXTableManager::ReleaseRowIfMoved(Int32 rowNumber, Int32 currentRowNumber) {
  if (rowNumber == currentRowNumber) return;
  UnlockRowInternal(rowNumber);
  RaiseRowNotVisible();
}

void TQLXTableManager::UnlockRow(Int32 rowNumber) {
  if (!UnlockRowInternal(rowNumber)) RaiseCannotUnlockRow();
}

void TQLXTableManager::UnlockAllRows(TQLXHandleObject* owner) {
  bool released = true;
  if (InTransaction()) {
    // Inside a transaction only its end (owner nil) lets the held rows go.
    if (owner == nullptr) released = ReleaseHeldRows();
  } else {
    released = UnlockCursorRows(owner);
  }
  if (!released) RaiseCannotUnlockRow();
}

void TQLXTableManager::BeginRowsLockedWhole(TQLXWholeRowsEnd end) {
  if (HeldExclusively() || IsReadOnly() || !rows_ || !rowLocks_ || !rows_->IsOpen()) return;
  rows_->LockAllRows();
  wholeEndsAfterTransaction_ =
      end == TQLXWholeRowsEnd::AfterTableTransaction && InTableTransaction();
}

void TQLXTableManager::EndRowsLockedWhole() {
  wholeEndsAfterTransaction_ = false;
  if (!rows_ || !rows_->AllRowsLocked()) return;
  std::vector<Int32> keep = LockedRows(*rowLocks_);
  const std::vector<Int32> held = LockedRows(*heldRowLocks_);
  keep.insert(keep.end(), held.begin(), held.end());
  insertedRows_.AppendRows(keep);
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  if (!rows_->EndAllRowsLock(keep)) RaiseCannotUnlockRow();
}

bool TQLXTableManager::LockKeyRow(Int32 index) {
  if (HeldExclusively() || HoldsTransactionLock()) return true;
  if (!keyLocks_) return false;
  const Int32 row = IndexNavigator(index).GetCurrentRow();
  if (IsRowLocked(row, true)) return true;
  if (!LockRow(this, row, true)) return false;
  keyLocks_->AddLock(this, row, false);
  return true;
}

bool TQLXTableManager::UnlockKeyRows() {
  if (HeldExclusively() || !keyLocks_) return true;
  const std::vector<Int32> rows = LockedRows(*keyLocks_);
  keyLocks_->Clear();
  bool released = true;
  for (const Int32 row : rows) {
    if (!UnlockRowInternal(row)) released = false;
  }
  return released;
}

void TQLXTableManager::UnlockForeignKeyRows() {
  // Every referenced table lets its key rows go before the first failure is
  // reported, so one failed release strands no other table's locks.
  TQLXConstraint* failed = nullptr;
  TQLXConstraints& constraints = table_.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    TQLXConstraint& constraint = *constraints.GetItem(i);
    if (constraint.ConstraintType() != CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    if (!GetTableManager(*constraint.GetTargetTable()).UnlockKeyRows() && failed == nullptr) {
      failed = &constraint;
    }
  }
  if (failed == nullptr) return;
  const TQLXBaseTable& target = *failed->GetTargetTable();
  const TQLXConstraint* key = failed->GetTargetConstraint();
  RaiseKeyUnlockFailed(*failed, "Cannot unlock a primary or unique key " +
                                    (key != nullptr ? key->GetName() : std::string()) + " in the " +
                                    target.GetTypeName() + " " + target.GetName());
}

}  // namespace qlx
