// The common base of table and view managers: cursors over the table or view,
// the storage operations that table managers implement and view managers
// forward, and the firing of BEFORE, AFTER and ERROR triggers around every
// row insert, update and delete.
//
// The row operations with triggers (InsertRowWithTriggers and its siblings)
// check read-only state and privileges, lock or check the row, keep the old
// row for the triggers (a stack of trigger states, so a trigger body may
// change rows of its own table), fire BEFORE triggers, run the physical
// operation, fire AFTER triggers, and on an engine error hand it to the ERROR
// triggers. An ABORT ends the operation quietly; a RETRY runs the whole
// operation again, at most RecordLockRetryCount times (at least once), after
// which the error passes on. Errors that are not engine errors never reach
// ERROR triggers.
//
// Trigger conditions and bodies run as the table's owner, who defined them,
// with the manager's context installed. A write through a view fires only the
// view's own triggers: the view manager forwards the physical operation to
// the base table's manager, whose triggers do not fire for it.
//
// Thread safety: as TQLXSchemaObjectManager.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxcommon.h"
#include "qlxrowsetnav.h"
#include "qlxschemaobjmgr.h"

namespace qlx {

class TQLXBlobManager;
class TQLXColumns;
class TQLXCursor;
class TQLXIndexes;
class TQLXIndexManager;
class TQLXMemoryStream;
class TQLXPublishedUpdatesManager;
class TQLXRowValues;
class TQLXTrigger;
class TQLXVirtualTable;
class TQLXViewManager;

// Where a statement's one lock over every row ends: anywhere, or only after
// the table transaction it runs in has ended.
enum class TQLXWholeRowsEnd { Anywhere, AfterTableTransaction };

class TQLXVirtualTableManager;

// The answer of a change check: whether the table's files changed, and the
// read lock the check took (empty when it took none). The lock is released
// when the answer goes out of scope.
struct TQLXChangeCheck {
  bool Changed = false;
  TQLXObjectLock ReadLock;
};

// How a statement savepoint ends.
enum class TQLXStatementEnd { Kept, Undone };

// What one statement's run of DeleteRowInBulk calls settles at its first row
// and keeps for the others: made empty at the statement's start, held by
// its caller to the statement's end.
struct TQLXBulkDelete {
  bool decided = false;
  // The table's rows go without a lock of their own (RowDeletesTakeNoLocks).
  bool withoutRowLocks = false;
  // The read-only state and the DELETE privilege were checked.
  bool rightsChecked = false;
};

// The OLDROW of one row update or delete: the stored values of every column
// some trigger of the table references, NULL elsewhere.
class TQLXTriggerState {
 public:
  explicit TQLXTriggerState(TQLXVirtualTableManager& manager);
  ~TQLXTriggerState();
  TQLXTriggerState(const TQLXTriggerState&) = delete;
  TQLXTriggerState& operator=(const TQLXTriggerState&) = delete;

  // Reads row rowNumber and fills the OLD values; the stored row is given
  // back however the load ends.
  void LoadOldRow(Int32 rowNumber);
  TQLXRowValues& OldValues() const;

 private:
  TQLXVirtualTableManager& manager_;
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> oldValues_;
  std::unique_ptr<TQLXRowsetRowValues> storedValues_;
};

class TQLXVirtualTableManager : public TQLXSchemaObjectManager, public TQLXRowsetHost {
 public:
  // Also makes table the context's current table.
  TQLXVirtualTableManager(TQLXDatabaseHost& host, TQLXVirtualTable& table);
  ~TQLXVirtualTableManager() override;

  // The manager as a view's, or null: asked at every run of a query, where a
  // failed cast through the whole hierarchy costs more than the call.
  virtual TQLXViewManager* AsView() { return nullptr; }

  // ----- Cursors --------------------------------------------------------------------
  // An opened cursor from the execution layer; read-only also when the table is.
  virtual std::unique_ptr<TQLXCursor> CreateCursor(const std::string& tableName, bool readOnly,
                                                   bool indexed, bool exclusive);

