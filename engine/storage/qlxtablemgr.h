// The table manager: the one object per open base table of a database. It
// owns the table's four files (rows, indexes, BLOBs, published updates) and
// what is built over them: the rowset navigator, one index navigator and key
// buffer per index, the row-lock sets and the work row buffers. Every cursor
// on the table in this database shares it.
//
// Open and close follow the schema-object manager's counted cycle. Opening
// never makes an existing table silently empty, nor takes it back to an
// older generation: a missing index file beside a present rows file is
// rebuilt from the rows (logged; in a repair, by the repair), and anything
// else fails with 100 naming the file, whatever ".Old" copy lies beside it
// (the copies an interrupted swap needs come back by its intent first).
// Files are created only by CreateFiles (a new table), for tables that live
// in memory, and for a BLOB or published-updates file that no stored row
// can have used yet.
//
// Changes made by other processes show in the change counters of the files'
// headers: HasChanged compares them under the table's read lock, which its
// answer keeps until the caller lets it go.
//
// Transactions: a table transaction (flags 1 and 2 of the table, under its
// transaction lock) or this table's part of a database transaction (flag 1,
// locks taken by the database in lock-number order). Inside either, row
// writes only raise the change counters; the commit writes each file once,
// the rollback drops the cache and rereads the headers. Rows written or
// unlocked with the hold flag stay locked until the transaction ends.
//
// Row writes check NOT NULL and the constraints in catalog order. A primary
// key allows no NULL column. A unique key is exempt only when every column is
// NULL; with some columns NULL, NULL compares equal to NULL, so (1, NULL)
// twice is a duplicate. A foreign key with a NULL column is never checked;
// the parent row it matched stays locked until the row operation (inside a
// transaction: the transaction) ends.
//
// Row locks are one-byte locks in the rows file (TQLXRowsetManager::LockRow);
// a table held exclusively takes none. A busy row is retried with randomised
// waits up to the session's RecordLockRetryCount.
//
// Thread safety: used from its session's thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <array>
#include <vector>

#include "qlxblobfile.h"
#include "qlxcompressmgr.h"
#include "qlxcontained.h"
#include "qlxindexfile.h"
#include "qlxindexkey.h"
#include "qlxindexnav.h"
#include "qlxpagestore.h"
#include "qlxpubfile.h"
#include "qlxreadrun.h"
#include "qlxrow.h"
#include "qlxrowsetnav.h"
#include "qlxtablefile.h"
#include "qlxvtablemgr.h"

namespace qlx {

class TQLXBaseTable;
class TQLXColumn;
class TQLXColumns;
class TQLXConfigObject;
class TQLXConstraint;
class TQLXFileManager;
class TQLXIndexColumn;
class TQLXRowValue;
class TQLXSelectedColumns;
class TQLXSparseBitmap;
struct TQLXSwapIntent;
class TQLXIndex;
class TQLXIndexBulkBuilder;

// How BuildIndexRows walks the rows: with progress (a step per row), a
// false progress answer stopping it when HonourCancel, and Repair taking
// out a row whose key cannot be entered instead of failing.
struct TQLXIndexBuildOptions {
  bool Progress = false;
  bool HonourCancel = false;
  bool Repair = false;
};

// One entry of an index as its builder takes it: the key's exact K-byte
// image (TQLXIndexKeyLayout::EncodeKey with exact), its sort entry (made by
// TQLXSortEntry::Of from that image), the row id the entry carries (0 in
// the primary-key layout) and the row's number.
struct TQLXIndexEntryImage {
  const UInt8* Key = nullptr;
  TQLXSortEntry Prefix;
  Int32 RowId = 0;
  Int32 RowNumber = 0;
};

// Which of a table's files a file-level operation touches. BLOB only when the
// table has BLOB columns, published updates only when it is published.
struct TQLXTableFileSelection {
  bool Rows = true;
  bool Index = true;
  bool Blob = true;
  bool PublishedUpdates = true;
};

// What CheckConstraints checks a row for. VerifyRows: as Verify, without the
// primary and unique key tests (a repair tests keys against the rows
// themselves, not against an index that may be damaged).
enum class TQLXConstraintCheck : Int32 {
  Insert = 0,
  Update = 1,
  Delete = 2,
  Verify = 4,
  VerifyRows = 5
};

// Told of each row that a repair takes out of its table, while the row can
// still be read; the repair marks the row deleted afterwards.
class TQLXRemovedRowSink {
 public:
  virtual ~TQLXRemovedRowSink() = default;
  virtual void RowRemoved(TQLXRowValues& row, Int32 rowNumber, const std::string& reason) = 0;
};

// Answers of GetRowState.
// The base name of a table's files that a restore writes beside them
// follows the table's name.
constexpr const char* RESTORE_ASIDE_SUFFIX = ".Restored";

constexpr Int32 ROW_STATE_UNCHANGED = 0;
constexpr Int32 ROW_STATE_DELETED = 1;
constexpr Int32 ROW_STATE_MODIFIED = 3;

// ----- Change records ------------------------------------------------------------------
// A published table logs every row change as one change record; update files
// carry the records to other databases, where they are applied by primary key.
// Operations as WriteChangeRecord takes them; the record stores them plus 1.
constexpr Int32 CHANGE_INSERT = 0;
constexpr Int32 CHANGE_UPDATE = 1;
constexpr Int32 CHANGE_DELETE = 2;

// One column of a change record read back: its name, type and value.
struct TQLXChangeColumn {
  std::string Name;
  Int32 DataType = 0;
  Int32 SubType = 0;
  std::unique_ptr<TQLXContainedValue> Value;
};

// A change record read back. Operation as stored: 1 insert, 2 update, 3 delete.
struct TQLXChangeRecord {
  std::vector<std::string> Identifiers;
  Int32 Operation = 0;
  Int64 Sequence = 0;
  std::vector<TQLXChangeColumn> KeyColumns;  // update and delete
  std::vector<TQLXChangeColumn> Columns;     // insert and update
};
// The time stamp of a decompressed change record without parsing its
// sections; false when the record is too short to hold one.
bool ChangeRecordTimestamp(TQLXMemoryStream& record, Int64& stamp);
// ----- End of change records ----------------------------------------------------------

// At most the four files of a table (rows, index, BLOB, published
// updates), held without an allocation.
struct TQLXTableFileList {
  std::array<TQLXTableFileManager*, 4> items{};
  std::size_t count = 0;
  TQLXTableFileManager* const* begin() const { return items.data(); }
  TQLXTableFileManager* const* end() const { return items.data() + count; }
  std::size_t size() const { return count; }
  TQLXTableFileManager* operator[](std::size_t i) const { return items[i]; }
  void Add(TQLXTableFileManager* file) { items[count++] = file; }
};

// The index file's cache widened for a build of keys from every row
// (TQLXTableManager::INDEX_BUILD_CACHE_BYTES) and given back at the end.
class TQLXWideIndexCache {
 public:
  explicit TQLXWideIndexCache(TQLXTableFileManager& file);
  ~TQLXWideIndexCache();
  TQLXWideIndexCache(const TQLXWideIndexCache&) = delete;
  TQLXWideIndexCache& operator=(const TQLXWideIndexCache&) = delete;

