// The local cursor: the engine's cursor over one table, view or query result
// of a local database, on top of the table's manager (which owns the files).
//
// It walks the rows in natural order (row numbers) through its rowset
// navigator. While some filter or range is active only the rows of the cursor
// bitmap are visible; unfiltered, every row slot is, deleted ones included:
// the cursor row then carries the slot's status and readers that walk rows
// one by one pass over the ones that are not live (SettleOnLiveRow). The
// indexed cursor (qlxindexedcursor.h) orders the rows by an active index.
//
// Other cursors and processes change the table's files. A block read that
// misses the cache asks the table manager whether a file changed; when one
// did, the read stops with its restart flag set and changed nothing. Every
// reading operation therefore runs as: CheckForChanges (the filters are
// re-applied when the table's summed change counter moved, and a step that
// continues from the current row first re-takes its position), then the
// navigator's step, repeated while it asks for a restart. A cache hit costs no
// system call: the change test compares counters in memory.
//
// Every public operation runs in one bracket: a failure is logged through the
// session with the operation's request code and raised again unchanged, and
// the table's read lock is released before the operation returns, on every
// path. Positioning operations answer the client row filter's result
// (SkipRejectedRows): true when the row reached needed no further move.
//
// Row changes and row locks (qlxlocalcursor_rows.cpp) go through the table
// manager: it fires the triggers, checks the constraints, locks the row byte
// and retries; the cursor decides when to lock, what to check and how to
// bring its position, filters and change snapshot up to date afterwards.
//
// Construction takes two steps (Open), so that the indexed cursor's answers
// count while the navigators and filter levels are made. The cursor holds
// one open of its manager once TakeManagerOpen was called and closes it in
// Close. A destructor never throws: a Close that fails while the cursor is
// destroyed is logged (request 184) and swallowed.
//
// Not thread-safe: a cursor belongs to its session's thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "qlxcastcache.h"
#include "qlxcursor.h"
#include "qlxfilterlevels.h"
#include "qlxlocaleval.h"
#include "qlxschemaobjmgr.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXCachedUpdatesManager;
class TQLXContainedIndexKeyValues;
class TQLXCursorIndexNavigator;
class TQLXCursorRowsetNavigator;
class TQLXIndexFileTree;
class TQLXIndexKeyValues;
class TQLXLocalDatabaseManager;
class TQLXRowsetRow;
class TQLXStream;
class TQLXTableManager;
class TQLXViewManager;
class TQLXVirtualTableManager;
struct TQLXBulkDelete;

// The run of consecutive rows a key walk comes to (TQLXLocalCursor::WalkRun):
// its last row in the walk's direction (0: no such walk), whether it goes on
// to the end of the index leaf it lies in, and whether the walk is under a
// key range.
struct TQLXWalkRun {
  Int32 end = 0;
  bool toLeafEnd = false;
  bool inRange = false;
};

// How many rows one gather of a key walk takes (TQLXLocalCursor::
// GatherWalkRows), all under the one change check of the read that brings
// them: at most rows, found key by key; where the keys follow the rows'
// order (one run of the file, read into one window) at most runRows, over a
// span of twice as many rows, across as many leaves as that takes.
struct TQLXWalkGather {
  Int32 rows = 0;
  Int32 runRows = 0;
};