  // ----- Files and shape (table managers answer, view managers forward) ------
  virtual TQLXRowsetManager* GetRowsFile() = 0;
  virtual TQLXIndexManager* GetIndexFile() = 0;
  virtual TQLXBlobManager* GetBlobFile() = 0;
  virtual TQLXPublishedUpdatesManager* GetPublishFile() = 0;
  // Tells the file objects GetRowsFile and its kin answer apart from any
  // made before or after (no two sets of one process share a stamp), so
  // that a navigator made on them can tell whether it may be used again
  // after its table was closed and reopened. 0: no files, or a manager that
  // does not tell.
  virtual UInt64 FilesStamp() const { return 0; }
  virtual Int32 GetRowCount() = 0;
  virtual Int32 GetLastRowNumber() = 0;
  virtual Int32 GetRowSize() = 0;
  // Sum of the change counters of the rows, index and (with BLOB columns)
  // BLOB files.
  virtual Int64 GetChangeCount() = 0;
  virtual Int32 GetRowCacheBlocks() = 0;
  virtual bool IsEncrypted() = 0;
  virtual TQLXColumns& GetColumns() = 0;
  virtual TQLXIndexes& GetIndexes() = 0;

  // ----- Triggers ---------------------------------------------------------------------
  // Prepares (unprepares) every trigger's condition and body with the
  // context installed and no current row; nothing for a work copy.
  virtual void PrepareTriggers();
  virtual void UnprepareTriggers();

  // ----- Errors (type word and name of the table or view) -----------------------
  [[noreturn]] virtual void RaiseCannotLockRow();    // 1005
  [[noreturn]] virtual void RaiseCannotUnlockRow();  // 1006
  [[noreturn]] virtual void RaiseRowDeleted();       // 1007
  [[noreturn]] virtual void RaiseRowModified();      // 1008
  [[noreturn]] virtual void RaiseRowNotVisible();    // 1010
  [[noreturn]] virtual void RaiseReadOnly(const std::string& statementText);  // 403