 private:
  TQLXTableFileManager& file_;
};

// A set of row numbers kept as sorted runs of consecutive rows, which the
// rows a transaction appends one after another make.
class TQLXRowRuns {
 public:
  bool Holds(Int32 row) const;
  void Add(Int32 row);
  void Remove(Int32 row);
  bool Empty() const { return runs_.empty(); }
  void Clear() { runs_.clear(); }
  // Every row of the set, in order, after rows.
  void AppendRows(std::vector<Int32>& rows) const;

 private:
  std::vector<std::pair<Int32, Int32>> runs_;
};

class TQLXTableManager : public TQLXVirtualTableManager, public TQLXTableFileOwner {
  // Takes and undoes the files' savepoints of a row operation (NeededFiles).
  friend class TQLXRowOperationScope;

 public:
  TQLXTableManager(TQLXDatabaseHost& host, TQLXBaseTable& table);
  // A Transient table's files are deleted. REQUIRES: closed (the registry
  // Releases first).
  ~TQLXTableManager() override;

  // ----- Schema-object slots ---------------------------------------------------------
  // KeepTablesOpen, not Temporary, not held exclusively.
  bool CanKeepOpen() override;
  void DoOpen() override;
  void DoReopen() override;
  // As the System user: opens the related tables (kind 2 for one whose
  // referencing keys changed, else 1); a failure closes those already opened.
  void OpenDependents() override;
  void Prepare() override;
  void Unprepare() override;
  void CloseDependents() override;
  void DoClose() override;
  // The table's stored pages give way first to other tables' while
  // nobody holds it open.
  void HeldChanged() noexcept override;

  // ----- Files and shape ---------------------------------------------------------------
  TQLXRowsetManager* GetRowsFile() override;
  TQLXIndexManager* GetIndexFile() override;
  TQLXBlobManager* GetBlobFile() override;
  TQLXPublishedUpdatesManager* GetPublishFile() override;
  // Kept with the files a close keeps for the next open.
  UInt64 FilesStamp() const override { return filesStamp_; }
  // Frees what the last close kept of the files (their cached blocks): the
  // next open reads them from disk afresh.
  void DropKeptFiles() { keptFiles_.reset(); }
  // The rows file's blocks the last close kept cached (0: none kept).
  Int32 KeptRowBlockCount() const;
  // The buffer counters of every file the table has open.
  void ResetBufferStatistics();
  Int32 GetRowCount() override;
  Int32 GetLastRowNumber() override;
  Int32 GetRowSize() override;
  Int64 GetChangeCount() override;
  // max(MaxRowBufferSize / row size, 64).
  Int32 GetRowCacheBlocks() override;
  bool IsEncrypted() override;
  TQLXColumns& GetColumns() override;
  TQLXIndexes& GetIndexes() override;
  // The registry's manager of table (not opened).
  TQLXTableManager& GetTableManager(TQLXBaseTable& table);
  TQLXBaseTable& Table() const { return table_; }
  bool HasBlobColumns() const;
  bool IsPublished() const;

  // ----- Errors -----------------------------------------------------------------------
  // 100 "There is an error in the metadata for the %s %s (%s)".
  [[noreturn]] virtual void RaiseMetadataError(const std::string& detail);
  // The same with "A write operation did not complete and a repair is required".
  [[noreturn]] virtual void RaiseWriteIncomplete();

  // A row operation inside a transaction failed and could not be undone, so
  // the transaction's cached writes are gone: it can only be rolled back.
  // Row writes, a flush and a commit of it fail (a commit rolls it back)
  // until it ends.
  void LoseTransaction() { transactionLost_ = true; }
  bool TransactionLost() const { return transactionLost_; }
  // 1004, or the column's own code and message.
  [[noreturn]] virtual void RaiseNotNull(const TQLXColumn& column);
  // 402 "The %s %s must be open in order to perform this operation (%s)".
  [[noreturn]] virtual void RaiseNotOpenForCheck(const TQLXBaseTable& table);
  // 1004 "The %s %s for the %s %s has been violated (%s)", or the
  // constraint's own code and message.
  [[noreturn]] virtual void RaiseConstraintViolation(const TQLXConstraint& constraint,
                                                     const std::string& detail);
  // The same message with 1005 and 1006.
  [[noreturn]] virtual void RaiseKeyLockFailed(const TQLXConstraint& constraint,
                                               const std::string& detail);
  [[noreturn]] virtual void RaiseKeyUnlockFailed(const TQLXConstraint& constraint,
                                                 const std::string& detail);

  // ----- Change detection ------------------------------------------------------------
  // System tables refresh first; then, when the read lock could be taken
  // here, the rows, index and BLOB files compare their change counters.
  TQLXChangeCheck HasChanged(bool force) override;
  // Refills a system table whose source changed, or that fills at every
  // read and has not for this one (see TQLXRefreshAsk); true when it did.
  // Not re-entered from its own refill.
  bool RefreshSystemTable(TQLXRefreshAsk ask);
  // After an open that read the files' headers under the read lock (a first
  // open, or a reopen outside a transaction) only a system table refreshes;
  // otherwise HasChanged(false).
  TQLXChangeCheck CheckAfterOpen() override;
  // HasChanged, for the reason the system table is asked.
  TQLXChangeCheck ChangeCheck(TQLXRefreshAsk ask);
  // Unless in a transaction: every file's SynchronizeIfShared.
  void Revalidate();
  // Every file's HasChanged.
  virtual void SynchronizeAll();

  // ----- Transactions -------------------------------------------------------------------
  // Nothing when the table is in a transaction already.
  void BeginTableTransaction() override;
  // Writes out and releases row locks; the transaction and its locks stay.
  void FlushTableTransaction() override;
  void CommitTableTransaction() override;
  void RollbackTableTransaction() override;
  // fromRegistry: skipped when the manager is not open.
  virtual void StartDatabaseTransaction(bool fromRegistry);
  virtual void CommitDatabaseTransaction(bool flushToDisk);
  virtual void RollbackDatabaseTransaction();
  // In a transaction only the change counters rise; else every file
  // flushes. A failure discards every file's unwritten changes.
  virtual void FlushBuffers(bool flushToDisk);
  void FlushToDisk() override;
  // Writes the given files' changes as one write of the table: with more
  // than one file to write, inside the rows file's write bracket.
  void FlushFiles(const std::vector<TQLXTableFileManager*>& files, bool flushToDisk);

  // ----- Index data -----------------------------------------------------------------------
  // Against an ".Old" copy of the index file, put back when cancelled or
  // failed. Building keys stops at the first key that cannot be inserted
  // (outside repair mode) and the failure passes on.
  bool AddTableIndex(Int32 index, bool emptyTable) override;
  void EmptyTableIndex(Int32 index) override;
  bool RebuildTableIndex(Int32 index, bool repair) override;
  void RestoreIndexFile() override;
  bool DropTableIndex(Int32 index, bool saveCopy) override;
  // REQUIRES: the index file's current index is index. False when cancelled
  // through the progress answer (honoured only with honourCancel).
  bool BuildIndexKeys(Int32 index, bool honourCancel, bool repair);
  // The index file's cache while keys are built from every row.
  static constexpr Int64 INDEX_BUILD_CACHE_BYTES = Int64{64} << 20;
  // The entries a bottom-up build sorts in memory; more go to sorted runs
  // in the scratch folder.
  static constexpr Int64 INDEX_BUILD_SORT_BYTES = Int64{64} << 20;
  // From now on row writes leave index alone, until BuildDeferredIndexes
  // builds it from the rows once (a query's result fills its rows first and
  // orders them in one go). REQUIRES: the index is empty.
  void DeferIndex(Int32 index);
  bool IndexDeferred(Int32 index) const {
    return static_cast<std::size_t>(index) < deferredIndexes_.size() &&
           deferredIndexes_[static_cast<std::size_t>(index)];
  }
  void BuildDeferredIndexes();
  // Builds deferred index index from count entries that entry(i) hands out
  // (whose keys are then not read back from the rows and imaged again); no
  // longer deferred once built. False, nothing built and the index still
  // deferred, when the index is not deferred or the builder refuses the
  // entries: BuildDeferredIndexes builds it from the rows then.
  bool BuildDeferredIndex(Int32 index, Int64 count,
                          const std::function<TQLXIndexEntryImage(Int64)>& entry);
  // Builds each deferred index whose key is the row identifier alone (the
  // order of a result without ORDER BY) from count rows appended with
  // consecutive identifiers from firstRowId and consecutive numbers from
  // firstRowNumber, which must be every row of the table: no row is read
  // back. Any other index, or rows that are not the table's, are left to
  // BuildDeferredIndexes.
  void BuildDeferredRowIdIndexes(Int32 firstRowId, Int32 firstRowNumber, Int64 count);
  bool RowsDropped() const { return rowsDropped_; }