// Request codes of the cursor operations, as the log names them.
constexpr Int32 REQUEST_REFRESH_CURSOR = 180;
constexpr Int32 REQUEST_FLUSH_CURSOR = 181;
constexpr Int32 REQUEST_EMPTY_CURSOR = 183;
constexpr Int32 REQUEST_FREE_CURSOR = 184;
constexpr Int32 REQUEST_READ_BLOB = 190;
constexpr Int32 REQUEST_WRITE_BLOB = 191;
constexpr Int32 REQUEST_SET_ACTIVE_INDEX = 200;
constexpr Int32 REQUEST_FIRST_ROW = 210;
constexpr Int32 REQUEST_LAST_ROW = 211;
constexpr Int32 REQUEST_NEXT_ROW = 212;
constexpr Int32 REQUEST_PRIOR_ROW = 213;
constexpr Int32 REQUEST_SET_TO_SEQUENCE = 214;
constexpr Int32 REQUEST_SET_TO_ROW_NUMBER = 215;
constexpr Int32 REQUEST_SET_TO_ROW_VALUES = 216;
constexpr Int32 REQUEST_SET_TO_BOOKMARK = 217;
constexpr Int32 REQUEST_LOCATE_ROW = 218;
constexpr Int32 REQUEST_FIND_ROW_BY_KEY = 219;
constexpr Int32 REQUEST_SET_RANGE = 220;
constexpr Int32 REQUEST_CANCEL_RANGE = 221;
constexpr Int32 REQUEST_CREATE_FILTER = 222;
constexpr Int32 REQUEST_DROP_FILTER = 223;
constexpr Int32 REQUEST_ACTIVATE_FILTER = 224;
constexpr Int32 REQUEST_DEACTIVATE_FILTER = 225;
constexpr Int32 REQUEST_SET_SEQUENCE_RANGE = 226;
constexpr Int32 REQUEST_CANCEL_SEQUENCE_RANGE = 227;
constexpr Int32 REQUEST_LOCK_ROW = 230;
constexpr Int32 REQUEST_UNLOCK_ROW = 231;
constexpr Int32 REQUEST_UNLOCK_ALL_ROWS = 232;
constexpr Int32 REQUEST_INITIALIZE_ROW = 233;
constexpr Int32 REQUEST_GET_CURRENT_ROW = 234;
constexpr Int32 REQUEST_INSERT_ROW = 235;
constexpr Int32 REQUEST_UPDATE_ROW = 236;
constexpr Int32 REQUEST_DELETE_ROW = 237;
constexpr Int32 REQUEST_CANCEL_ROW = 238;
constexpr Int32 REQUEST_LOAD_FROM_STREAM = 240;
constexpr Int32 REQUEST_SAVE_TO_STREAM = 241;
constexpr Int32 REQUEST_START_CACHED_UPDATES = 242;
constexpr Int32 REQUEST_APPLY_CACHED_UPDATES = 243;
constexpr Int32 REQUEST_CANCEL_CACHED_UPDATES = 244;

// Views whose sensitive result one cursor may show, one per nesting level.
constexpr Int32 MAX_REFERENCED_VIEWS = 6;

// Work of every local cursor of the process: tests count a statement's.
// Sessions of several threads count at once: each count is atomic, and
// moved relaxed (nothing is ordered by it).
struct TQLXCursorCounters {
  // Navigators put back on their current row after a change.
  std::atomic<UInt64> RePlaces{0};
  // Edit locks taken on rows read for a change (not explicit row locks).
  std::atomic<UInt64> EditLocks{0};
  // Query filter activations made by a point lookup again (RepeatPointLookup).
  std::atomic<UInt64> RepeatedPointLookups{0};
};
// Adds one to a count of CursorCounters.
inline void CountCursorWork(std::atomic<UInt64>& counter) {
  counter.fetch_add(1, std::memory_order_relaxed);
}
TQLXCursorCounters& CursorCounters();

// The query whose sensitive result a cursor shows (the query reads the base
// table or view directly). The query manager implements it; a cursor without
// one shows a table.
class TQLXLocalCursor;

class TQLXCursorQuery {
 public:
  virtual ~TQLXCursorQuery() = default;
  // Whether a source of the query changed since the cursor's last refresh.
  virtual bool SourcesChanged() = 0;
  // Some column has no source column: its value is evaluated per row.
  virtual bool HasDerivedColumns() = 0;
  // The row becomes the query's source row (and that of every referenced
  // view's query); the derived columns are evaluated with it as the current
  // row, a failing one read as NULL.
  virtual void ReadDerivedValues(TQLXCursorRow& row) = 0;
  // The cursor closes: the query forgets it.
  virtual void CursorClosed() = 0;
  // The client freed cursor: true when the query keeps it, open, for its
  // next run instead of making a new one (it then owns it).
  virtual bool TakeBackCursor(TQLXLocalCursor& /*cursor*/) { return false; }
};

// How a local cursor holds its table: exclusively (no other cursor may open
// it), and whether it refuses changes.
struct TQLXCursorAccess {
  bool Exclusive = false;
  bool ReadOnly = false;
};

class TQLXLocalCursor : public TQLXCursor, public TQLXFilterOwner {
 public:
  // Step one: the base cursor over manager with the session's character set,
  // the manager's columns and indexes copied. REQUIRES: manager is open and
  // outlives the cursor; Open follows.
  TQLXLocalCursor(TQLXVirtualTableManager& manager, TQLXCursorAccess access,
                  const std::string& name);
  // Close with a failure logged (184) and swallowed.
  ~TQLXLocalCursor() override;