  // ----- Physical row operations --------------------------------------------------
  // DeleteEveryRow's own part; checkRights raises as a row's DELETE would
  // (called only when there is a row to delete).
  virtual bool EmptyEveryRow(Int32& /*count*/, const std::function<void()>& /*checkRights*/) {
    return false;
  }
  // DeleteChangesOnlyItsRow's own part: no foreign key refers to the table
  // (not known for this kind).
  virtual bool RowDeleteReachesNoOtherRow() { return false; }
  // Between Begin and End a row delete leaves its keys in the indexes until
  // ApplyDeferredKeyDeletes takes them out together, leaf by leaf; a flush
  // applies them first, a rollback drops them, End drops what is left. Only
  // for a statement whose deletes change only their rows
  // (DeleteChangesOnlyItsRow) and that reads no index while it deletes. Kinds
  // without indexes of their own delete the keys at once.
  virtual void BeginDeferredKeyDeletes() {}
  virtual void ApplyDeferredKeyDeletes() {}
  virtual void EndDeferredKeyDeletes() {}
  virtual void ApplyDefaults(TQLXRowValues& /*row*/) {}
  virtual void InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version,
                         Int32& updateCount, bool keepRowId) = 0;
  // REQUIRES: the rows file's navigator stands on rowNumber.
  virtual void UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 version,
                         Int32& updateCount) = 0;
  virtual void DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                         Int32& updateCount) = 0;

  // ----- Change detection and transactions -------------------------------------
  virtual TQLXChangeCheck HasChanged(bool force) = 0;
  // The check a database makes as it hands out an open of the manager:
  // HasChanged(false), which a manager may spare when the open itself has
  // just read what that check compares.
  virtual TQLXChangeCheck CheckAfterOpen() { return HasChanged(false); }
  // A client call on a cursor of the table: the read lock the first change
  // check of a cache miss takes inside it is kept until the outermost call
  // ends, so that its later misses check nothing (no other process can
  // write meanwhile). Calls nest; the base keeps nothing.
  virtual void BeginClientCall() {}
  virtual void EndClientCall() {}
  virtual void BeginTableTransaction() = 0;
  virtual void FlushTableTransaction() = 0;
  virtual void CommitTableTransaction() = 0;
  virtual void RollbackTableTransaction() = 0;
  virtual void FlushToDisk() = 0;

  // ----- Row locks (owner: the cursor, or the manager itself; nil in
  // UnlockAllRows means every owner) ----------------------------------------------
  // 1007 when the row was deleted or its slot reused, 1008 when changed.
  virtual void CheckRow(Int32 rowNumber, Int32 version, Int32 updateCount, bool checkAlways,
                        bool skipCheck) = 0;
  // True when this call took the lock; false when owner held it already.
  virtual bool LockRowForWrite(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                               Int32 updateCount, bool skipCheck, bool checkAlways,
                               bool hold) = 0;
  // The lock a row delete takes (held to the transaction's end, the update
  // count always checked): true when this call took it. checkAtChange set:
  // no lock was needed and the row is checked by DeleteCheckedRow on the
  // block it changes.
  virtual bool LockRowForDelete(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                                Int32 updateCount, bool& checkAtChange) {
    checkAtChange = false;
    return LockRowForWrite(owner, rowNumber, version, updateCount, false, true, true);
  }
  // The row-independent part of LockRowForDelete's test: whether a row
  // delete may go without its lock while this statement runs, rows this
  // session holds locks on apart (RowHasNoLockOfOurs).
  virtual bool RowDeletesTakeNoLocks() const { return false; }
  virtual bool RowHasNoLockOfOurs(Int32 /*rowNumber*/) const { return false; }
  // Whether a cursor's edit lock on rowNumber may be left out: taken and
  // released around a change, it would change nothing anyone sees.
  virtual bool EditTakesNoRowLock(Int32 /*rowNumber*/) const { return false; }
  // DeleteRow that first checks the stored row's version and update count
  // (1007, 1008) as LockRowForWrite does.
  virtual void DeleteCheckedRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                                Int32& updateCount) {
    CheckRow(rowNumber, version, updateCount, true, false);
    DeleteRow(row, rowNumber, version, updateCount);
  }
  virtual void ReleaseRowIfMoved(Int32 rowNumber, Int32 currentRowNumber) = 0;
  virtual void UnlockRow(Int32 rowNumber) = 0;
  virtual void UnlockAllRows(TQLXHandleObject* owner) = 0;
  // Around a statement that changes many rows: one lock over every row's
  // lock, tried once. When it is granted no one else holds any row's lock,
  // and the statement's rows take none of their own; when it is not, each
  // row locks as usual. The end keeps the rows still locked (rows a
  // transaction holds, a cursor's locks) locked row by row. Tables without
  // row locks of their own do nothing. AfterTableTransaction promises that
  // the table transaction the statement runs in ends (and lets its held rows
  // go) before the end: those rows then need no entry of their own.
  virtual void BeginRowsLockedWhole(TQLXWholeRowsEnd /*end*/) {}
  virtual void EndRowsLockedWhole() {}
  // Around a statement that changes many rows inside a transaction: one
  // savepoint for the statement instead of one per row, so a block it
  // changes again and again is copied once. A failed row then undoes the
  // statement back to its start (or its last flush) and the failure passes
  // on. The end keeps (Kept) or undoes (Undone) what is left of it.
  virtual void BeginStatementSavepoint() {}
  virtual void EndStatementSavepoint(TQLXStatementEnd /*end*/) {}
  // DELETE of every row at once, the way EMPTY TABLE empties the table,
  // where nothing could tell it from the rows deleted one by one: the table
  // has no DELETE trigger and its kind's EmptyEveryRow agrees. count: the
  // rows deleted. False: nothing was done; the rows go one by one.
  bool DeleteEveryRow(Int32& count);
  // Whether deleting a row of the table can change no other row of it: no
  // DELETE trigger runs and its kind says no referential action reaches it
  // (RowDeleteReachesNoOtherRow). A statement may then delete the rows it
  // selects as it finds them: the set it deletes is the one it selected.
  bool DeleteChangesOnlyItsRow();

  // ----- Row buffers -----------------------------------------------------------------
  virtual std::unique_ptr<TQLXRowsetRow> NewRowBuffer() = 0;
  virtual TQLXRowRef GetRowBuffer(Int32 rowNumber, bool readAhead) = 0;
  virtual void ReleaseRowBuffer(TQLXRowRef& buffer) = 0;

  // ----- Index data (index: position in the table's index list) ----------------
  virtual bool AddTableIndex(Int32 index, bool emptyTable) = 0;
  virtual void EmptyTableIndex(Int32 index) = 0;
  virtual bool RebuildTableIndex(Int32 index, bool repair) = 0;
  virtual void RestoreIndexFile() = 0;
  virtual bool DropTableIndex(Int32 index, bool saveCopy) = 0;
  virtual bool EmptyTable(bool /*skipChecks*/) { return true; }

  // ----- BLOBs and the published-updates log -------------------------------------
  // ReadBlob and WriteBlob are also the hooks through which row values of
  // this table reach their BLOB data (TQLXRowsetHost). ReadBlob fills stream
  // (emptied first) from the chain at block stamped ownerStamp; WriteBlob
  // stores stream at the compression level, reusing the chain at block
  // (below 1: a new one), and answers the first block and the stored size.
  void ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                bool compressed) override = 0;
  void WriteBlob(void* context, Int32 ownerStamp, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override = 0;
  virtual void ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                                   bool compressed) = 0;
  virtual void AppendPublishedUpdate(TQLXMemoryStream& source, Int32 level) = 0;

  // A computed column's expression over rowValues, with the context installed.
  void EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                        TQLXValue& result) override;

  // ----- Row operations with triggers (what cursors call) ----------------------
  // Each answers whether the physical operation ran.
  bool InsertRowWithTriggers(TQLXRowValues& newRow, Int32& rowNumber, Int32& version,
                             Int32& updateCount, bool keepRowId);
  // False, with no lock and no trigger, when no value of newRow is marked changed.
  bool UpdateRowWithTriggers(TQLXHandleObject* cursor, TQLXRowValues& newRow, Int32 rowNumber,
                             Int32 version, Int32& updateCount);
  bool DeleteRowWithTriggers(TQLXHandleObject* cursor, TQLXRowValues& row, Int32 rowNumber,
                             Int32 version, Int32& updateCount);
  // DeleteRowWithTriggers for one of the rows a statement deletes one after
  // another. Where the table's rows need no lock of their own, nothing runs
  // around a delete: the read-only state and the privilege, which nothing
  // between the statement's rows can change, are checked at its first
  // delete, and each row goes straight to its checked delete. A row that
  // this session holds a lock on goes the general way.
  bool DeleteRowInBulk(TQLXBulkDelete& bulk, TQLXHandleObject* cursor, TQLXRowValues& row,
                       Int32 rowNumber, Int32 version, Int32& updateCount);

  // ----- Trigger firing -------------------------------------------------------------
  // For LoadUpdate the triggers see loadOperation; otherwise the event's own.
  void FireBeforeTriggers(TQLXRowValues* oldRow, TQLXRowValues* newRow, TQLXTriggerEvent event,
                          TQLXRowOperation loadOperation, bool& abort);
  void FireAfterTriggers(TQLXRowValues* oldRow, TQLXRowValues* newRow, TQLXTriggerEvent event,
                         TQLXRowOperation loadOperation, bool& abort);
  // True when some ERROR trigger's body ran.
  bool FireErrorTriggers(const EQLXException& error, TQLXRowValues* oldRow,
                         TQLXRowValues* newRow, TQLXTriggerEvent event,
                         TQLXRowOperation loadOperation, bool& retry, bool& abort);
  // True when the trigger's body ran. Failures are logged (request 153) and
  // pass on.
  bool FireTrigger(TQLXTrigger& trigger, TQLXRowOperation operation, bool& abort, bool& retry,
                   const EQLXException* error, TQLXRowValues* newRow, TQLXRowValues* oldRow);

  // The OLDROW stack; nothing when the table has no triggers.
  void PushTriggerState(Int32 rowNumber);
  void PopTriggerState();
  TQLXTriggerState* CurrentTriggerState() const { return triggerState_.get(); }

  // RaiseReadOnly(statementText) when the table is read-only and not System.
  void CheckReadOnly(const std::string& statementText);

  TQLXVirtualTable& VirtualTable() const { return table_; }
  // Changes loaded from an update file are being applied to the table: its
  // triggers see the load-update flag. Set by whoever applies them.
  bool LoadingUpdates() const { return loadingUpdates_; }
  void SetLoadingUpdates(bool value) { loadingUpdates_ = value; }

 protected:
  // The trigger-state stack exists while the table is open.
  void CreateTriggerStack();
  void FreeTriggerStack();

 private:
  // BEFORE triggers, physical, AFTER triggers, with the ERROR triggers'
  // bounded retry around them; answers whether physical ran.
  bool RunWithTriggers(TQLXTriggerEvent event, TQLXRowValues* oldRow, TQLXRowValues* newRow,
                       const std::function<void()>& physical);
  // Fires list (one time's list of event) in order as the table's owner;
  // stops after the first trigger that sets abort (or retry, with
  // stopOnRetry). True when some body ran.
  bool FireList(Int32 time, TQLXTriggerEvent event, TQLXRowOperation loadOperation,
                const EQLXException* error, TQLXRowValues* oldRow, TQLXRowValues* newRow,
                bool& abort, bool& retry);
  // The old-row stack around an update or delete of rowNumber, with the row
  // lock (taken when took) given back however it ends.
  bool RunWithOldRow(Int32 rowNumber, bool took, TQLXTriggerEvent event, TQLXRowValues* newRow,
                     const std::function<void()>& physical);

  TQLXVirtualTable& table_;
  bool loadingUpdates_ = false;
  std::unique_ptr<TQLXTriggerState> triggerState_;
  std::unique_ptr<TQLXObjectStack<TQLXTriggerState>> triggerStack_;
};

}  // namespace qlx