  // ----- EMPTY TABLE ----------------------------------------------------------------------
  // Unless skipChecks, every live row is checked as its delete would be
  // against the foreign keys of other tables that refer to it ("Checking
  // constraints"); the first row referred to is logged with its key and its
  // error passes on, and a check stopped through the progress answer
  // answers false. Then every file is emptied and written out.
  bool EmptyTable(bool skipChecks) override;
  // Outside a transaction, for a table that is not published and whose keys
  // no foreign key refers to and that has no CHECK constraint (a delete
  // checks each row against them), with every row's lock taken in one call
  // (no one else holds a row): the files emptied as EMPTY TABLE does, the
  // rows file's counters (row ids, identities, versions) kept as deletes
  // leave them.
  bool EmptyEveryRow(Int32& count, const std::function<void()>& checkRights) override;
  bool RowDeleteReachesNoOtherRow() override;
  void BeginDeferredKeyDeletes() override;
  void ApplyDeferredKeyDeletes() override;
  void EndDeferredKeyDeletes() override;

  // ----- Row passes shared by verification and rebuilds (qlxtablemgr_rebuild.cpp) -------
  // Rows 1..last of this table's rows file in row order with read-ahead, each
  // bound to values made over columns (nil: this table's; other columns only
  // over the same row layout) and passed to visit with its number and block;
  // deleted rows too when withDeleted. With progress, a step trunc(r / last x
  // 100) after each row; a false answer ends the walk and the result is false.
  bool ForEachRow(TQLXColumns* columns, bool withDeleted, bool progress,
                  const std::function<void(TQLXRowsetRowValues& row, TQLXRowsetRow& block,
                                           Int32 rowNumber)>& visit);
  // The primary key's values of row joined by commas, found by column ID,
  // so it does not matter which copy of the columns row is bound to.
  std::string PrimaryKeyText(TQLXRowValues& row);
  // Logs format filled with row's key text and message (for a row whose
  // error passes on afterwards).
  void LogRowError(const std::string& format, TQLXRowValues& row, const std::string& message);
  // "<what> of the <type> <name> started at <t>" / "... ended at <t>".
  void LogMaintenanceEvent(const std::string& what, bool ended);
  // A line of the table's verification or repair for the session's log;
  // held while a repair runs, as LogVerificationError's are.
  void LogLine(const std::string& text);
  // While a repair runs, the lines it logs wait for its end in their order,
  // so that a verdict says " - Fixed" only where the repair completed, and
  // " - Not Fixed" where it failed or was stopped. HoldLines answers false
  // when they are held already (a repair within one).
  bool HoldLines();
  void ReleaseLines(bool repaired);

  // ----- Verification and repair (qlxtablemgr_verify.cpp) ---------------------------------
  // Rows, index, BLOB (with BLOB columns) and published-updates (when
  // published) files verified in turn while each answers true; their
  // findings ORed into damaged.
  bool VerifyFiles(bool& damaged, bool repair);
  // The files, then (unless structureOnly) every row; repairing, the fixes,
  // the removed rows handed to the sink, the indexes rebuilt. False when the
  // progress answer stopped it. REQUIRES: open; exclusively to repair.
  bool VerifyAndRepair(bool& damaged, bool repair, bool structureOnly);
  // One finding in the log, about object (a column; nil: the table itself).
  void ReportTableError(const std::string& message, const TQLXConfigObject* object, bool repair);
  bool RowsDeleted() const { return rowsDeleted_; }
  void SetRemovedRowSink(TQLXRemovedRowSink* sink) { removedRowSink_ = sink; }

  // ----- Rebuilds into a work copy (qlxtablemgr_rebuild.cpp) ---------------------------
  // This manager is the source, target the work copy's manager, both open
  // exclusively. A pass answers false when the progress answer stopped it;
  // a row's error is logged with the row's key before it passes on.
  bool OptimizeInto(TQLXTableManager& target, Int32 index);
  bool CopyRowsCompacting(TQLXTableManager& target);
  bool AlterRowsInPlace(TQLXTableManager& target);
  // Every live row against definition's NOT NULL columns and CHECK
  // constraints, definition's columns bound over this table's row images
  // (the rows were not rewritten, so the layout is shared). Always true.
  bool AlterCheckConstraints(TQLXBaseTable& definition);
  void CheckNotNullColumns(TQLXBaseTable& definition, TQLXRowValues& row);
  void CheckAlteredCheckConstraints(TQLXBaseTable& definition, TQLXRowValues& row);
  bool RestartIdentities(TQLXBaseTable& definition);
  // On the work copy: every live row's foreign keys (referential only).
  bool CheckReferentialConstraints(TQLXConstraintCheck operation, const std::string& detail,
                                   const std::string& errorFormat);
  bool CopyPublishedUpdates(TQLXTableManager& target);
  // The table's checksum and every file header's (written by the next flush).
  void SetStructureChecksum(UInt32 checksum);
  // Values the row copies set NULL because they could not be converted.
  Int32 NulledValues() const { return nulledValues_; }
  void ResetNulledValues() { nulledValues_ = 0; }

  // ----- Index and constraint rebuild of an alteration (qlxtablemgr_alter.cpp) ---------
  // This manager is the work copy, source the table being altered. rows: the
  // manager whose rows a build reads (this one after rows were rewritten in
  // place, else source, its images bound to this table's columns).
  bool BackupIndexFile(TQLXTableManager& source);
  // source's file of kind copied byte for byte over this manager's open
  // one, which then reads its header again without the checks; false (the
  // file as it was) when the progress answer stopped the copy.
  bool CopyFileFrom(TQLXTableManager& source, TQLXTableFileKind kind);
  bool BuildIndexFromRows(TQLXTableManager& rows, Int32 index);
  // Index's keys of this manager's rows (see BuildIndexKeys); false when
  // the progress answer stopped it.
  bool BuildIndexRows(Int32 index, TQLXIndexBuildOptions options);
  // A bottom-up builder of index, which must be empty; nil when the index
  // is not empty or of a kind only inserts build (a text index).
  std::unique_ptr<TQLXIndexBulkBuilder> NewIndexBuilder(Int32 index);
  // row's key of index into builder; false when the builder cannot take it.
  bool AddKeyToBuilder(TQLXIndexBulkBuilder& builder, TQLXRowValues& row, Int32 rowNumber,
                       Int32 index);
  // Sorted and written when usable; false (nothing written) when the
  // builder refused some entry and the keys must be inserted instead.
  bool FinishBuilder(TQLXIndexBulkBuilder& builder, bool usable);
  bool AlterIndexes(TQLXTableManager& source);
  void CopyConstraintIndexDefinition(TQLXConstraint& constraint, TQLXIndex& index);
  bool BuildConstraintIndex(TQLXTableManager& rows, TQLXConstraint& constraint);
  bool AlterConstraints(TQLXTableManager& source);
  void DropResultSetIndexes();
  // The definition's index at that position entered into the index file
  // (no copy of it kept) and its keys built; false when the build was
  // stopped.
  bool AddIndexFromRows(Int32 index);
  // DropTableIndex without a copy, then the definition out of the index
  // list and freed; false (nothing removed) when the drop was stopped.
  bool RemoveIndex(Int32 index);