  // Step two: the navigators, key buffers, filter levels (level 0) and the
  // change snapshot.
  void Open();
  // Freed by its database: the query it shows may take it back (an open
  // cursor is not deleted then).
  bool HandBack() override;
  // From now on Close closes one open of the manager for this cursor.
  void TakeManagerOpen() { holdsManagerOpen_ = true; }
  // A cursor a cached statement keeps between its runs holds no table open:
  // DetachManager releases its row locks and its open of the manager and
  // keeps its navigators, key buffers and filters; false, with nothing
  // done, for a cursor that holds no open of its own or more than its table
  // (views, cached updates, a bracket under way). While detached the cursor
  // never touches its manager, which may be gone: it is only reattached or
  // freed. ReattachManager takes back an open the caller just took on the
  // same manager; false, still detached, when the manager's files are not
  // those the navigators were made on (CanReattach tells without taking).
  // REQUIRES for both: the caller found the manager alive through the
  // catalog.
  bool DetachManager();
  bool CanReattach() const;
  bool ReattachManager();
  bool Detached() const { return detached_; }

  // ----- TQLXCursor: position and state -------------------------------------------
  bool IsRangeActive() override { return false; }
  const TQLXKeyValues* GetRangeStart() override { return nullptr; }
  const TQLXKeyValues* GetRangeEnd() override { return nullptr; }
  bool IsBOF() override;
  bool IsEOF() override;
  bool IsFiltered() override;
  double GetLastFilterTime() override;
  Int32 GetRowNumber() override;
  bool SetToRowNumber(Int32 rowNumber) override;
  Int32 GetRowCount() override;
  Int32 GetTableRowCount() override;
  void ReadCurrentRow(TQLXCursorRow& row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlob(Int32 rowVersion, Int32 block, TQLXMemoryStream& stream,
                bool compressed) override;
  void WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override;
  void EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                        TQLXValue& result) override;
  void GetCollationName(Int32 collation, std::string& name) override;
  bool FirstRow() override;
  bool Next() override;
  bool Prior() override;
  bool LastRow() override;
  bool RefreshCursor() override;

  // ----- TQLXCursor: row changes and locks (qlxlocalcursor_rows.cpp) ----------------
  void LockRow(TQLXCursorRow& row, Int32 a, Int32 b) override;
  void UnlockRow(TQLXCursorRow& row) override;
  void UnlockAllRows() override;
  void InitializeRow(TQLXCursorRow& row) override;
  void GetCurrentRow(TQLXCursorRow& row, bool lock) override;
  bool InsertRow(TQLXCursorRow& row) override;
  bool UpdateRow(TQLXCursorRow& row) override;
  bool DeleteRow(TQLXCursorRow& row) override;
  // DeleteRow for one of the rows a statement deletes one after another
  // (TQLXVirtualTableManager::DeleteRowInBulk).
  bool DeleteRowInBulk(TQLXCursorRow& row, TQLXBulkDelete& bulk);
  void CancelRow(TQLXCursorRow& row) override;
  void FlushCursor() override;
  bool EmptyCursor(Int32 skipConstraintCheck) override;
  // A DELETE of every row in one step where the table manager can give the
  // row-by-row outcome (TQLXVirtualTableManager::DeleteEveryRow); count: the
  // rows deleted. False: nothing done.
  bool DeleteEveryRow(Int32& count);
  TQLXHandleObject* StartCachedUpdates() override;
  bool ApplyCachedUpdates(Int32 flag) override;
  void CancelCachedUpdates() override;
  // 1305 when count is negative or runs past the stream's end.
  bool ApplyCachedUpdatesFromStream(TQLXStream& stream, Int32 count, Int32 flag) override;

  // ----- TQLXCursor: searches -------------------------------------------------------
  // Natural order keeps no bookmarks and no key order: these answer the
  // client row filter (SetToRowBookmark and FindRowByKey false).
  bool SetToRowBookmark(TQLXKeyValues& bookmark) override;
  bool SetToSequenceNumber(Int32 number) override;
  bool SetToRowValues(TQLXRowValues& values) override;
  bool LocateRow(TQLXMappedCursorColumns& columns, TQLXValues& values, Int32 partialLength,
                 bool ignoreCase) override;
  bool FindRowByKey(TQLXKeyValues& keyValues, bool nearest, bool ignoreCase) override;
  bool SetRange(TQLXKeyValues& startKey, TQLXKeyValues& endKey) override;
  bool CancelRange() override;
  bool SetSequenceRange(Int32 first, Int32 last) override;
  bool CancelSequenceRange() override;

