/*
 * Moves one cursor over a virtual table, reads its rows and keeps its filters in step with the
 * table. Open must come first, since it makes the navigators and filter levels the other
 * operations use. A typical move runs under Run, compares the table's change count with the
 * snapshot, has the filters applied again when it differs, and repeats the navigator's step until
 * no restart is asked; then SkipRejectedRows settles the cursor. Searches share one key buffer per
 * index and one locate range. DetachManager can let go of the table while the cursor is kept, and
 * Close releases what is still held.
 */
#include "qlxlocalcursor.h"

#include <algorithm>

#include "qlxcatalog.h"
#include "qlxcommon.h"
#include "qlxconfig.h"
#include "qlxcursornav.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindexfile.h"
#include "qlxindexkey.h"
#include "qlxlocalcursor_run.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlogmgr.h"
#include "qlxrowsfile.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxview.h"
#include "qlxviewmgr.h"
#include "qlxvtablemgr.h"

namespace qlx {

void TQLXLocalCursor::RunStep(Int32 request, const std::function<void()>& step) {
  Run(request, step);
}

void TQLXLocalCursor::RunFilterStep(Int32 request, const std::function<void()>& step) {
  RunFilter(request, step);
}

// ---------------------------------------------------------------------------
// Life cycle

TQLXLocalCursor::TQLXLocalCursor(TQLXVirtualTableManager& manager, TQLXCursorAccess access,
                                 const std::string& name)
    : TQLXCursor(name, manager.Host().Session().CharacterSet(), access.ReadOnly, access.Exclusive),
      manager_(manager),
      database_(dynamic_cast<TQLXLocalDatabaseManager*>(&manager.Host())) {
  editLocks_.SetSize(INT32_MAX);
  Columns().Assign(manager.GetColumns());
  Indexes().Assign(manager.GetIndexes());
}

TQLXLocalCursor::~TQLXLocalCursor() {
  // An exception leaving a destructor would end the process, so a failed Close is logged here and
  // goes no further.
  try {
    Close();
  } catch (const std::exception& error) {
    LogFailure(error, REQUEST_FREE_CURSOR);
  } catch (...) {
  }
}

void TQLXLocalCursor::Open() {
  rowsetNavigator_ =
      std::make_unique<TQLXCursorRowsetNavigator>(*this, *manager_.GetRowsFile(), manager_);
  indexTree_ = std::make_unique<TQLXIndexFileTree>(*manager_.GetIndexFile());
  const Int32 count = Indexes().Count();
  // An index's navigator and key buffer are made when the cursor first uses
  // that index: most cursors use one index of several.
  indexNavigators_.resize(static_cast<std::size_t>(count));
  keyBuffers_.resize(static_cast<std::size_t>(count));
  for (Int32 i = 0; i < count; ++i) {
    // The table positions of the index's columns, in key order. Each index appends one list, empty
    // or not, so keyColumns_ stays in step with the index numbers FilterLoadIndexKey looks up.
    std::vector<Int32> positions;
    const TQLXIndexColumns& columns = Indexes().GetItem(i)->IndexColumns();
    for (Int32 c = 0; c < columns.Count(); ++c)
      positions.push_back(columns.GetItem(c)->GetColumn()->IndexInOwner());
    keyColumns_.push_back(std::move(positions));
  }
  levels_ = std::make_unique<TQLXFilterLevels>(*this);
  exportColumns_ = std::make_unique<TQLXMappedCursorColumns>(this);
  // The state as of opening: CheckForChanges compares the first with the table's later count,
  // DetachManager and CanReattach the second to tell that the files are the same.
  changeSnapshot_ = manager_.GetChangeCount();
  filesStamp_ = manager_.FilesStamp();
}

// Lets the table manager go while the cursor is kept for later use. It is refused while something
// still ties the cursor to the open table: a cache cursor, a referenced view, an open bracket, a
// companion, or a files stamp that is 0 or has moved. Asking again once detached is answered true.
bool TQLXLocalCursor::DetachManager() {
  if (detached_) return true;
  if (closed_ || closing_ || !holdsManagerOpen_ || filesStamp_ == 0 ||
      manager_.FilesStamp() != filesStamp_ || cacheCursor_ != nullptr ||
      referencedViewCount_ > 0 || bracketDepth_ > 0 || HasCompanion())
    return false;
  ReleaseAllRowLocks();
  // The flags change before the manager is closed, so that a failure there cannot make Close hand
  // the same opening back twice.
  holdsManagerOpen_ = false;
  detached_ = true;
  manager_.Close(false, true, true);
  return true;
}

bool TQLXLocalCursor::CanReattach() const {
  return detached_ && manager_.FilesStamp() == filesStamp_;
}

// Opens nothing itself; from here on Close will close the manager again, so the caller must have
// it open.
bool TQLXLocalCursor::ReattachManager() {
  if (!CanReattach()) return false;
  detached_ = false;
  holdsManagerOpen_ = true;
  return true;
}

// Users go before what they use: the index navigators were made on the tree, which is therefore
// released last.
void TQLXLocalCursor::CloseNavigators() {
  levels_.reset();
  indexNavigators_.clear();
  keyBuffers_.clear();
  locateKey_.reset();
  rowsetNavigator_.reset();
  indexTree_.reset();
}

void TQLXLocalCursor::Close() {
  // A call back into Close from one of the steps below returns at once, as does a second Close.
  if (closed_ || closing_) return;
  closing_ = true;
  struct TDone {
    TQLXLocalCursor& cursor;
    // Runs on the way out even when Rethrow throws, so a cursor whose closing failed still counts
    // as closed and is not closed again by the destructor.
    ~TDone() {
      cursor.closing_ = false;
      cursor.closed_ = true;
    }
  } done{*this};
  ReleaseSpareRow();
  // Every step runs; the first failure passes on once all have.
  TQLXFirstFailure failure;
  exportColumns_.reset();
  // A detached cursor holds no lock, and its table may be gone.
  failure.Run([this] {
    if (rowsetNavigator_ && !detached_) ReleaseAllRowLocks();
  });
  CloseNavigators();
  if (query_ != nullptr) {
    // The pointer is cleared before the query is told, so nothing it calls back can reach it
    // through this cursor.
    TQLXCursorQuery* query = query_;
    query_ = nullptr;
    failure.Run([query] { query->CursorClosed(); });
  }
  failure.Run([this] { CloseReferencedViews(); });
  failure.Run([this] { FreeCacheCursor(); });
  if (holdsManagerOpen_) {
    holdsManagerOpen_ = false;
    failure.Run([this] { manager_.Close(false, true, true); });
  }
  failure.Rethrow();
}

// With a local database the session logs the error. Otherwise the host's session does, with the
// engine's own message and code where there are any and ecNotEngineError for others; an abort is
// not logged there, and a failure to log is dropped.
void TQLXLocalCursor::LogFailure(const std::exception& error, Int32 request) {
  if (database_ != nullptr) {
    database_->LocalSession().LogError(error, request);
    return;
  }
  if (dynamic_cast<const EQLXAbortException*>(&error) != nullptr) return;
  try {
    const auto* engineError = dynamic_cast<const EQLXException*>(&error);
    manager_.Host().Session().LogEvent(LOG_CATEGORY_ERROR, request,
                                       engineError ? engineError->ErrorMsg() : error.what(),
                                       engineError ? engineError->ErrorCode() : ecNotEngineError);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// State

bool TQLXLocalCursor::IsBOF() { return rowsetNavigator_->IsBOF(); }

bool TQLXLocalCursor::IsEOF() { return rowsetNavigator_->IsEOF(); }

bool TQLXLocalCursor::IsFiltered() { return levels_->IsFiltered(); }

double TQLXLocalCursor::GetLastFilterTime() { return levels_->FilterTime(); }

Int32 TQLXLocalCursor::GetRowNumber() { return rowsetNavigator_->GetCurrentRow(); }

Int32 TQLXLocalCursor::GetRowCount() {
  return levels_->IsFiltered() ? levels_->FilteredRowCount() : manager_.GetRowCount();
}

Int32 TQLXLocalCursor::GetTableRowCount() { return manager_.GetRowCount(); }

// Fills the index's slot on first use, hence the const_cast in a const method. A number outside
// the table's indexes, -1 included, makes at() throw.
TQLXCursorIndexNavigator& TQLXLocalCursor::MakeIndexNavigator(Int32 index) const {
  std::unique_ptr<TQLXCursorIndexNavigator>& navigator =
      indexNavigators_.at(static_cast<std::size_t>(index));
  if (!navigator)
    navigator = std::make_unique<TQLXCursorIndexNavigator>(const_cast<TQLXLocalCursor&>(*this),
                                                           *indexTree_, index);
  return *navigator;
}

bool TQLXLocalCursor::CurrentRowLive() const {
  return rowsetNavigator_->GetCurrentRow() > 0 &&
         rowsetNavigator_->CurrentRow().Status() == rows_file::STATUS_LIVE;
}

bool TQLXLocalCursor::HoldsEditLock(Int32 rowNumber) const { return editLocks_.GetBit(rowNumber); }

bool TQLXLocalCursor::HoldsRowLocks() const {
  Int32 row = 0;
  return editLocks_.Count() > 0 || RowLocks().NextLockedRow(row);
}

bool TQLXLocalCursor::HandBack() {
  // A companion may own the query itself: the query cannot own the cursor.
  if (closed_ || closing_ || query_ == nullptr || HasCompanion() || bracketDepth_ > 0)
    return false;
  return query_->TakeBackCursor(*this);
}

// ---------------------------------------------------------------------------
// Change detection and position

bool TQLXLocalCursor::CheckForChanges(bool force) {
  // Leaving the snapshot alone here means the change is not lost: the first check after
  // suppression ends still sees the counts differ.
  if (levels_->ChangeChecksSuppressed()) return false;
  const Int64 count = manager_.GetChangeCount();
  if (!force && count == changeSnapshot_) return false;
  // Noted before the filters are applied, so a change that arrives meanwhile still shows as a
  // difference at the next check.
  changeSnapshot_ = count;
  // A read of the re-application that meets yet another change lands here
  // again; the levels repeat that read themselves.
  if (applyingFilters_) return true;
  applyingFilters_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{applyingFilters_};
  levels_->ApplyFilters();
  return true;
}

bool TQLXLocalCursor::UnchangedSinceCheck() {
  return !levels_->ChangeChecksSuppressed() && manager_.GetChangeCount() == changeSnapshot_;
}

bool TQLXLocalCursor::HasChanged() {
  if (manager_.GetChangeCount() != changeSnapshot_) return true;
  // A query with derived columns counts as changed every time, so RefreshCursor re-reads for it
  // even when no count moved.
  return query_ != nullptr && (query_->SourcesChanged() || query_->HasDerivedColumns());
}

// Runs step until it leaves restart false. After a restart the filters are applied again if the
// table changed. resync is for steps relative to the current row, Next and Prior, which must first
// find that row again; First, Last and GoToRow place themselves, and ResyncPosition passes false
// because it would otherwise call itself.
void TQLXLocalCursor::RepeatStep(bool resync, const std::function<void(bool& restart)>& step) {
  for (;;) {
    bool restart = false;
    step(restart);
    if (!restart) return;
    if (CheckForChanges(false) && resync) ResyncPosition();
  }
}

TQLXCursorCounters& CursorCounters() {
  static TQLXCursorCounters counters;
  return counters;
}

void TQLXLocalCursor::ResyncPosition() {
  CountCursorWork(CursorCounters().RePlaces);
  RepeatStep(false, [this](bool& restart) {
    const Int32 row = rowsetNavigator_->GetCurrentRow();
    if (row < 1) {
      rowsetNavigator_->ClearCurrentRow();
      return;
    }
    rowsetNavigator_->GoToRow(row, 0, restart);
  });
}

// Makes one attempt and hands restart back: the caller's RepeatStep does the repeating. The check
// here has already brought the filters up to date, so the one RepeatStep makes next finds nothing
// new unless the table moved again.
void TQLXLocalCursor::PositionOnRow(Int32 rowNumber, Int32 direction, bool& restart) {
  restart = false;
  if (rowNumber <= 0) {
    rowsetNavigator_->ClearCurrentRow();
    return;
  }
  rowsetNavigator_->GoToRow(rowNumber, direction, restart);
  if (restart) CheckForChanges(false);
}

Int32 TQLXLocalCursor::ReadAheadCount(Int32 /*row*/, Int32 /*direction*/, Int32 defaultCount) {
  return defaultCount;
}

// ---------------------------------------------------------------------------
// Natural-order steps

void TQLXLocalCursor::StepRows(bool forward) {
  // A relative step needs its starting row, so that row is found again before the step when the
  // filters were re-applied.
  if (CheckForChanges(false)) ResyncPosition();
  RepeatStep(true, [this, forward](bool& restart) {
    if (forward) {
      rowsetNavigator_->Next(restart);
    } else {
      rowsetNavigator_->Prior(restart);
    }
  });
}

bool TQLXLocalCursor::FirstRow() {
  Run(REQUEST_FIRST_ROW, [this] {
    CheckForChanges(false);
    RepeatStep(false, [this](bool& restart) { rowsetNavigator_->First(restart); });
  });
  return SkipRejectedRows(SKIP_FORWARD);
}

bool TQLXLocalCursor::LastRow() {
  Run(REQUEST_LAST_ROW, [this] {
    CheckForChanges(false);
    RepeatStep(false, [this](bool& restart) { rowsetNavigator_->Last(restart); });
  });
  return SkipRejectedRows(SKIP_BACKWARD);
}

void TQLXLocalCursor::NextRow() {
  Run(REQUEST_NEXT_ROW, [this] { StepRows(true); });
}

void TQLXLocalCursor::PriorRow() {
  Run(REQUEST_PRIOR_ROW, [this] { StepRows(false); });
}

bool TQLXLocalCursor::Next() {
  NextRow();
  return SkipRejectedRows(SKIP_FORWARD);
}

bool TQLXLocalCursor::Prior() {
  PriorRow();
  return SkipRejectedRows(SKIP_BACKWARD);
}

bool TQLXLocalCursor::SetToRowNumber(Int32 rowNumber) {
  Run(REQUEST_SET_TO_ROW_NUMBER, [this, rowNumber] {
    CheckForChanges(false);
    RepeatStep(false, [this, rowNumber](bool& restart) {
      rowsetNavigator_->GoToRow(rowNumber, NAVIGATE_FORWARD, restart);
    });
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::RefreshCursor() {
  const bool refreshed = Run(REQUEST_REFRESH_CURSOR, [this] {
    TQLXChangeCheck check = manager_.HasChanged(true);
    // The lock the forced check took covers the rest of the operation.
    if (check.ReadLock.Taken()) readLock_ = std::move(check.ReadLock);
    if (!check.Changed && !HasChanged()) return false;
    CheckForChanges(true);
    ResyncPosition();
    return true;
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return refreshed;
}

bool TQLXLocalCursor::Resync() { return SkipRejectedRows(SKIP_IN_PLACE); }

// ---------------------------------------------------------------------------
// Reading

void TQLXLocalCursor::ReadCurrentRow(TQLXCursorRow& row) {
  TQLXCursorRowsetNavigator& navigator = *rowsetNavigator_;
  const Int32 number = navigator.GetCurrentRow();
  if (number != 0)
    return ReadStoredRow(number, navigator.CurrentRow(), navigator.CurrentValues(), row);
  // On no row the buffer is emptied, header fields included, so the last row's values do not
  // linger. The query's derived values are still read.
  row.ClearValues();
  row.SetRowNumber(0);
  row.SetRowStatus(0);
  row.SetRowVersion(0);
  row.SetUpdateCount(0);
  row.SetExtraHeaderWord(0);
  ReadDerivedValues(row);
}

// Fills row from a stored row given by the caller, which need not be the cursor's current one;
// PeekRepeatedKey relies on that. Derived values come last because the query is handed the row
// just filled.
void TQLXLocalCursor::ReadStoredRow(Int32 number, const TQLXRowsetRow& stored,
                                    const TQLXRowValues& values, TQLXCursorRow& row) {
  row.SetRowNumber(number);
  row.SetRowStatus(stored.Status());
  row.SetRowVersion(stored.Version());
  row.SetUpdateCount(stored.UpdateCount());
  row.SetExtraHeaderWord(stored.Reserved());
  row.Values().AssignRow(values);
  ReadDerivedValues(row);
}

void TQLXLocalCursor::ReadDerivedValues(TQLXCursorRow& row) {
  if (query_ != nullptr) query_->ReadDerivedValues(row);
}

TQLXRowValues& TQLXLocalCursor::FilterTestedValues(TQLXRowValues& values) {
  // A stored row lacks the columns the cursor computes; a condition on one
  // of them (a view's or derived table's expression) reads them from a row
  // made as the cursor reads its rows.
  if (query_ == nullptr || !query_->HasDerivedColumns()) return values;
  // One row is made and used again for each tested row, so the returned values last until the next
  // call.
  if (!filterTestedRow_) filterTestedRow_ = NewRow(true);
  filterTestedRow_->Values().AssignRow(values);
  ReadDerivedValues(*filterTestedRow_);
  return filterTestedRow_->Values();
}

bool TQLXLocalCursor::SettleOnLiveRow(TQLXCursorRow& row) {
  while (!IsEOF()) {
    ReadCurrentRow(row);
    if (IsLiveRow(row)) return true;
    // Past the last row a client row filter accepts, Next walks back onto
    // that row with EOF cached: the navigator is not at its end, the walk is.
    if (Next(), CachedEOF()) return false;
  }
  return false;
}

// Calls visit for each live row from the current position on. True means that visit asked to stop,
// false that the rows ran out.
bool TQLXLocalCursor::VisitLiveRows(TQLXCursorRow& row,
                                    const std::function<bool(TQLXCursorRow&)>& visit) {
  while (SettleOnLiveRow(row)) {
    if (!visit(row)) return true;
    // A step known to stand on a row reads it at once; a slot that is not
    // live sends the walk back through SettleOnLiveRow's own steps. The
    // visit runs outside any bracket, with no lock of the walk held; each
    // step after it compares the change count first (see NextOnRow). Where
    // the steps can be batched, VisitLane takes them first.
    for (;;) {
      const TLaneVisit lane = VisitLane(row, visit);
      if (lane == TLaneVisit::Stopped) return true;
      if (lane == TLaneVisit::OnDeadRow) {
        Next();
        break;
      }
      if (!NextOnRow()) break;
      ReadCurrentRow(row);
      if (!IsLiveRow(row)) {
        Next();
        break;
      }
      if (!visit(row)) return true;
    }
    // Checked before settling again: with the end cached the cursor may stand on its last row,
    // which would then be visited twice.
    if (CachedEOF()) return false;
  }
  return false;
}

void TQLXLocalCursor::ReadBlob(Int32 rowVersion, Int32 block, TQLXMemoryStream& stream,
                               bool compressed) {
  Run(REQUEST_READ_BLOB,
      [&] { manager_.ReadBlob(rowVersion, block, stream, compressed); });
}

void TQLXLocalCursor::WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                                TQLXMemoryStream& stream) {
  Run(REQUEST_WRITE_BLOB, [&] {
    // The BLOB belongs to the row the table manager is writing, whose
    // version it stamped on the values' BLOBs.
    Int32 owner = 0;
    // The first BLOB that names an owner gives it; with no row being written, or no owner named, 0
    // is passed on.
    if (writingValues_ != nullptr) {
      for (Int32 i = 0; i < writingValues_->Count() && owner == 0; ++i)
        owner = writingValues_->Value(i).GetBlobOwner();
    }
    manager_.WriteBlob(context, owner, block, size, compression, stream);
  });
}

void TQLXLocalCursor::EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                                       TQLXValue& result) {
  manager_.EvaluateComputed(tree, rowValues, result);
}

void TQLXLocalCursor::GetCollationName(Int32 collation, std::string& name) {
  if (database_ != nullptr && database_->LocalSession().Config() != nullptr) {
    name = database_->LocalSession().Config()->GetCollationName(collation);
  } else {
    name = CollationNameOf(manager_.VirtualTable(), collation);
  }
}

// ---------------------------------------------------------------------------
// Searches

bool TQLXLocalCursor::SetToRowValues(TQLXRowValues& values) {
  Run(REQUEST_SET_TO_ROW_VALUES, [&] {
    CheckForChanges(false);
    RepeatStep(false, [&](bool& restart) {
      rowsetNavigator_->FindVisibleRow(values, 0, restart, false);
      if (!restart) PositionOnRow(rowsetNavigator_->GetCurrentRow(), 0, restart);
    });
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

// Locates a row by column values, through an index found for the columns when there is one, else
// by walking the live rows from the first.
bool TQLXLocalCursor::LocateRow(TQLXMappedCursorColumns& columns, TQLXValues& values,
                                Int32 partialLength, bool ignoreCase) {
  bool found = false;
  Run(REQUEST_LOCATE_ROW, [&] {
    if (TQLXIndex* index = FindIndexForColumns(columns, ignoreCase)) {
      const Int32 number = index->IndexInOwner();
      TQLXCursorIndexNavigator& navigator = IndexNavigator(number);
      CheckForChanges(false);
      RepeatStep(false, [&](bool& restart) {
        // The range is set anew on every attempt and is active just while FindNearest searches. It
        // is cleared by hand before PositionOnRow moves the cursor, and by the scope exit if the
        // search throws; clearing twice does no harm.
        SetLocateRange(number, values, partialLength, ignoreCase);
        TQLXScopeExit clear([this] { ClearLocateRange(); });
        found = navigator.FindNearest(LocateKey(), partialLength, restart, ignoreCase) == 0;
        ClearLocateRange();
        if (!restart) PositionOnRow(navigator.GetCurrentRow(), 0, restart);
      });
    } else {
      std::unique_ptr<TQLXCursorRow> work = NewRow(true);
      TQLXMappedColumns mapped;
      mapped.Assign(columns);
      FirstRow();
      while (SettleOnLiveRow(*work)) {
        if (work->Values().CompareColumns(values, partialLength, ignoreCase, mapped) == 0) {
          found = true;
          break;
        }
        Next();
      }
    }
    ResyncPosition();
  });
  // A client's row filter may move the cursor off the row found, so the row it ends on is compared
  // again. A miss is final without that when the skip returned true.
  const bool stayed = SkipRejectedRows(SKIP_IN_PLACE);
  if (!found && stayed) return false;
  return CurrentRowMatches(columns, values, partialLength, ignoreCase);
}

// This class finds nothing by bookmark: the argument is ignored, the cursor settles in place and
// the answer is false. FindRowByKey does the same, and the range and sequence setters ignore their
// arguments too.
bool TQLXLocalCursor::SetToRowBookmark(TQLXKeyValues& /*bookmark*/) {
  SkipRejectedRows(SKIP_IN_PLACE);
  return false;
}

bool TQLXLocalCursor::SetToSequenceNumber(Int32 /*number*/) {
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::FindRowByKey(TQLXKeyValues& /*keyValues*/, bool /*nearest*/,
                                   bool /*ignoreCase*/) {
  SkipRejectedRows(SKIP_IN_PLACE);
  return false;
}

bool TQLXLocalCursor::SetRange(TQLXKeyValues& /*startKey*/, TQLXKeyValues& /*endKey*/) {
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::CancelRange() { return SkipRejectedRows(SKIP_IN_PLACE); }

bool TQLXLocalCursor::SetSequenceRange(Int32 /*first*/, Int32 /*last*/) {
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::CancelSequenceRange() { return SkipRejectedRows(SKIP_IN_PLACE); }

// Puts the navigator on the key at a position counted from 1, walking from the nearer end. With 10
// keys, position 8 is past the half, so it goes to the last key and 10 - 8 = 2 steps back;
// position 3 takes the first key and 2 steps forward.
void TQLXLocalCursor::GoToSequence(TQLXIndexNavigator& navigator, Int32 position,
                                   bool& restart) {
  restart = false;
  TQLXIndexTreeHost& host = navigator.Host();
  host.SetCurrentIndex(navigator.IndexNumber());
  // Which end to start from follows the index's whole key count; the steps
  // pass over the keys the cursor cannot show.
  const Int32 count = host.GetLeafKeyCount();
  if (position > count) {
    navigator.Last(restart);
    return;
  }
  if (position > count / 2) {
    if (!navigator.Last(restart)) return;
    // The end mark is dropped even when no step back follows, as for position 10 of 10; a position
    // past the count keeps what Last set.
    navigator.SetEOF(false);
    for (Int32 steps = count - position; steps > 0 && !navigator.IsBOF(); --steps) {
      navigator.Prior(restart);
      if (restart) return;
    }
    return;
  }
  if (!navigator.First(restart)) return;
  navigator.SetBOF(false);
  for (Int32 steps = position - 1; steps > 0 && !navigator.IsEOF(); --steps) {
    navigator.Next(restart);
    if (restart) return;
  }
}

// ---------------------------------------------------------------------------
// Key buffers and the locate range

TQLXIndexKeyValues& TQLXLocalCursor::GetIndexKey(Int32 index) {
  // -1 stands for the active index. The buffer is shared: whoever asks for this index next gets,
  // and may overwrite, the same key.
  if (index == -1) index = GetActiveIndex();
  std::unique_ptr<TQLXContainedIndexKeyValues>& key =
      keyBuffers_.at(static_cast<std::size_t>(index));
  if (!key) key = TQLXContainedIndexKeyValues::Create(IndexNavigator(index).Layout());
  return *key;
}

void TQLXLocalCursor::FilterLoadIndexKey(TQLXRowValues& values, Int32 index,
                                         TQLXIndexKeyValues& key) {
  if (index == -1) index = GetActiveIndex();
  const std::vector<Int32>& positions = keyColumns_.at(static_cast<std::size_t>(index));
  // Key columns beyond those the index lists stay NULL instead of keeping a value from an earlier
  // use of the buffer.
  key.SetAllNull();
  const std::size_t count = std::min(positions.size(), static_cast<std::size_t>(key.Count()));
  for (std::size_t i = 0; i < count; ++i)
    key[static_cast<Int32>(i)].Assign(values.Value(positions[i]));
  // Entries of a primary-key or text index carry no row id.
  const TQLXIndexType type = Indexes().GetItem(index)->IndexType();
  const bool withRowId = type != INDEX_TYPE_PRIMARY_KEY && type != INDEX_TYPE_TEXT;
  // The row id is the first column's value; an empty row or a NULL there gives 0.
  key.SetRowId(withRowId && values.Count() > 0 && !values[0].IsNull() ? values[0].GetAsInteger()
                                                                        : 0);
}

bool TQLXLocalCursor::FilterRowIdKey(Int32 index, Int32 rowId, TQLXIndexKeyValues& key) {
  if (index == -1) index = GetActiveIndex();
  const std::vector<Int32>& positions = keyColumns_.at(static_cast<std::size_t>(index));
  // Index entries carry the row-id column's value as an integer: it makes
  // the key only of an index on that column alone, of its own type.
  const TQLXIndexType type = Indexes().GetItem(index)->IndexType();
  // The one column must be at position 0, where FilterLoadIndexKey also takes the row id from. A
  // row id of 0 is refused because it stands for none.
  if (rowId == 0 || positions.size() != 1 || positions.front() != 0 || key.Count() != 1 ||
      type == INDEX_TYPE_TEXT || key.Layout().Column(0).DataType != DT_INTEGER)
    return false;
  key.SetAllNull();
  key[0].SetAsInteger(rowId);
  key.SetRowId(type != INDEX_TYPE_PRIMARY_KEY ? rowId : 0);
  return true;
}

TQLXIndexKeyValues& TQLXLocalCursor::LoadIndexKey(TQLXRowValues& values, Int32 index) {
  TQLXIndexKeyValues& key = GetIndexKey(index);
  FilterLoadIndexKey(values, index, key);
  return key;
}

// Copies whatever the index's buffer holds now, so the caller must have loaded it. The row id is
// set to 0 for the index types whose entries carry none, to match FilterLoadIndexKey.
void TQLXLocalCursor::CopyIndexKey(TQLXKeyValues& target, Int32 index) {
  TQLXIndexKeyValues& key = GetIndexKey(index);
  target.Assign(key);
  const TQLXIndexType type = Indexes().GetItem(index == -1 ? GetActiveIndex() : index)->IndexType();
  if (type == INDEX_TYPE_PRIMARY_KEY || type == INDEX_TYPE_TEXT) target.SetRowId(0);
}

void TQLXLocalCursor::SetLocateRange(Int32 index, const TQLXValues& values, Int32 partialLength,
                                     bool ignoreCase) {
  // A fresh key each time, apart from the index's shared buffer, so loading that buffer during the
  // search does not disturb the key sought.
  locateKey_ = TQLXContainedIndexKeyValues::Create(IndexNavigator(index).Layout());
  locateKey_->Assign(values);
  locateIndex_ = index;
  locatePartialLength_ = partialLength;
  locateIgnoreCase_ = ignoreCase;
  locateActive_ = true;
}

void TQLXLocalCursor::ClearLocateRange() {
  locateActive_ = false;
  locateIndex_ = -1;
}

// REQUIRES: SetLocateRange has run since the cursor opened; before that there is no key to refer
// to. ClearLocateRange ends the range but keeps the key.
const TQLXKeyValues& TQLXLocalCursor::LocateKey() const { return *locateKey_; }

// ---------------------------------------------------------------------------
// Filters

Int32 TQLXLocalCursor::CreateFilter(const std::string& text, bool caseInsensitive,
                                    bool noPartialCompare, bool useCosts) {
  return RunFilter(REQUEST_CREATE_FILTER, [&] {
    return levels_->CreateFilter(text, caseInsensitive, useCosts, noPartialCompare);
  });
}

bool TQLXLocalCursor::DropFilter(Int32 handle) {
  RunFilter(REQUEST_DROP_FILTER, [&] { levels_->DropFilter(handle); });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::ActivateFilter(Int32 handle) {
  RunFilter(REQUEST_ACTIVATE_FILTER, [&] { levels_->ActivateFilter(handle); });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::DeactivateFilter(Int32 handle) {
  RunFilter(REQUEST_DEACTIVATE_FILTER, [&] { levels_->DeactivateFilter(handle); });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

TQLXQueryFilter* TQLXLocalCursor::CreateQueryFilter(const TQLXLocalEvaluatorContext& context,
                                                    TQLXExprToken& condition,
                                                    const TQLXExprToken* tableToken,
                                                    TQLXQueryFilterOptions options) {
  return levels_->CreateQueryFilter(context, condition, tableToken, options);
}

bool TQLXLocalCursor::DropQueryFilter(Int32 handle) {
  Run(REQUEST_DROP_FILTER, [&] {
    CheckForChanges(false);
    levels_->DropQueryFilter(handle);
    ResyncPosition();
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXLocalCursor::ActivateQueryFilter(Int32 handle, TFilterStart start) {
  // shown carries FirstRow's answer, while the call's own result says whether the shortcut
  // applied; a false falls through to the full activation.
  if (bool shown = false; start == TFilterStart::FirstRow && RepeatPointLookup(handle, shown))
    return shown;
  Run(REQUEST_ACTIVATE_FILTER, [&] {
    CheckForChanges(false);
    if (start == TFilterStart::NoRow) rowsetNavigator_->ClearCurrentRow();
    levels_->ActivateQueryFilter(handle);
    // A cursor on no row has no position to find again (a join's inner side
    // on each outer row): only one standing on a row re-finds it, unless it
    // moves to the first row next.
    if (start != TFilterStart::FirstRow && rowsetNavigator_->GetCurrentRow() >= 1)
      ResyncPosition();
  });
  if (start == TFilterStart::FirstRow) return FirstRow();
  return SkipRejectedRows(SKIP_IN_PLACE);
}

// Stands in for a filter activation and FirstRow when the levels say the last point lookup can be
// repeated for this handle. False means nothing was answered and the caller must activate in full;
// a lookup that gives 0 is still an answer, and shown then tells how the skip ended.
bool TQLXLocalCursor::RepeatPointLookup(Int32 handle, bool& shown) {
  // A cursor over a table of its own, whose rows no query or view computes.
  if (detached_ || query_ != nullptr || referencedViewCount_ > 0 ||
      !levels_->PointLookupRepeats(handle))
    return false;
  {
    // The activation's and the first row's brackets as one: the read lock a
    // miss of either takes is kept to the end of both.
    TBracket bracket(*this);
    const bool found = RunLogged(REQUEST_ACTIVATE_FILTER, [&] {
      // A change since the last check re-applies the filters, a restart
      // re-reads: the general activation does both.
      if (!UnchangedSinceCheck()) return false;
      bool restart = false;
      return levels_->RepeatPointLookup(restart) >= 0;
    });
    if (!found) return false;
    ++stateChanges_;
    CountCursorWork(CursorCounters().RepeatedPointLookups);
    FirstOnRepeatedPoint(bracket);
  }
  shown = SkipRejectedRows(SKIP_FORWARD);
  return true;
}

// The second half of RepeatPointLookup, and of ProbeRepeatedKey when its row is not at hand. After
// a restart no old position is sought, as First places itself. The bracket is the caller's but is
// released here, because both callers skip rejected rows next and that is done outside it.
void TQLXLocalCursor::FirstOnRepeatedPoint(TBracket& bracket) {
  RunLogged(REQUEST_FIRST_ROW, [&] {
    // FirstRow's step, repeated as RepeatStep repeats it (without the
    // call through a function object, once per outer row).
    for (;;) {
      bool restart = false;
      rowsetNavigator_->First(restart);
      if (!restart) break;
      CheckForChanges(false);
    }
    bracket.Release();
  });
}

// Answers -1 when the shortcut does not apply and the caller must take the general path, 1 when
// row holds the live row found, and 0 when the cursor was moved but row does not hold a live row,
// so the caller must settle it itself.
Int32 TQLXLocalCursor::ProbeRepeatedKey(Int32 handle, TQLXCursorRow& row) {
  // RepeatPointLookup's tests, then its steps made flat: the build answered
  // by the index's kept pages and the row by the cache or the read window.
  // Neither reads the files nor takes a lock, so no bracket is opened: a
  // step that would read leaves this way before it changes anything.
  if (detached_ || query_ != nullptr || referencedViewCount_ > 0 ||
      !levels_->PointLookupRepeats(handle) || !UnchangedSinceCheck())
    return -1;
  const Int32 found =
      RunLogged(REQUEST_ACTIVATE_FILTER, [&] { return levels_->RepeatIntegerLookup(); });
  // A lookup that gives 0 leaves too, unlike in RepeatPointLookup, where 0 is an answer.
  if (found <= 0) return -1;
  ++stateChanges_;
  CountCursorWork(CursorCounters().RepeatedPointLookups);
  // From here -1 is no longer possible, as the lookup has already been repeated for the new key. A
  // row not at hand is therefore fetched by First under a bracket.
  if (!RunLogged(REQUEST_FIRST_ROW, [&] { return rowsetNavigator_->ShowPointRow(found); })) {
    TBracket bracket(*this);
    FirstOnRepeatedPoint(bracket);
    SkipRejectedRows(SKIP_FORWARD);
    return 0;
  }
  // A client's row filter may move the cursor: SettleOnLiveRow reads then.
  if (OnRowFilter()) {
    SkipRejectedRows(SKIP_FORWARD);
    return 0;
  }
  // SkipRejectedRows' whole work without a row filter.
  UpdateBOFEOF();
  ReadCurrentRow(row);
  return IsLiveRow(row) ? 1 : 0;
}

// Reads the row without moving the cursor, and leaves stateChanges_ as it was. False says that the
// row could not be had this way, not that no such row exists.
bool TQLXLocalCursor::PeekRepeatedKey(Int32 handle, TQLXCursorRow& row) {
  // ProbeRepeatedKey's tests; its row read neither through the cursor's
  // current row nor under a client's row filter, which may move it.
  if (detached_ || query_ != nullptr || referencedViewCount_ > 0 || OnRowFilter() ||
      !levels_->PointLookupRepeats(handle) || !UnchangedSinceCheck())
    return false;
  const Int32 found = levels_->PeekIntegerLookup();
  if (found <= 0) return false;
  const TQLXRowsetRowValues* values = rowsetNavigator_->PeekAtHand(found);
  if (values == nullptr || values->Row()->Status() != rows_file::STATUS_LIVE) return false;
  CountCursorWork(CursorCounters().RepeatedPointLookups);
  ReadStoredRow(found, *values->Row(), *values, row);
  return true;
}

void TQLXLocalCursor::PushFilterLevel() { levels_->PushFilterLevel(); }

bool TQLXLocalCursor::RowPassesFilters(TQLXRowValues& values) {
  return levels_->RowPassesFilters(values);
}

bool TQLXLocalCursor::RowInCursorBitmap(Int32 rowNumber) {
  return levels_->RowInCursorBitmap(rowNumber);
}

Int32 TQLXLocalCursor::BuildFilterBitmap() { return levels_->BuildFilterBitmap(); }

bool TQLXLocalCursor::ApplyFilters() { return levels_->ApplyFilters(); }

void TQLXLocalCursor::UpdateFiltersForRow(Int32 rowNumber, Int32 status, TQLXRowValues& values) {
  levels_->UpdateFiltersForRow(rowNumber, status, values);
}

void TQLXLocalCursor::SetBulkMode(bool flag) { levels_->SetBulkMode(flag); }

bool TQLXLocalCursor::RowInRange(TQLXRangeFilter& range, TQLXRowValues& values, Int32 index) {
  return levels_->RowInRange(range, values, index);
}

// ---------------------------------------------------------------------------
// TQLXFilterOwner

TQLXConfigObject* TQLXLocalCursor::FilterCatalog() {
  return database_ != nullptr ? &database_->Catalog() : nullptr;
}

TQLXConfigObject* TQLXLocalCursor::FilterConfiguration() {
  return database_ != nullptr ? database_->LocalSession().Config() : nullptr;
}

TQLXLocalExprEvaluator& TQLXLocalCursor::FilterEvaluator() {
  TQLXLocalExprEvaluator* evaluator = filterEvaluator_.Cast(&manager_.Evaluator());
  if (evaluator == nullptr)
    throw EQLXRuntimeError("The table's evaluator is not the session's local evaluator");
  return *evaluator;
}

const TQLXLocalEvaluatorContext& TQLXLocalCursor::FilterContext() {
  if (!filterContext_) {
    filterContext_ = std::make_unique<TQLXLocalEvaluatorContext>();
    // Copies the table's context once, into the base part of the local one; the same object is
    // returned from then on. database_ may be null here, when the host is no local database
    // manager.
    static_cast<TQLXEvaluatorContext&>(*filterContext_) = manager_.Context();
    filterContext_->SetDatabaseManager(database_);
  }
  return *filterContext_;
}

bool TQLXLocalCursor::FilterStandardNulls() { return FilterEvaluator().StandardNullBehavior(); }

TQLXIndexNavigator& TQLXLocalCursor::FilterIndexNavigator(Int32 index) {
  return IndexNavigator(index);
}

void TQLXLocalCursor::FilterGoToSequence(Int32 index, Int32 position, bool& restart) {
  GoToSequence(IndexNavigator(index), position, restart);
}

// ---------------------------------------------------------------------------
// Views, queries, export columns

void TQLXLocalCursor::AddReferencedView(TQLXViewManager* view) {
  if (view == nullptr) return;
  // The count is checked before the view is stored, so a view over the limit takes no place in the
  // list. A null view is ignored.
  if (referencedViewCount_ >= MAX_REFERENCED_VIEWS) RaiseViewNestingError(view->View().Name());
  referencedViews_[static_cast<std::size_t>(referencedViewCount_++)] = view;
}

void TQLXLocalCursor::CloseReferencedViews() {
  TQLXFirstFailure failure;
  for (Int32 i = 0; i < referencedViewCount_; ++i) {
    TQLXViewManager* view = referencedViews_[static_cast<std::size_t>(i)];
    // Taken off the list before it is closed; one view's failure does not keep the others open,
    // and the first failure is raised after the last close.
    referencedViews_[static_cast<std::size_t>(i)] = nullptr;
    failure.Run([view] { view->Close(false, true, true); });
  }
  referencedViewCount_ = 0;
  failure.Rethrow();
}

// An empty list means every column that is not hidden. The names replace the earlier choice and
// keep their order, and a column named outright is added without asking whether it is hidden.
void TQLXLocalCursor::SetExportColumns(const std::vector<std::string>& names) {
  ++stateChanges_;
  exportColumns_->Clear();
  if (names.empty()) {
    for (Int32 i = 0; i < CursorColumns().Count(); ++i) {
      TQLXCursorColumn* column = CursorColumns().GetItem(i);
      if (!column->Hidden()) exportColumns_->Add(column);
    }
    return;
  }
  for (const std::string& name : names) exportColumns_->Add(CursorColumns().FindByName(name, true));
}

// ---------------------------------------------------------------------------
// Errors

void TQLXLocalCursor::RaiseStreamError(const std::string& detail) {
  throw EQLXException(ecCursorStream, FormatText("An error occurred in the cursor stream (%s)",
                                                 {detail}));
}

void TQLXLocalCursor::RaiseViewNestingError(const std::string& viewName) {
  // The nesting text is formatted first and becomes the detail in the view error; the number in it
  // is the limit AddReferencedView enforces.
  throw EQLXException(
      ecView, FormatText("An error occurred with the view %s (%s)",
                         {viewName, FormatText("Views cannot be nested more than %s levels deep",
                                               {Int32ToStr(MAX_REFERENCED_VIEWS)})}));
}

void TQLXLocalCursor::RaiseConstraintError() {
  throw EQLXException(ecCursorConstraint, "The cursor is constrained and this row violates the "
                                          "current cursor constraint condition(s)");
}

void TQLXLocalCursor::RaiseLocateError(const std::string& detail) {
  throw EQLXException(ecLocate, FormatText("A locate error occurred (%s)", {detail}));
}

}  // namespace qlx