 private:
  // After a copy of the index file: index's old tree freed under the key
  // shape of source's index of the same ID, then its navigator and key
  // buffer made for the new shape.
  void EmptyCopiedIndex(TQLXTableManager& source, Int32 index);

 public:

  // ----- Files as a whole -----------------------------------------------------------------
  // A new table's files (CREATE TABLE); 400 when one exists already.
  virtual void CreateFiles();
  virtual void RenameFiles(const std::string& newName, const TQLXTableFileSelection& selection);
  // RENAME TABLE's move of every file to newName while the table still has
  // its old name, announced first by an intent that an open under the old
  // name follows back; on disk once it returns, back under the old name
  // when it fails. EndRenameFiles drops the intent once the catalog names
  // the table newName; with undo (a failure before that commit) it moves
  // the files back to oldName first. REQUIRES: the table held exclusively.
  void BeginRenameFiles(const std::string& newName);
  void EndRenameFiles(const std::string& oldName, bool undo);
  // An open table's files are copied (restored) through its own managers; a
  // closed table's are renamed, with managers made for the call whatever
  // createManagers says.
  virtual void SaveOldCopies(bool createManagers, const TQLXTableFileSelection& selection);
  virtual void RestoreOldCopies(bool createManagers, const TQLXTableFileSelection& selection);
  // Errors are ignored.
  virtual void DeleteOldCopies();
  virtual void DeleteFiles();
  // The files of every kind (whatever the columns and publishing say now)
  // that an earlier table of this name left become ".Old" copies, older
  // copies deleted first, so that a new table starts with files of its own.
  void MoveLeftoverFilesAside();
  // The files of every kind, their companions and every ".Old" copy: a
  // dropped table leaves nothing behind. Errors are ignored.
  void DeleteAllFiles();
  void AssignCountersFrom(TQLXTableManager& other);

  // ----- Backup and restore (qlxtablemgr_backup.cpp) -----------------------------
  // The bytes a backup copies: rows + index, + BLOB with BLOB columns, +
  // published updates when published and included.
  Int64 GetBackupSize(bool includePublishedUpdates);
  // The table's files as chunk streams into target in their fixed order
  // (rows, index, BLOB, published updates); false when progress stopped it.
  // REQUIRES: open.
  bool BackupFiles(TQLXStream& target, Int64& done, bool includePublishedUpdates,
                   Int32 compression, Int64 total);
  // The files back from source's chunk streams in the same order; an
  // excluded published-updates stream (the end marker alone) leaves the
  // fresh file the open made. REQUIRES: open on files made anew.
  bool RestoreFiles(TQLXStream& source, Int64& done, Int32 compression, Int64 total);
  // While set, the table's files are its restore's new files: the file base
  // name is the table's name + RESTORE_ASIDE_SUFFIX. REQUIRES: closed.
  void SetRestoreAside(bool aside);
  // For every kind (whatever the columns and publishing say now) and its
  // companions: the file's name and its restore's new file's name, without
  // the folder.
  std::vector<std::pair<std::string, std::string>> RestoreFileNames();
  // Every file drops its cache and rereads its header without checks.
  void ReloadFiles();
  void MarkHeadersDirty();

  // ----- Row locks -------------------------------------------------------------------------
  bool LockRow(TQLXHandleObject* owner, Int32 rowNumber, bool hold);
  bool UnlockRowInternal(Int32 rowNumber);
  // owner nil: every owner.
  bool UnlockCursorRows(TQLXHandleObject* owner);
  bool ReleaseHeldRows();
  bool IsRowLocked(Int32 rowNumber, bool includeHeld) const;
  // Held for the transaction: a held lock record or an inserted row.
  bool IsRowHeld(Int32 rowNumber) const;
  // Locks and unlocks with hold, so the row stays locked to the transaction's end.
  void HoldInsertedRow(Int32 rowNumber);
  // ROW_STATE_*; leaves the rowset navigator on the row.
  Int32 GetRowState(Int32 rowNumber, Int32 version, Int32 updateCount, bool checkAlways,
                    bool skipCheck);
  void CheckRow(Int32 rowNumber, Int32 version, Int32 updateCount, bool checkAlways,
                bool skipCheck) override;
  bool LockRowForWrite(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                       Int32 updateCount, bool skipCheck, bool checkAlways, bool hold) override;
  // Where the lock would change nothing that anyone sees (see
  // DeleteTakesNoRowLock) takes none and leaves the row's check to the
  // change, which looks at the block once for both.
  bool LockRowForDelete(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                        Int32 updateCount, bool& checkAtChange) override;
  // DeleteTakesNoRowLock, where the row's write also runs no expression of
  // the table's (no CHECK, generated or computed column) and locks no other
  // row (no foreign key).
  bool EditTakesNoRowLock(Int32 rowNumber) const override;
  bool RowDeletesTakeNoLocks() const override;
  bool RowHasNoLockOfOurs(Int32 rowNumber) const override;
  void DeleteCheckedRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                        Int32& updateCount) override;
  void ReleaseRowIfMoved(Int32 rowNumber, Int32 currentRowNumber) override;
  void UnlockRow(Int32 rowNumber) override;
  void UnlockAllRows(TQLXHandleObject* owner) override;
  void BeginRowsLockedWhole(TQLXWholeRowsEnd end) override;
  void EndRowsLockedWhole() override;
  // Only inside a transaction and for a table without
  // triggers (whose ERROR triggers may go on after a failed row, and whose
  // bodies may change the table within the statement).
  void BeginStatementSavepoint() override;
  void EndStatementSavepoint(TQLXStatementEnd end) override;
  bool InStatementSavepoint() const { return statementSavepoint_; }
  // On the referenced table's manager, its navigator of index standing on
  // the matched key.
  bool LockKeyRow(Int32 index);
  bool UnlockKeyRows();
  void UnlockForeignKeyRows();
  TQLXRowLocks& RowLocks() const { return *rowLocks_; }
  TQLXRowLocks& HeldRowLocks() const { return *heldRowLocks_; }
  TQLXRowLocks& KeyLocks() const { return *keyLocks_; }