  // ----- TQLXCursor: filters (each through the cursor's filter bracket) -------------
  Int32 CreateFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare,
                     bool useCosts) override;
  bool DropFilter(Int32 handle) override;
  bool ActivateFilter(Int32 handle) override;
  bool DeactivateFilter(Int32 handle) override;

  // ----- TQLXCursor: the rest ----------------------------------------------------------
  // The cursor stream (qlxlocalcursor_stream.cpp): a signed header block, a
  // block of column names, then blocks of rows. Load inserts the rows in one
  // bulk change, matching columns by name; a failure undoes the whole load.
  void LoadFromStream(TQLXMemoryStream& stream, Int32 length) override;
  void SaveToStream(TQLXMemoryStream& stream, bool withLength) override;
  bool Resync() override;

  // Text files (qlxlocalcursor_transfer.cpp). Export holds the table's read
  // lock for the whole run and skips deleted rows; import inserts in one
  // bulk change flushed every row-cache-full of rows: a failure undoes the
  // rows since the last flush, earlier flushes stay.
  bool ImportTable(TQLXStream& file, const std::string& fileName,
                   const TQLXTransferOptions& options) override;
  bool ExportTable(TQLXStream& file, const std::string& fileName,
                   const TQLXTransferOptions& options) override;
  // 904 "Error importing the file F into the table T at line L and column C
  // (message)"; 905 "Error exporting the table T to the file F (message)".
  [[noreturn]] void RaiseImportError(const std::string& fileName, const std::string& message,
                                     Int32 column, Int32 line);
  [[noreturn]] void RaiseExportError(const std::string& fileName, const std::string& message);

  // ----- Query filters and the filter levels --------------------------------------------
  TQLXQueryFilter* CreateQueryFilter(const TQLXLocalEvaluatorContext& context,
                                     TQLXExprToken& condition, const TQLXExprToken* tableToken,
                                     TQLXQueryFilterOptions options);
  bool DropQueryFilter(Int32 handle);
  // Where the cursor stands after a query filter's activation.
  enum class TFilterStart {
    // On the row it stood on (re-found among the rows that now pass).
    KeepPosition,
    // On no row: for a caller that moves to the first row next (a join's
    // inner side per outer row, a kept result cursor run again), which thus
    // makes no index descent to re-find a row it leaves at once.
    NoRow,
    // On its first row, as FirstRow leaves it, the answer FirstRow's: for a
    // caller that reads from the first row at once (a join's inner side per
    // outer row), which thus neither clears the row it stood on nor re-finds
    // it before the move.
    FirstRow,
  };
  bool ActivateQueryFilter(Int32 handle, TFilterStart start = TFilterStart::KeepPosition);
  // ActivateQueryFilter(handle, FirstRow) where the filter's last build was
  // its point lookup (a join's inner side reached by an equality on the
  // whole key of a unique index, once per outer row) and nothing changed
  // since: the key looked up once more and the cursor stood on its row (or
  // at its end) with the same answer, rows and state, without the general
  // activation's steps. False, nothing done, where that does not hold.
  bool RepeatPointLookup(Int32 handle, bool& shown);
  // ActivateQueryFilter(handle, FirstRow) and the read of the row it stands
  // on, as one step, where RepeatPointLookup would look up a key of one
  // INTEGER column that the index's kept pages find (a join's probe of a
  // table's INTEGER primary key, again and again): 1, the cursor on that
  // row, live, and row read as SettleOnLiveRow reads it; 0, the activation
  // made, the cursor standing as ActivateQueryFilter leaves it and row not
  // read; -1, nothing done (ActivateQueryFilter must follow).
  Int32 ProbeRepeatedKey(Int32 handle, TQLXCursorRow& row);
  // ProbeRepeatedKey's row, read into row as SettleOnLiveRow reads it, with
  // the cursor left standing where the last build left it (its filter
  // still showing that build's row, at most one: a step from there finds
  // nothing, as from the row found). For a join whose later steps read the
  // row from row alone. False, row untouched, where the key is not an
  // outer column's, the kept pages do not find it or the row found is not
  // live or at hand (ProbeRepeatedKey must follow).
  bool PeekRepeatedKey(Int32 handle, TQLXCursorRow& row);
  void PushFilterLevel();
  bool RowPassesFilters(TQLXRowValues& values);
  bool RowInCursorBitmap(Int32 rowNumber);
  Int32 BuildFilterBitmap();
  bool ApplyFilters();
  void UpdateFiltersForRow(Int32 rowNumber, Int32 status, TQLXRowValues& values);
  // Set by the insert, update and delete managers around a statement.
  void SetBulkMode(bool flag);
  // While set, the cursor's own changes leave its navigator where it stands
  // and it is put back on its row once, when unset: for a pass that reads
  // the rows through another navigator and never through this cursor's.
  void DeferRePlace(bool flag);
  // While set, the edit lock of a row read for an update is left out where
  // the table's manager finds it changes nothing anyone could see
  // (EditTakesNoRowLock): for a statement that runs no code of its own
  // between the lock and its release.
  void SetPlainEdits(bool flag) { plainEdits_ = flag; }
  TQLXFilterLevels& FilterLevels() const { return *levels_; }

  // ----- Change detection and position ---------------------------------------------------
  // True (filters re-applied, snapshot moved) when force is set or the
  // table's change count moved; false at once while change checks are
  // suppressed.
  bool CheckForChanges(bool force);
  // The table's change count differs from the snapshot, or the query's
  // sources changed (or it has derived columns).
  bool HasChanged();
  // The navigator back on the current row number (after a change).
  virtual void ResyncPosition();
  // Whether ResyncPosition places more than the rowset navigator on its
  // row number (an active index's position).
  virtual bool ResyncsBeyondRow() const { return false; }
  // The navigator onto row (n <= 0: no current row), reading ahead in
  // direction; a restart runs CheckForChanges(false) before returning.
  void PositionOnRow(Int32 rowNumber, Int32 direction, bool& restart);
  // How many rows a read of the unfiltered natural order may fetch ahead.
  virtual Int32 ReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount);
  // A walk in key order standing on row: appends the visible rows it comes
  // to next, row first, in direction (as many as most allows) and answers
  // true; false, with nothing appended, where the walk is in row order, and
  // false with restart set where reading the leaves ahead found the file
  // changed.
  virtual bool GatherWalkRows(Int32 /*row*/, Int32 /*direction*/, TQLXWalkGather /*most*/,
                              std::vector<Int32>& /*rows*/, bool& restart) {
    restart = false;
    return false;
  }
  // A walk in key order standing on row whose next rows are the bitmap's
  // members of a run of consecutive rows (StepInRowRun's walk): the run's
  // last row in direction (backward: its first). None elsewhere.
  virtual TQLXWalkRun WalkRun(Int32 /*row*/, Int32 /*direction*/) { return {}; }
  // Reads the current row into row, stepping forward (Next) past slots
  // whose status is not live; false when none is left. Every reader that
  // walks the cursor row by row goes through here. A forward reader only:
  // LastRow leaves the cursor on its last row with EOF set, which reads here
  // as the end, so a backward walk reads each row with ReadCurrentRow.
  bool SettleOnLiveRow(TQLXCursorRow& row);
  // The SettleOnLiveRow/Next walk in one call: reads each live row from the
  // current one on into row and hands it to visit, which answers whether to
  // go on (it must not move or change the cursor). True when visit stopped
  // the walk, the cursor standing on that row; false at the end. The rows,
  // flags and change checks are those of the walk; the walk's own overhead
  // between two rows at hand is paid once, not a call at a time.
  bool VisitLiveRows(TQLXCursorRow& row, const std::function<bool(TQLXCursorRow&)>& visit);
  // The interface's walk, for readers that know only TQLXCursor.
  bool VisitRows(TQLXCursorRow& row, const std::function<bool(TQLXCursorRow&)>& visit) override {
    return VisitLiveRows(row, visit);
  }
  // Reads row number, as another navigator of the cursor's table read it
  // (stored: its header, values: its values), into row, as ReadCurrentRow
  // reads the current row.
  void ReadStoredRow(Int32 number, const TQLXRowsetRow& stored, const TQLXRowValues& values,
                     TQLXCursorRow& row);

  // ----- Key buffers and the locate range ----------------------------------------------
  // The key buffer of index (-1: the active index) loaded from values: the
  // index columns' values, the row-id part as LoadKeyRowId says.
  TQLXIndexKeyValues& LoadIndexKey(TQLXRowValues& values, Int32 index);
  TQLXIndexKeyValues& GetIndexKey(Int32 index);
  void CopyIndexKey(TQLXKeyValues& target, Int32 index);
  // A temporary key range on index: the search key values (their count),
  // the partial length of the last one, case folding.
  void SetLocateRange(Int32 index, const TQLXValues& values, Int32 partialLength,
                      bool ignoreCase);
  void ClearLocateRange();
  bool LocateRangeActive(Int32 index) const { return locateActive_ && locateIndex_ == index; }
  const TQLXKeyValues& LocateKey() const;
  Int32 LocatePartialLength() const { return locatePartialLength_; }
  bool LocateIgnoreCase() const { return locateIgnoreCase_; }

  // ----- Views, queries, export columns ------------------------------------------------
  // A nil manager is ignored; a seventh raises 902.
  void AddReferencedView(TQLXViewManager* view);
  void CloseReferencedViews();
  Int32 ReferencedViewCount() const { return referencedViewCount_; }
  // REQUIRES: 0 <= index < ReferencedViewCount.
  TQLXViewManager* ReferencedView(Int32 index) const {
    return referencedViews_[static_cast<std::size_t>(index)];
  }
  void SetQueryManager(TQLXCursorQuery* query) { query_ = query; }
  TQLXCursorQuery* QueryManager() const { return query_; }
  // Reads the query's derived values into row (nothing without a query).
  void ReadDerivedValues(TQLXCursorRow& row);
  // Names looked up among the cursor columns ignoring case (401 when one is
  // missing); none: every column that is not hidden.
  void SetExportColumns(const std::vector<std::string>& names);
  TQLXMappedCursorColumns& ExportColumns() const { return *exportColumns_; }

  // ----- Errors ------------------------------------------------------------------------------
  [[noreturn]] void RaiseStreamError(const std::string& detail);
  [[noreturn]] void RaiseViewNestingError(const std::string& viewName);
  [[noreturn]] void RaiseConstraintError();
  [[noreturn]] void RaiseLocateError(const std::string& detail);

  // ----- State ---------------------------------------------------------------------------------
  // Releases everything the cursor holds; runs once. Failures pass on.
  void Close();
  bool Closed() const { return closed_; }
  virtual bool RowInRange(TQLXRangeFilter& range, TQLXRowValues& values, Int32 index);
  TQLXVirtualTableManager& Manager() const { return manager_; }
  TQLXCursorRowsetNavigator& RowsetNavigator() const { return *rowsetNavigator_; }
  // A walk asks for its navigator several times a row: one made already is
  // answered here, without a call.
  TQLXCursorIndexNavigator& IndexNavigator(Int32 index) const {
    const auto at = static_cast<std::size_t>(index);
    if (at < indexNavigators_.size()) {
      if (TQLXCursorIndexNavigator* made = indexNavigators_[at].get()) return *made;
    }
    return MakeIndexNavigator(index);
  }
  Int64 ChangeSnapshot() const { return changeSnapshot_; }
  bool Constrained() const { return constrained_; }
  void SetConstrained(bool value) { constrained_ = value; }
  bool Indexed() const { return indexed_; }
  // Table row locks taken by GetCurrentRow(lock) and not released yet.
  bool HoldsEditLock(Int32 rowNumber) const;
  // Whether the cursor holds any row lock (a lock or an edit lock).
  bool HoldsRowLocks() const;
  // Operations run so far that may leave state behind them (filters,
  // ranges, the active index, locks, cached updates, row changes); reads
  // and moves do not count. A query compares it to decide whether a cursor
  // its client freed is as it was handed out.
  UInt64 StateChanges() const { return stateChanges_; }

  // ----- TQLXFilterOwner ------------------------------------------------------------------
  TQLXVirtualTableManager& FilterManager() override { return manager_; }
  TQLXColumns& FilterColumns() override { return Columns(); }
  TQLXCursorIndexes& FilterIndexes() override { return Indexes(); }
  TQLXConfigObject* FilterCatalog() override;
  TQLXConfigObject* FilterConfiguration() override;
  TQLXLocalExprEvaluator& FilterEvaluator() override;
  const TQLXLocalEvaluatorContext& FilterContext() override;
  bool FilterStandardNulls() override;
  Int32 FilterActiveIndex() override { return GetActiveIndex(); }
  void FilterRestart() override { CheckForChanges(false); }
  void FilterLoadIndexKey(TQLXRowValues& values, Int32 index, TQLXIndexKeyValues& key) override;
  bool FilterRowIdKey(Int32 index, Int32 rowId, TQLXIndexKeyValues& key) override;
  TQLXIndexNavigator& FilterIndexNavigator(Int32 index) override;
  void FilterGoToSequence(Int32 index, Int32 position, bool& restart) override;
  TQLXRowValues& FilterTestedValues(TQLXRowValues& values) override;

 protected:
  // Next(), answering whether the step is known to stand on a row (neither
  // BOF nor EOF) with no client row filter to consult: the reader then takes
  // the row without asking the flags again.
  virtual bool NextOnRow() {
    Next();
    return false;
  }
  // How VisitLane left the walk: its steps ended with the cursor on the
  // last row it visited (Next's turn), on a row that is not live, or visit
  // stopped the walk.
  enum class TLaneVisit { Ended, OnDeadRow, Stopped };
  // VisitLiveRows's steps from a row it has just visited, taken in a batch
  // where a step can be (TQLXIndexedLocalCursor): each moved, read into row
  // and visited as NextOnRow, ReadCurrentRow and visit do it. None here.
  virtual TLaneVisit VisitLane(TQLXCursorRow& /*row*/,
                               const std::function<bool(TQLXCursorRow&)>& /*visit*/) {
    return TLaneVisit::Ended;
  }
  // What VisitLiveRows asks of a row it read: a live row at a slot.
  static bool IsLiveRow(const TQLXCursorRow& row);
  // Whether CheckForChanges(false) would find nothing to do: no change
  // counted since the snapshot, checks not suppressed.
  bool UnchangedSinceCheck();
  // The operation bracket: a failure logged with request and raised again;
  // the read lock released when the outermost bracket ends.
  void RunStep(Int32 request, const std::function<void()>& step);
  // A filter operation: CheckForChanges before, ResyncPosition after, the
  // failure logged with request and raised as 1001.
  void RunFilterStep(Int32 request, const std::function<void()>& step);
  // RunStep without the std::function: for the steps a walk makes once a
  // row (qlxlocalcursor_run.h defines it).
  class TBracket;
  template <typename Step>
  auto Run(Int32 request, Step step) -> decltype(step());
  // RepeatPointLookup's move to the row its build found, the bracket
  // released at its end.
  void FirstOnRepeatedPoint(TBracket& bracket);
  // Run's failure log without its bracket: for a step that takes no lock
  // and leaves no state a bracket counts.
  template <typename Step>
  auto RunLogged(Int32 request, Step step) -> decltype(step());
  // DeleteRow's work: through the table's run of deletes where bulk is given.
  bool DeleteStoredRow(TQLXCursorRow& row, TQLXBulkDelete* bulk);
  // Repeats step (answering restart) until it runs without one; between
  // tries CheckForChanges(false) and, when it answered true and resync is
  // set, ResyncPosition: a step that continues from the current row must
  // not continue from what another process changed.
  void RepeatStep(bool resync, const std::function<void(bool& restart)>& step);
  // Logs a failure of request through the session.
  void LogFailure(const std::exception& error, Int32 request);
  // The navigator's current row as the cursor shows it, and its status.
  bool CurrentRowLive() const;
  // Walks index's navigator to the position-th visible key: from the last
  // key backwards above half the index's key count, else from the first;
  // stops at the first restart.
  void GoToSequence(TQLXIndexNavigator& navigator, Int32 position, bool& restart);
  // The natural order's steps, in the bracket of the caller.
  void StepRows(bool forward);
  // Whether the cursor's own changes put it back on its row as they are
  // made: no re-placing deferred or pending, no cached updates.
  bool RePlacesAtOnce() const {
    return !rePlaceDeferred_ && !rePlacePending_ && cacheCursor_ == nullptr;
  }
  // Row changes (qlxlocalcursor_rows.cpp).
  void LockCurrentRow(TQLXCursorRow& row, bool explicitLock);
  void ReleaseRowLock(TQLXCursorRow& row, bool explicitLock);
  void CheckRowUnchanged(TQLXCursorRow& row);
  void ReadAndCheckRow(TQLXCursorRow& row);
  void CheckConstraint(TQLXRowValues& values);
  // After the cursor's own change of the row: the snapshot, the navigator's
  // copy of the row (when it stands on it), the filters, the position.
  void AfterOwnChange(TQLXCursorRow& row, UInt8 status);
  // Every row lock of the cursor: its own set one by one, its edit locks,
  // then whatever else the table still holds for it.
  void ReleaseAllRowLocks();
  void SetIndexed() { indexed_ = true; }
  // ----- Cached updates (qlxlocalcursor_cache.cpp) -------------------------------------
  // The session's manager; 1307 where the session caches nothing.
  TQLXCachedUpdatesManager& CachedUpdates();
  // The base table that cached changes of this cursor reach; 1307 for a
  // cursor over a view or a query's result, whose changes no table takes.
  TQLXTableManager& CachedUpdatesTarget();
  // Replays records (Int32 n and n bytes of change record each) on this
  // cursor's table in one table transaction, rolled back on any failure;
  // flag not 0: an update whose row is missing is skipped.
  void ApplyChangeRecords(TQLXMemoryStream& records, Int32 flag);
  // The cache cursor closed and its table dropped.
  void FreeCacheCursor();

 public:
  // The bulk-change bracket of the insert, update and delete managers.
  void BeginBulkChange();
  void FlushBulkChange();
  void CommitBulkChange();
  void RollbackBulkChange();
  // body inside a bulk change: committed when body returns, rolled back when
  // it throws (its failure passes on, not the rollback's).
  template <typename Body>
  auto InBulkChange(Body body) -> decltype(body()) {
    BeginBulkChange();
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        CommitBulkChange();
      } else {
        auto result = body();
        CommitBulkChange();
        return result;
      }
    } catch (...) {
      try {
        RollbackBulkChange();
      } catch (...) {
        // The failure on its way is the one to report.
      }
      throw;
    }
  }
  void CheckConstraintFor(TQLXRowValues& values) { CheckConstraint(values); }

 private:
  // A row a client writes (no statement runs) gets the cursor's database as
  // the evaluator's current one in scope, so that its triggers' statements
  // have a database to run in; a statement's write keeps its own context.
  void EnterClientWrite(std::optional<TQLXLocalContextScope>& scope);
  template <typename Step>
  auto RunFilter(Int32 request, Step step) -> decltype(step());
  void CloseNavigators();

  TQLXVirtualTableManager& manager_;
  TQLXLocalDatabaseManager* database_ = nullptr;
  // Made by the first StartCachedUpdates; owned by the cache session.
  TQLXCursor* cacheCursor_ = nullptr;
  std::unique_ptr<TQLXFilterLevels> levels_;
  std::unique_ptr<TQLXCursorRowsetNavigator> rowsetNavigator_;
  // What a join's repeated probe (ProbeRepeatedKey) reads or bumps of the
  // cursor besides the two above, beside them: a few cache lines, not one
  // for each.
  Int64 changeSnapshot_ = 0;
  UInt64 stateChanges_ = 0;
  TQLXCursorQuery* query_ = nullptr;
  Int32 referencedViewCount_ = 0;
  bool detached_ = false;
  TQLXCastCache<TQLXLocalExprEvaluator> filterEvaluator_;
  std::unique_ptr<TQLXIndexFileTree> indexTree_;
  // The navigator of index, made on first use (IndexNavigator, GetIndexKey).
  // Kept out of line: inlined, its allocation made every caller of
  // IndexNavigator (IsBOF and IsEOF among them) save and restore registers
  // on each call for a path taken once a cursor.
  [[gnu::noinline]] TQLXCursorIndexNavigator& MakeIndexNavigator(Int32 index) const;
  mutable std::vector<std::unique_ptr<TQLXCursorIndexNavigator>> indexNavigators_;
  std::vector<std::unique_ptr<TQLXContainedIndexKeyValues>> keyBuffers_;
  // Per index: the positions of its columns in the row values.
  std::vector<std::vector<Int32>> keyColumns_;
  bool applyingFilters_ = false;
  bool rePlaceDeferred_ = false;
  bool rePlacePending_ = false;
  bool plainEdits_ = false;
  std::array<TQLXViewManager*, MAX_REFERENCED_VIEWS> referencedViews_{};
  bool constrained_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool holdsManagerOpen_ = false;
  // The manager's FilesStamp when the navigators were made.
  UInt64 filesStamp_ = 0;
  bool locateActive_ = false;
  Int32 locateIndex_ = -1;
  Int32 locatePartialLength_ = 0;
  bool locateIgnoreCase_ = false;
  std::unique_ptr<TQLXContainedIndexKeyValues> locateKey_;
  bool indexed_ = false;
  std::unique_ptr<TQLXMappedCursorColumns> exportColumns_;
  std::unique_ptr<TQLXLocalEvaluatorContext> filterContext_;
  // The row a filter tests when the cursor computes columns (made on first use).
  std::unique_ptr<TQLXCursorRow> filterTestedRow_;
  // The values the table manager writes for an insert or update of this
  // cursor: their BLOBs carry the owner stamp WriteBlob passes on.
  TQLXRowValues* writingValues_ = nullptr;
  // Edit locks (GetCurrentRow with lock, pessimistic) still held.
  TQLXSparseBitmap editLocks_{true, false};
  // False while editLocks_ is surely empty: no edit lock was taken since the
  // release of them all (the only place that empties the set as a whole),
  // so that release has nothing to walk.
  bool editLocksTaken_ = false;
  // Brackets open now; the outermost releases the read lock.
  Int32 bracketDepth_ = 0;
  TQLXObjectLock readLock_;
};

}  // namespace qlx