  // ----- Row writes, keys and constraints (qlxtablemgr_rows.cpp) ------------------
  // Each write is one row operation: a failure leaves the files as they were.
  // UpdateRow and DeleteRow need the row to exist (1007 otherwise).
  void InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version, Int32& updateCount,
                 bool keepRowId) override;
  // Appends count rows to a query's result table: rowAt(i) gives row i, and
  // stored(i, rowNumber) hears where it went. A result is the session's
  // alone, never rolled back, and has no constraints, triggers or change
  // records, so the batch takes no lock, savepoint or flush; each row is
  // stored exactly as InsertRow stores it. A failure part way leaves the
  // rows written so far: the query that builds the result fails with it.
  // Refused (internal error) for any other table.
  void AppendResultRows(Int32 count, const std::function<TQLXRowValues&(Int32)>& rowAt,
                        const std::function<void(Int32, Int32)>& stored);
  // AppendResultRows for the one row a query's generation has just made,
  // without the calls through the functions: its row number.
  Int32 AppendResultRow(TQLXRowValues& row);
  void UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 version,
                 Int32& updateCount) override;
  void DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                 Int32& updateCount) override;
  void ApplyDefaults(TQLXRowValues& row) override;
  std::unique_ptr<TQLXRowsetRow> NewRowBuffer() override;
  TQLXRowRef GetRowBuffer(Int32 rowNumber, bool readAhead) override;
  void ReleaseRowBuffer(TQLXRowRef& buffer) override;
  void GotoRow(Int32 rowNumber);
  // Fills index's key buffer from row (row id of the row, or 0).
  void LoadKey(TQLXRowValues& row, Int32 index, bool withRowId);
  // LoadKey into key, a buffer laid out as index's.
  void LoadKeyInto(TQLXRowValues& row, Int32 index, bool withRowId, TQLXIndexKeyValues& key);
  // The K-byte image of index's key of row, written straight from the row's
  // values (what LoadKey then the layout's EncodeKey give, without the key
  // buffer's copies); false as EncodeKey.
  bool EncodeRowKey(TQLXRowValues& row, Int32 index, UInt8* key, bool exact);
  // Key buffers LoadKey filled since the manager was made.
  Int64 KeysLoaded() const { return keysLoaded_; }
  // The new row's keys in every index not built later from the rows.
  void InsertRowKeys(TQLXRowValues& row, Int32 rowNumber);
  void InsertIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  void DeleteIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  // Only when KeyColumnsChanged: the stored row's key out, newRow's in.
  void UpdateIndexKey(TQLXRowValues& newRow, Int32 rowNumber, Int32 index);
  void InsertTextIndexKeys(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  void DeleteTextIndexKeys(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  // Only when the text column is marked changed: the words that differ.
  void UpdateTextIndexKeys(TQLXRowValues& newRow, Int32 rowNumber, Int32 index);
  // The sorted, duplicate-free words of row in text index (filtered first
  // when the index has a filter-type column).
  std::unique_ptr<TQLXWordList> GetIndexWords(TQLXRowValues& row, Int32 index);
  // On a loaded key buffer.
  bool KeyHasNull(Int32 index) const;
  bool KeyIsAllNull(Int32 index) const;
  bool KeysEqual(const TQLXKeyValues& keyValues, Int32 index) const;
  // A key column of index is marked changed in row and differs from the
  // stored row's value (the rowset navigator's current row) under the
  // column's collation, case-sensitively.
  bool KeyColumnsChanged(TQLXRowValues& row, Int32 index);
  // Some value is marked changed and differs from the stored row's.
  bool RowChanged(TQLXRowValues& row);
  // Index's navigator on keyValues; when the found entry is row
  // excludeRowNumber (not 0), the next entry decides.
  bool KeyExists(const TQLXKeyValues& keyValues, Int32 index, Int32 excludeRowNumber);
  // NOT NULL, then every constraint in catalog order. The key rows matched
  // for foreign keys stay locked on success (the caller lets them go with
  // UnlockForeignKeyRows) and are let go on failure.
  void CheckConstraints(TQLXRowValues& row, Int32 rowNumber, TQLXConstraintCheck operation,
                        bool referentialOnly);
  // GENERATED ALWAYS identities always, BY DEFAULT ones only when NULL.
  // False in a work copy for a column the rows already have a value for.
  bool MakesValueOf(const TQLXColumn& column) const;
  void AssignIdentityValues(TQLXRowValues& row);
  // all: every generated column; else those marked changed or calling functions.
  void ComputeGeneratedColumns(TQLXRowValues& row, bool all);
  void ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                bool compressed) override;
  void WriteBlob(void* context, Int32 ownerStamp, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override;
  void GiveUpBlob(Int32 ownerStamp, Int32 block) override;
  void ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                           bool compressed) override;
  void AppendPublishedUpdate(TQLXMemoryStream& source, Int32 level) override;

  // ----- Change records (qlxtablemgr_change.cpp) ------------------------------------
  // Nothing unless the table is published. Builds the change record of a
  // row change (CHANGE_*) and appends it to the log, compressed at the
  // table's PublishCompression. Update and delete take the primary-key
  // values from the stored row rowNumber; insert and update log the columns
  // of row (not hidden; with PublishValue 0 only the modified ones). The
  // record's sequence becomes the log's last sequence.
  void WriteChangeRecord(Int32 rowNumber, TQLXRowValues& row, Int32 operation);
  // Parses one record (decompressed) from source's start. Every count and
  // length is checked against the bytes left before anything is sized by
  // it: a malformed record raises 601 and leaves record empty.
  void ReadChangeRecord(TQLXMemoryStream& source, TQLXChangeRecord& record);
  // While the table applies changes loaded from an update file: the loaded
  // change's publish identifiers, written before the table's own. Empty
  // otherwise.
  void SetLoadedPublishIDs(std::vector<std::string> identifiers) {
    loadedPublishIDs_ = std::move(identifiers);
  }
  const std::vector<std::string>& LoadedPublishIDs() const { return loadedPublishIDs_; }

  // ----- Publishing and update files (qlxtablemgr_publish.cpp) ---------------------------
  // PublishTable and UnpublishTable: the manager closed and its table held
  // exclusively by the caller, inside the caller's catalog update. Publish
  // sets Published (a new PublishID) and the mode (0 the columns set or
  // changed, 1 every column), makes an empty log and rewrites the files'
  // headers under the new structure checksum. Unpublish moves the log to its
  // ".Old" name (replacing an older one) and rewrites the headers. Both
  // first leave an intent that an open follows to bring the files to the
  // catalog's state; EndPublishing deletes it once the catalog that holds
  // the new state is committed.
  void PublishTable(Int32 mode);
  void UnpublishTable();
  void EndPublishing();
  // Bytes the log holds (block size x blocks); 0 unpublished.
  Int64 GetPublishedUpdatesSize();
  // Writes each record of the log, in log order, to target at its position as
  // Int32 n and n bytes (the record itself at compression 0 or below, else
  // its own zlib stream at that level). lastTimestamp becomes the time stamp
  // of the last record written; done grows by the log bytes consumed and
  // each record reports Trunc(done / total x 100). Answers the last progress
  // answer (true for an empty log). Unpublished: 1304; a short write: 1304;
  // other failures: 1304 "Unknown error occurred with the table T (...)".
  bool SaveUpdatesSection(TQLXStream& target, Int64& done, Int32 compression,
                          Int64& lastTimestamp, Int64 total);
  // The log emptied and its header written (the last sequence kept).
  void ClearPublishedUpdates();
  // Before records are applied: 1305 without a primary-key index; with
  // disableTriggers every trigger is disabled, its state kept for the end.
  void BeginApplyUpdates(bool disableTriggers);
  // Applies one decompressed change record through the table's normal row
  // paths and its LOAD UPDATE triggers; a record whose manifest holds this
  // table's PublishID is skipped. A missing row of an update raises 1305
  // unless ignoreMissing; a missing row of a delete is skipped. ERROR LOAD
  // UPDATE triggers may retry or drop a failing record. Every failure leaves
  // as 1305.
  void ApplyUpdateRecord(TQLXMemoryStream& record, bool ignoreMissing);
  // restoreTriggers: the states BeginApplyUpdates kept are given back.
  void EndApplyUpdates(bool restoreTriggers);
  // The table's errors of a save (1304) and a load (1305), each naming the
  // table; the database wraps them in its own message.
  [[noreturn]] void RaiseSaveUpdatesError(const std::string& detail) const;
  [[noreturn]] void RaiseLoadUpdatesError(const std::string& detail) const;
  // Row and key reads through the manager's own navigators, for the query
  // layer and verify. Each takes the row block and gives it back, also when
  // the copy fails; a move that another process's change aborted is made
  // again under the read lock.
  // False when rowNumber is not a row slot of the file (below 1 or beyond the
  // last); else the row block copied into rowBuffer.
  bool ReadRow(Int32 rowNumber, TQLXRowsetRow& rowBuffer);
  // index's navigator to its first (next) key; when there is one, its row
  // read into rowBuffer.
  bool FetchFirstIndexRow(TQLXRowsetRow& rowBuffer, Int32 index);
  bool FetchNextIndexRow(TQLXRowsetRow& rowBuffer, Int32 index);
  // The row of the navigator's current entry.
  void FetchCurrentIndexRow(TQLXRowsetRow& rowBuffer, Int32 index);
  // row's key of index (without row id) looked up; when found and copyRow,
  // its row is read into rowBuffer.
  bool FindRowByKey(TQLXRowsetRow& rowBuffer, TQLXRowValues& row, bool copyRow, Int32 index);
  // index holds row's key (with its row id) pointing at rowNumber.
  bool HasIndexEntry(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  // Every word of row for the text index has its (word, row id) entry
  // pointing at rowNumber; a row without words has nothing to miss.
  bool HasTextIndexEntries(TQLXRowValues& row, Int32 rowNumber, Int32 index);
  // ----- End of change records ----------------------------------------------------------

  TQLXRowsetNavigator& RowsetNavigator() const { return *navigator_; }
  // How many times the navigators were made: at each open that did not keep
  // them and at each emptying that does not keep them.
  UInt64 NavigatorBuilds() const { return navigatorBuilds_; }
  TQLXIndexNavigator& IndexNavigator(Int32 index) const;
  TQLXIndexKeyValues& GetKeyBuffer(Int32 index) const;

  // ----- TQLXTableFileOwner ---------------------------------------------------------------
  TQLXStorageSession& Session() override;
  void LogVerificationError(const std::string& text, bool repair) override;
  TQLXFileManager& FileManager() override;
  std::string FilePath() const override;
  std::string FilePathOf(const std::string& fileName) const override;
  void AssignFilePathOf(const std::string& fileName, std::string& path) const override;
  std::string TableName() const override;
  // A temporary table's files carry its stored name (the name it was loaded
  // under), which a rename leaves alone; any other table's carry its name.
  std::string FileBaseName() const override;
  std::string TableTypeName() const override;
  UInt32 StructureChecksum() const override;
  bool Encrypted() const override;
  bool IsTemporary() const override;
  bool IsTransient() const override;
  bool IsWorkCopy() const override;
  bool IsReadOnly() const override;
  bool IsRestoring() const override;
  bool OpenedExclusively() const override;
  bool HoldsTransactionLock() const override;
  // Transaction flag 4.
  bool IgnoreInterruptedWrite() const override;
  // Transaction flag 8.
  bool IgnoreStructureMismatch() const override;
  // HasChanged(false), its read lock released on return.
  bool FilesChanged() override;
  void BeginClientCall() override { ++clientCalls_; }
  void EndClientCall() override;
  void BeforeEvictionFlush(TQLXTableFileManager& file) override;
  // The slot of the store the table's file managers share, charged to the
  // session's page budget; made at the first ask.
  TQLXFilePages* PageStore(TQLXTableFileKind kind) override;

 protected:
  // The four file managers, made for an open or for one file-level call.
  void CreateFileManagers();
  void FreeFileManagers();
  // The file managers the last close kept with their caches, back for an
  // open while the table's definition is as it was then; false (and nothing
  // kept any more) otherwise.
  bool TakeKeptFiles();
  // The kept file managers are there and fit the table's definition.
  bool KeptFilesFit() const;
  // The managers of the files the table needs, rows first.
  std::vector<TQLXTableFileManager*> NeededFiles() const;
  // The same without an allocation, for what every row operation does.
  TQLXTableFileList NeededFileList() const;
  // What an emptying of the files leaves as it was.
  enum class TQLXEmptyKeep : UInt8 {
    // The navigators are made again and the files written (unless held
    // exclusively): other readers see the table empty.
    Nothing,
    // The same, the rows file keeping its counters.
    RowCounters,
    // A private result emptied for its owner's next fill: nobody else reads
    // it, so nothing is written, and the navigators, which read the files'
    // state as they go, serve the refill.
    Navigators,
  };
  void EmptyFiles(TQLXEmptyKeep keep);

 private:
  // 600: the transaction was lost to an operation that could not be undone.
  [[noreturn]] void RaiseTransactionLost();
  void CheckTransactionKept() {
    if (transactionLost_) RaiseTransactionLost();
  }
  bool transactionLost_ = false;
  bool statementSavepoint_ = false;
  std::vector<bool> deferredIndexes_;
  // Row images kept for the undo of a row write, reused so that a write
  // copies the caller's image without an allocation (one each when writes
  // nest).
  std::vector<std::vector<UInt8>> spareRowImages_;
  // The keys row deletes left for ApplyDeferredKeyDeletes, per index: the
  // first count of images (K bytes each, encoded once from the row) and
  // their row identifiers; the room beyond is reused by the next deletes.
  struct TDeferredKeys {
    std::vector<UInt8> images;
    std::vector<Int32> rowIds;
    std::size_t count = 0;
    // The count before the row delete under way.
    std::size_t mark = 0;
  };
  bool keyDeletesDeferred_ = false;
  std::vector<TDeferredKeys> deferredKeys_;
  // Row delete: index's key of row kept for ApplyDeferredKeyDeletes; false,
  // nothing kept, for a key that no image holds exactly (the caller deletes
  // it at once).
  bool DeferIndexKey(TQLXRowValues& row, Int32 index);
  // Internal error unless this is a query's result table.
  void CheckAppendsResult() const;
  // Appends row to a result table (see AppendResultRows); its row number.
  // Inline in the loop of a batch (defined beside its two callers).
  inline Int32 AppendOneResultRow(TQLXRowValues& row, bool inTransaction);
  // The change count of count rows appended.
  void CountAppendedResultRows(Int32 count, bool inTransaction);
  void DropDeferredKeys();
  // Row writes: the write lock and, unless held exclusively, the flush.
  void FlushRowWrite();
  // The rowset navigator onto rowNumber; 1007 when there is no such row.
  void StandOnRow(Int32 rowNumber);
  // DeleteRow; with version, the stored row checked against it and against
  // updateCount on the block the delete changes.
  void RemoveRow(TQLXRowValues& row, Int32 rowNumber, const Int32* version, Int32& updateCount);
  // Whether a delete of rowNumber may go without its row lock: the rows
  // file holds every row's byte in one lock that outlives the delete's lock,
  // no database transaction would keep the row's own byte, no other lock of
  // this session is on the row, and nothing runs between the lock and its
  // release that could look (no trigger, no foreign key refers to the table).
  bool DeleteTakesNoRowLock(Int32 rowNumber) const;
  Int32 StoredRowState(const TQLXRowsetRow& row, Int32 rowNumber, Int32 version,
                       Int32 updateCount, bool checkAlways, bool skipCheck);
  // The value of row that an index column keys; nil when the table lacks it.
  TQLXRowValue* IndexColumnValue(TQLXRowValues& row, const TQLXIndexColumn& indexColumn);
  // Inserts (else deletes) the key of every word with rowId in text index.
  void ApplyWordKeys(const TQLXWordList& words, Int32 rowId, Int32 rowNumber, Int32 index,
                     bool insert);
  // Evaluates, with row current, the expression pick(column, value) answers
  // (nil: none) into the value of every column of columns.
  template <typename Pick>
  void EvaluateColumns(TQLXRowValues& row, TQLXSelectedColumns& columns, Pick pick);
  // One constraint of CheckConstraints, by kind.
  void CheckConstraint(TQLXConstraint& constraint, TQLXRowValues& row, Int32 rowNumber,
                       TQLXConstraintCheck operation, bool referentialOnly);
  void CheckKey(TQLXConstraint& key, TQLXRowValues& row, Int32 rowNumber,
                TQLXConstraintCheck operation);
  // The foreign keys that refer to key (stored value) in any table.
  void CheckReferences(TQLXConstraint& key, TQLXRowValues& row, Int32 rowNumber,
                       TQLXConstraintCheck operation);
  void CheckForeignKey(TQLXConstraint& foreignKey, TQLXRowValues& row,
                       TQLXConstraintCheck operation, bool referentialOnly);
  void CheckExpression(TQLXConstraint& check, TQLXRowValues& row);
  // The position of constraint's index in this table; 100 when missing.
  Int32 ConstraintIndex(const TQLXConstraint& constraint);

  // ----- Open, close and index data (qlxtablemgr.cpp, _index.cpp, _txn.cpp) -----
  // Open: the navigators and key buffers over the open files.
  void BuildNavigators();
  // After a flush of the statement's changes: they can no longer be undone,
  // the statement's savepoint starts again from here.
  void RenewStatementSavepoint();
  void AddIndexEntry(Int32 index);
  TQLXIndex& IndexAt(Int32 index) const;
  // Temporary, Transient and restoring tables make their files at open.
  bool MayCreateFiles() const;
  // Some live row refers to a BLOB (scans the open rows file).
  bool AnyRowHoldsBlob();
  // 100 naming the file.
  [[noreturn]] void RaiseFileMissing(TQLXTableFileManager& file);
  void LogOpenEvent(const std::string& message);
  // Under the transaction lock, with some needed file missing.
  void OpenMissingFiles();
  void RebuildIndexFileFromRows();
  // In a repair, beside rows that opened: an index file whose header cannot
  // be read, or fails its checks.
  bool RepairRemakesIndexFile() const;
  // Under the transaction lock, for RepairRemakesIndexFile: the index file
  // goes aside, kept whole for whatever may read it later, and is made anew,
  // marked unfinished, for the repair to rebuild every index from the rows.
  void RemakeDamagedIndexFile(const std::string& damage);
  // Unlocks every row, closes every file (each tried) and frees what the
  // open made.
  void CloseFiles();
  // Files held exclusively keep their changes cached: written together
  // before they close or a transaction starts.
  void FlushExclusiveFiles();
  // Not a work copy under way, not restoring, with related tables.
  bool HasRelatedTables();
  std::vector<TQLXTableFileManager*> SelectedFiles(const TQLXTableFileSelection& selection) const;
  void WithFileManagers(const std::function<void()>& step);
  // RestoreIndexFile with its failure swallowed: the caller passes on the
  // failure that made the restore necessary.
  void RestoreIndexFileQuietly() noexcept;
  // A table transaction's end: rows unlocked, then (also when that fails)
  // KeepOpen back, flags cleared, the transaction lock released.
  void EndTableTransaction();
  void FinishTableTransaction();
  bool InDatabaseTransactionOnly() const;
  // The rows held for the database transaction released, KeepOpen back.
  void EndDatabaseTransaction();
  // UnlockAllRows(nil), then finish also when that fails.
  void UnlockRowsThen(void (TQLXTableManager::*finish)());
  void RestoreKeepOpenOnly();
  // After an index change: headers dirty when done, else the ".Old" index
  // file back. Answers done.
  bool FinishIndexChange(bool done);
  // 1004 naming the referencing foreign key when a row of another table
  // refers to row's key.
  void CheckRowNotReferenced(TQLXRowValues& row);

  TQLXBaseTable& table_;
  TQLXFileManager& files_;
  // The file pages read from disk, for the file managers of the moment
  // (dropped when a new set is made): declared before them, so that it
  // outlives every manager that drops pages of it.
  std::unique_ptr<TQLXTablePageStore> pageStore_;
  std::unique_ptr<TQLXRowsetManager> rows_;
  std::unique_ptr<TQLXIndexManager> index_;
  std::unique_ptr<TQLXBlobManager> blob_;
  std::unique_ptr<TQLXPublishedUpdatesManager> publish_;
  // What a close kept for the next open: the file managers with their
  // cached blocks and headers, the files themselves closed and no lock held
  // (CloseKeepingCache; the next open checks the files as any reader checks
  // another process's changes). A table's blocks then outlive the uses that
  // open and close it, as a statement run again opens it anew each time.
  struct TKeptFiles {
    std::unique_ptr<TQLXRowsetManager> Rows;
    std::unique_ptr<TQLXIndexManager> Index;
    std::unique_ptr<TQLXBlobManager> Blob;
    std::unique_ptr<TQLXPublishedUpdatesManager> Publish;
    // The definition the managers were made for.
    UInt32 Structure = 0;
    Int32 IndexCount = 0;
    bool Encrypted = false;
    UInt64 Stamp = 0;
    // The table's own navigators on those files (after them: they go
    // first), made again only with new files.
    std::unique_ptr<TQLXIndexFileTree> IndexTree;
    std::unique_ptr<TQLXRowsetNavigator> Navigator;
    std::vector<std::unique_ptr<TQLXIndexNavigator>> IndexNavigators;
    std::vector<std::unique_ptr<TQLXIndexKeyValues>> KeyBuffers;
  };
  std::unique_ptr<TKeptFiles> keptFiles_;
  bool restoreAside_ = false;
  // The table's folder while an open runs (empty otherwise): the swap check
  // and each file's open ask for it, and nothing within one open moves the
  // table to another folder.
  std::string openFolder_;
  UInt64 filesStamp_ = 0;
  std::unique_ptr<TQLXIndexFileTree> indexTree_;
  UInt64 navigatorBuilds_ = 0;
  std::unique_ptr<TQLXRowsetNavigator> navigator_;
  std::vector<std::unique_ptr<TQLXIndexNavigator>> indexNavigators_;
  std::vector<std::unique_ptr<TQLXIndexKeyValues>> keyBuffers_;
  std::unique_ptr<TQLXRowLocks> rowLocks_;
  std::unique_ptr<TQLXRowLocks> heldRowLocks_;
  // Rows this transaction inserted whose bytes lie in the ranges the rows
  // file locked ahead of them: held for the transaction as heldRowLocks_'s
  // rows are, without a lock record each. A row taken back by a lock leaves
  // the set; the transaction's end lets the ranges and the set go together.
  TQLXRowRuns insertedRows_;
  // While every row's byte is locked for a statement whose table transaction
  // ends first: a row released with the hold flag is simply let go.
  bool wholeEndsAfterTransaction_ = false;
  std::unique_ptr<TQLXRowLocks> keyLocks_;
  // The lock sets a close left empty, for the next open: a new set allocates
  // its tree, a large share of what reopening a table costs.
  std::unique_ptr<TQLXRowLocks> spareRowLocks_;
  std::unique_ptr<TQLXRowLocks> spareHeldRowLocks_;
  std::unique_ptr<TQLXRowLocks> spareKeyLocks_;
  bool refreshingConfigTable_ = false;
  // Open client calls (BeginClientCall) and the read lock kept for them.
  Int32 clientCalls_ = 0;
  TQLXObjectLock clientCallLock_;
  bool refreshingInformationTable_ = false;
  // ----- Verification and repair (qlxtablemgr_verify.cpp) ------------------------------
  // The logical pass over every live row; the rows still live afterwards
  // are collected as (row id, row number).
  bool VerifyRowContents(bool& damaged, bool repair,
                         std::vector<std::pair<Int32, Int32>>& liveRows);
  void VerifyStringLength(TQLXColumn& column, TQLXRowsetRowValues& row, TQLXRowsetRow& block,
                          bool& damaged, bool repair);
  // After the logical pass: an index holding more or fewer keys than the
  // table has rows is damaged.
  void VerifyIndexKeyCounts(Int64 tableRows, bool& damaged, bool repair);
  void VerifyBlobReference(TQLXColumn& column, TQLXRowsetRowValues& row, TQLXRowsetRow& block,
                           TQLXSparseBitmap& claimed, bool& damaged, bool repair);
  // A row taken out for bytes that are no values keeps no BLOB reference.
  void ClearBlobReferences(TQLXRowsetRowValues& row, TQLXRowsetRow& block);
  // Repair: the key indexes emptied and filled again in row-id order, so of
  // rows with equal keys the lowest row id stays.
  void RepairKeys(std::vector<std::pair<Int32, Int32>>& liveRows, bool& damaged);
  // Every index marked NeedsRepair rebuilt from the rows (see the .cpp).
  bool RebuildDamagedIndexes();
  // Every index marked NeedsRepair.
  void MarkEveryIndexForRepair();
  // Repair takes a row out: the finding logged, the row handed to the sink,
  // then deleted, its slot on the free list and the row count lowered.
  void RemoveRowInRepair(TQLXRowValues& row, TQLXRowsetRow& block, Int32 rowNumber,
                         const std::string& reason);
  bool rowsDropped_ = false;
  // The lines a repair running holds (see HoldLines), each with whether it
  // awaits a verdict.
  struct HeldLine {
    std::string text;
    bool verdict;
  };
  std::vector<HeldLine> heldLines_;
  bool holdingLines_ = false;
  Int64 keysLoaded_ = 0;
  bool rowsDeleted_ = false;
  TQLXRemovedRowSink* removedRowSink_ = nullptr;
  Int32 nulledValues_ = 0;
  // ----- Interrupted swaps (qlxtablemgr_swap.cpp) -----------------------------------------
  // Under the transaction lock, before any file is opened: an intent left by
  // a rebuild that did not finish brings the files to one whole set.
  void RecoverInterruptedSwap();
  // The intent of PublishTable or UnpublishTable, written before the first
  // file changes: the structure checksums before and after.
  void AnnouncePublishing(UInt32 oldChecksum, UInt32 newChecksum);
  // An interrupted PublishTable or UnpublishTable: every file's header
  // brought to the catalog's checksum (each must carry the old or the new
  // one) and the log to the catalog's published state.
  void SettlePublishing(const TQLXSwapIntent& intent);
  // The look for a swap's leftovers, and their recovery when found (the
  // kept files then go).
  void RecoverLeftOverSwap();
  // The files opened for DoOpen under the read lock that the run after it
  // keeps. Without swapChecked (kept files to take back), false when they
  // did not all reopen untouched and a swap was left over: everything is
  // closed and freed again, for the recovery and a second call.
  bool OpenFileSet(bool swapChecked);
  // ----- Change records -------------------------------------------------------------------
  // Made on first use; zlib's working state is reused by every call.
  TQLXCompressionManager& Compressor();
  // 601 naming the table, with reason.
  [[noreturn]] void RaiseCorruptChangeRecord(const std::string& reason) const;
  // One column entry (name, type, subtype, value) of a record.
  void ReadChangeColumn(TQLXMemoryStream& source, TQLXChangeColumn& column) const;
  // Runs move (answering aborted) until no other process's change aborts it;
  // the repeats run under the read lock.
  template <typename Move>
  void MoveUntilSettled(Move move);
  std::unique_ptr<TQLXCompressionManager> compressor_;
  std::vector<std::string> loadedPublishIDs_;
  // ----- Applying update files (qlxtablemgr_publish.cpp) -------------------------------
  // The primary-key index's position, or -1.
  Int32 PrimaryKeyPosition() const;
  // One applied record's row step (insert, update or delete) with its LOAD
  // UPDATE triggers.
  void ApplyChange(TQLXChangeRecord& change, bool ignoreMissing);
  // The key entries' values joined by ",".
  static std::string ChangeKeyText(const TQLXChangeRecord& change);
  // Loads entries into row by column name: 1305 for a column the table
  // lacks or one of another type.
  void LoadChangeColumns(std::vector<TQLXChangeColumn>& entries, TQLXRowValues& row) const;
  Int32 applyKeyIndex_ = -1;
  // ----- End of change records ----------------------------------------------------------
};

// The query whose temporary result table a TQLXQueryResultTableManager
// holds. The execution layer implements it.
class TQLXQueryResultOwner {
 public:
  virtual ~TQLXQueryResultOwner() = default;
  // The owner is filling its result now.
  virtual bool ResultExecuting() const = 0;
  // The sum of the change counts of the tables the result is made from.
  virtual Int64 ResultSourceChangeCount() = 0;
  // Brings the result up to date (no cursor opened); whether that run
  // completed. force: the refresh was asked for.
  virtual bool RefreshResult(bool force) = 0;
  // The owner is a view's query.
  virtual bool IsViewQuery() const = 0;
};

// The manager of a temporary query-result table. While its owner is not
// filling it, its change count is that of the owner's source tables, so a
// cursor on the result sees a source change as a change of the result, and
// a refresh re-executes the owner.
class TQLXQueryResultTableManager : public TQLXTableManager {
 public:
  using TQLXTableManager::TQLXTableManager;
  void SetOwner(TQLXQueryResultOwner* owner) { owner_ = owner; }
  TQLXQueryResultOwner* Owner() const { return owner_; }
  Int64 GetChangeCount() override;
  TQLXChangeCheck HasChanged(bool force) override;
  // Always HasChanged(false): a result's changes are its owner's sources'.
  TQLXChangeCheck CheckAfterOpen() override { return HasChanged(false); }
  // Every row gone before the owner fills the result again: no constraint
  // to check, no file written, the navigators kept.
  void EmptyForRefill();

 private:
  TQLXQueryResultOwner* owner_ = nullptr;
};

}  // namespace qlx
