#include "qlxindexedcursor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "qlxcursornav.h"
#include "qlxindexkey.h"
#include "qlxlocalcursor_run.h"
#include "qlxlocalfilter.h"
#include "qlxrowsfile.h"
#include "qlxscopeexit.h"

namespace qlx {

namespace {
// What one read from the rows file brings in at least, in index order.
constexpr Int32 READ_SPAN_BYTES = 4096;
}  // namespace

TQLXIndexedLocalCursor::TQLXIndexedLocalCursor(TQLXVirtualTableManager& manager,
                                               TQLXCursorAccess access, const std::string& name)
    : TQLXLocalCursor(manager, access, name) {
  SetIndexed();
}

// ---------------------------------------------------------------------------
// State

void TQLXIndexedLocalCursor::SetActiveIndex(Int32 index) {
  if (index == activeIndex_ || index < -1 || index >= Indexes().Count()) return;
  RunStep(REQUEST_SET_ACTIVE_INDEX, [&] {
    TQLXCursor::SetActiveIndex(index);
    activeIndex_ = index;
    // The key range belongs to the old order: it goes, and the bitmap and
    // the position are taken again in the new one.
    RunFilterStep(REQUEST_DEACTIVATE_FILTER, [&] { FilterLevels().ChangeIndex(index); });
  });
  SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::IsRangeActive() {
  return HasActiveIndex() && FilterLevels().CombinedRange().Active();
}

const TQLXKeyValues* TQLXIndexedLocalCursor::GetRangeStart() {
  return IsRangeActive() ? &FilterLevels().CombinedRange().StartBound() : nullptr;
}

const TQLXKeyValues* TQLXIndexedLocalCursor::GetRangeEnd() {
  return IsRangeActive() ? &FilterLevels().CombinedRange().EndBound() : nullptr;
}

bool TQLXIndexedLocalCursor::IsBOF() {
  return HasActiveIndex() ? Active().IsBOF() : TQLXLocalCursor::IsBOF();
}

bool TQLXIndexedLocalCursor::IsEOF() {
  return HasActiveIndex() ? Active().IsEOF() : TQLXLocalCursor::IsEOF();
}

Int32 TQLXIndexedLocalCursor::GetRowNumber() {
  return HasActiveIndex() ? Active().GetCurrentRow() : TQLXLocalCursor::GetRowNumber();
}

Int32 TQLXIndexedLocalCursor::ReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount) {
  if (!HasActiveIndex()) return TQLXLocalCursor::ReadAheadCount(row, direction, defaultCount);
  // A cursor that shows one row at most (a point lookup's) reads that row
  // alone: counting the leaf's run of rows would only be thrown away.
  const TQLXFilterLevels& levels = FilterLevels();
  if (levels.IsFiltered() && levels.FilteredRowCount() <= 1) return 1;
  const Int32 run = Active().GetReadAheadCount(row, direction, defaultCount);
  // Rows met in index order lie all over the file. When the whole file fits
  // the cache, every block read stays until it is used: one read brings in
  // the span a disk read costs anyway instead of one row per read.
  const TQLXRowsetManager& rows = RowsetNavigator().Rows();
  if (rows.GetBlockCount() > rows.Capacity()) return run;
  const Int32 span = std::max(READ_SPAN_BYTES / std::max(rows.GetBlockSize(), 1), 1);
  return std::max(run, std::min(span, defaultCount));
}

bool TQLXIndexedLocalCursor::GatherWalkRows(Int32 row, Int32 direction, TQLXWalkGather most,
                                            std::vector<Int32>& rows, bool& restart) {
  restart = false;
  if (!HasActiveIndex() || Active().GetCurrentRow() != row) return false;
  // A cursor that shows one row at most reads that row alone, without
  // walking the leaf for rows that are not shown.
  const TQLXFilterLevels& levels = FilterLevels();
  if (levels.IsFiltered() && levels.FilteredRowCount() <= 1) return false;
  Active().GatherVisibleRows(direction, most, rows, restart);
  return !restart && !rows.empty();
}

TQLXWalkRun TQLXIndexedLocalCursor::WalkRun(Int32 row, Int32 direction) {
  if (!HasActiveIndex() || Active().GetCurrentRow() != row) return {};
  TQLXFilterLevels& levels = FilterLevels();
  if (!levels.CombinedRange().Active()) return Active().ShownRowRun(direction);
  // Under a key range the rows shown next are some of those the keys
  // ahead point to: where those are a run of consecutive rows, a window
  // over the run brings them at hand with nothing copied, rows outside the
  // range or the bitmap included, instead of a gather testing key by key.
  // A cursor that shows fewer rows than a read-ahead (a point lookup, a
  // join's probe) gathers its few rows rather than count a leaf's run.
  if (levels.IsFiltered() &&
      levels.FilteredRowCount() < RowsetNavigator().Rows().GetReadAheadCount())
    return {};
  TQLXWalkRun run = Active().KeyRowRun(direction);
  run.inRange = true;
  return run;
}

// ---------------------------------------------------------------------------
// Steps

void TQLXIndexedLocalCursor::ResyncPosition() {
  if (!HasActiveIndex()) {
    TQLXLocalCursor::ResyncPosition();
    return;
  }
  CountCursorWork(CursorCounters().RePlaces);
  RepeatStep(false, [this](bool& restart) {
    TQLXCursorRowsetNavigator& rows = RowsetNavigator();
    if (rows.GetCurrentRow() < 1) {
      Active().ClearCurrentRow();
      rows.ClearCurrentRow();
      return;
    }
    Active().FindKey(LoadIndexKey(rows.CurrentValues(), activeIndex_), restart);
    if (!restart) PositionOnRow(Active().GetCurrentRow(), 0, restart);
  });
}

void TQLXIndexedLocalCursor::GoToEdge(bool forward) {
  if (!CheckForChanges(false) && forward && StandsOnFirstRow()) return;
  firstRow_.row = 0;
  RepeatStep(false, [this, forward](bool& restart) {
    if (forward) {
      if (!TakePointLookupEntry(restart)) Active().First(restart);
    } else {
      Active().Last(restart);
    }
    if (!restart)
      PositionOnRow(Active().GetCurrentRow(), forward ? NAVIGATE_FORWARD : NAVIGATE_BACKWARD,
                    restart);
  });
  if (forward)
    firstRow_ = {.row = RowsetNavigator().GetCurrentRow(),
                 .index = activeIndex_,
                 .changeCount = ChangeSnapshot(),
                 .builds = FilterLevels().Builds(),
                 .bof = Active().IsBOF(),
                 .eof = Active().IsEOF()};
}

bool TQLXIndexedLocalCursor::TakePointLookupEntry(bool& restart) {
  Int32 row = 0;
  TQLXIndexNavigator* entry = nullptr;
  if (!FilterLevels().PointResult(activeIndex_, row, entry)) return false;
  if (row == 0) {
    // Nothing is visible: where First ends on an empty cursor, with no
    // descent to learn it.
    Active().ClearCurrentRow();
    Active().SetBOF(true);
    Active().SetEOF(true);
    restart = false;
    return true;
  }
  // Where the build made the range of the point's own key, the entry lies
  // in it: the settling need not compare it with the range again.
  return entry != nullptr &&
         Active().TakeEntryFrom(*entry, restart, FilterLevels().PointKeyIsRange());
}

bool TQLXIndexedLocalCursor::StandsOnFirstRow() {
  const TQLXFilterLevels& levels = FilterLevels();
  // Columns computed as rows are read are computed anew by the move.
  if (QueryManager() != nullptr && QueryManager()->HasDerivedColumns()) return false;
  return firstRow_.row > 0 && !levels.ChangeChecksSuppressed() &&
         firstRow_.index == activeIndex_ && firstRow_.changeCount == ChangeSnapshot() &&
         firstRow_.builds == levels.Builds() &&
         RowsetNavigator().GetCurrentRow() == firstRow_.row &&
         Active().GetCurrentRow() == firstRow_.row && Active().IsBOF() == firstRow_.bof &&
         Active().IsEOF() == firstRow_.eof;
}

bool TQLXIndexedLocalCursor::StepWithinLeaf(bool forward) {
  // The row must be the key's: after a move by row number (or a re-placing
  // yet to come) only the full step finds the key's row again.
  if (!RePlacesAtOnce()) return false;
  TQLXCursorIndexNavigator& active = Active();
  const Int32 direction = forward ? NAVIGATE_FORWARD : NAVIGATE_BACKWARD;
  const Int32 row = active.PeekVisibleStep(direction, RowsetNavigator().GetCurrentRow());
  if (row == 0 || !RowsetNavigator().ShowAtHand(row)) return false;
  active.TakeVisibleStep(direction);
  leafStepped_ = true;
  return true;
}

Int32 TQLXIndexedLocalCursor::StepInRowRun(bool forward) {
  if (!RePlacesAtOnce()) return 0;
  return Active().StepInRowRun(forward ? NAVIGATE_FORWARD : NAVIGATE_BACKWARD,
                               RowsetNavigator().GetCurrentRow());
}

bool TQLXIndexedLocalCursor::EndsAtPointRow(bool forward) {
  // The range is the found key of a unique index: the entries next to its
  // one entry lie past it, wherever they are, and the full step would only
  // look at one to come back.
  const TQLXFilterLevels& levels = FilterLevels();
  if (!levels.ShowsPointLookup() || !levels.PointKeyIsRange() || !RePlacesAtOnce()) return false;
  Int32 row = 0;
  TQLXIndexNavigator* entry = nullptr;
  if (!levels.PointResult(GetActiveIndex(), row, entry) || row == 0) return false;
  TQLXCursorIndexNavigator& active = Active();
  if (active.GetCurrentRow() != row || RowsetNavigator().GetCurrentRow() != row) return false;
  active.EndStepAtCurrent(forward ? NAVIGATE_FORWARD : NAVIGATE_BACKWARD);
  return true;
}

TQLXIndexedLocalCursor::TLaneStep TQLXIndexedLocalCursor::StepInLane(bool forward) {
  // Asked inline first: every step of a walk passes here.
  if (FilterLevels().ShowsPointLookup() && EndsAtPointRow(forward)) return TLaneStep::Ended;
  // A key reached in a run of consecutive rows shows its row from what is
  // at hand, or is positioned on as after the full step.
  // Under a key range the bitmap alone never decides: no run is asked for.
  const Int32 runRow = FilterLevels().CombinedRange().Active() ? 0 : StepInRowRun(forward);
  if (runRow != 0) {
    if (!RowsetNavigator().ShowAtHand(runRow)) return TLaneStep::KeyMoved;
    runStepped_ = true;
    return TLaneStep::AtHand;
  }
  return StepWithinLeaf(forward) ? TLaneStep::AtHand : TLaneStep::None;
}

void TQLXIndexedLocalCursor::FinishStep(bool forward, bool stepped) {
  const Int32 direction = forward ? NAVIGATE_FORWARD : NAVIGATE_BACKWARD;
  for (;;) {
    bool restart = false;
    if (!stepped) {
      if (forward) {
        Active().Next(restart);
      } else {
        Active().Prior(restart);
      }
      if (restart) {
        // The step changed nothing; it must not continue from what another
        // process changed meanwhile.
        if (CheckForChanges(false)) ResyncPosition();
        continue;
      }
      stepped = true;
    }
    PositionOnRow(Active().GetCurrentRow(), direction, restart);
    if (!restart) return;
  }
}

bool TQLXIndexedLocalCursor::StepKeys(bool forward) {
  // The change check stays first and runs once, for both ways: a fast step
  // that checked on its own and then fell through would leave the position
  // unsynchronised.
  if (CheckForChanges(false)) ResyncPosition();
  const TLaneStep lane = StepInLane(forward);
  if (lane == TLaneStep::AtHand) return true;
  if (lane != TLaneStep::Ended) FinishStep(forward, lane == TLaneStep::KeyMoved);
  return false;
}

bool TQLXIndexedLocalCursor::FirstRow() {
  if (!HasActiveIndex()) return TQLXLocalCursor::FirstRow();
  RunStep(REQUEST_FIRST_ROW, [this] { GoToEdge(true); });
  return SkipRejectedRows(SKIP_FORWARD);
}

bool TQLXIndexedLocalCursor::LastRow() {
  if (!HasActiveIndex()) return TQLXLocalCursor::LastRow();
  RunStep(REQUEST_LAST_ROW, [this] { GoToEdge(false); });
  return SkipRejectedRows(SKIP_BACKWARD);
}

void TQLXIndexedLocalCursor::NextRow() {
  if (!HasActiveIndex()) {
    TQLXLocalCursor::NextRow();
    return;
  }
  Run(REQUEST_NEXT_ROW, [this] { StepKeys(true); });
}

bool TQLXIndexedLocalCursor::NextOnRow() {
  // A client row filter may move on from the row reached: only Next's own
  // settling (SkipRejectedRows) knows where.
  if (!HasActiveIndex() || OnRowFilter()) return TQLXLocalCursor::NextOnRow();
  bool atHand = false;
  if (UnchangedSinceCheck()) {
    // The step within the lane needs no bracket. It moves the key within
    // its private leaf and shows a row whose block is cached or in the open
    // window: it reads no file, misses no block and so takes no lock
    // (nothing for the bracket to keep or let go), and changes no state a
    // bracket counts. It cannot see what another process wrote, exactly as
    // inside a bracket: such a write is learnt at a miss, which only the
    // full step makes. A write of this process since the last check (the
    // walk's own statement, or another one run from a visit) shows in the
    // change count, and then the full step below checks and re-places
    // first, as it always did. Only the bracket's failure log is kept.
    const TLaneStep lane = RunLogged(REQUEST_NEXT_ROW, [this] { return StepInLane(true); });
    atHand = lane == TLaneStep::AtHand;
    if (!atHand && lane != TLaneStep::Ended)
      Run(REQUEST_NEXT_ROW, [&] { FinishStep(true, lane == TLaneStep::KeyMoved); });
  } else {
    atHand = Run(REQUEST_NEXT_ROW, [this] { return StepKeys(true); });
  }
  if (!atHand) {
    SkipRejectedRows(SKIP_FORWARD);
    return false;
  }
  // The lane's steps land on a key with both ends flags cleared: what
  // SkipRejectedRows would read back from the navigator without a filter.
  SetCachedBOF(false);
  SetCachedEOF(false);
  return true;
}

TQLXLocalCursor::TLaneVisit TQLXIndexedLocalCursor::VisitLane(
    TQLXCursorRow& row, const std::function<bool(TQLXCursorRow&)>& visit) {
  // What makes a batched step sound: it is NextOnRow's within-leaf lane
  // step, with what that step asks every time asked once for the batch and
  // then kept true. It moves the key to the next entry of the private leaf
  // (a copy: no page is read or pinned) within the run already known to
  // meet the range, takes only rows the bitmap is known to show, and shows
  // the row from a cached block or the open window; so, like the lane step,
  // it reads no file, misses no block, takes and keeps no lock, and learns
  // no other process's write (only a miss, in the full step, does). Where
  // any of that fails it stops with nothing moved and NextOnRow decides.
  // The visit runs between two steps and may run statements of its own:
  // before each step the change count (a write of this process), the key's
  // place, the rowset's row and the bitmap's build are compared with what
  // the batch left, and anything moved ends the batch the same way.
  // A batch of a run's steps is StepInLane's step of the run the same way:
  // the bitmap alone decides (no range, no point lookup) and the run's last
  // row are asked once; each step takes the bitmap's next member within
  // the run whose entry points to it, from a row at hand.
  const bool leaf = std::exchange(leafStepped_, false);
  const bool run = std::exchange(runStepped_, false);
  if ((!leaf && !run) || !HasActiveIndex() || OnRowFilter() || !RePlacesAtOnce())
    return TLaneVisit::Ended;
  TQLXCursorIndexNavigator& active = Active();
  TQLXCursorRowsetNavigator& rowset = RowsetNavigator();
  TQLXCursorIndexNavigator::TLane lane;
  Int32 shown = rowset.GetCurrentRow();
  bool opened = run && !FilterLevels().ShowsPointLookup() && active.OpenRunLane(shown, lane);
  if (!opened && leaf) opened = active.OpenLane(shown, lane);
  if (!opened || !UnchangedSinceCheck()) return TLaneVisit::Ended;
  for (;;) {
    shown = RunLogged(REQUEST_NEXT_ROW, [&] {
      const Int32 next = active.PeekLaneStep(lane);
      if (next == 0 || !rowset.ShowAtHand(next)) return 0;
      active.TakeLaneStep(lane, next);
      return next;
    });
    if (shown == 0) return TLaneVisit::Ended;
    // As NextOnRow leaves the flags after a step of the lane.
    SetCachedBOF(false);
    SetCachedEOF(false);
    ReadCurrentRow(row);
    if (!IsLiveRow(row)) return TLaneVisit::OnDeadRow;
    if (!visit(row)) return TLaneVisit::Stopped;
    if (OnRowFilter() || !RePlacesAtOnce() || !UnchangedSinceCheck() ||
        rowset.GetCurrentRow() != shown || !active.LaneHolds(lane))
      return TLaneVisit::Ended;
  }
}

void TQLXIndexedLocalCursor::PriorRow() {
  if (!HasActiveIndex()) {
    TQLXLocalCursor::PriorRow();
    return;
  }
  Run(REQUEST_PRIOR_ROW, [this] { StepKeys(false); });
}

// ---------------------------------------------------------------------------
// Searches

bool TQLXIndexedLocalCursor::FindExact(TQLXKeyValues& key) {
  bool found = false;
  RepeatStep(false, [&](bool& restart) {
    found = Active().FindKey(key, restart) == 0;
    if (!restart) PositionOnRow(Active().GetCurrentRow(), 0, restart);
  });
  return found;
}

bool TQLXIndexedLocalCursor::SetToRowBookmark(TQLXKeyValues& bookmark) {
  if (!HasActiveIndex()) return TQLXLocalCursor::SetToRowBookmark(bookmark);
  bool found = false;
  RunStep(REQUEST_SET_TO_BOOKMARK, [&] {
    CheckForChanges(false);
    found = FindExact(bookmark);
  });
  SkipRejectedRows(SKIP_IN_PLACE);
  return found;
}

bool TQLXIndexedLocalCursor::SetToRowValues(TQLXRowValues& values) {
  if (!HasActiveIndex()) return TQLXLocalCursor::SetToRowValues(values);
  RunStep(REQUEST_SET_TO_ROW_VALUES, [&] {
    CheckForChanges(false);
    FindExact(LoadIndexKey(values, activeIndex_));
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::SetToSequenceNumber(Int32 number) {
  if (!HasActiveIndex()) return TQLXLocalCursor::SetToSequenceNumber(number);
  RunStep(REQUEST_SET_TO_SEQUENCE, [&] {
    CheckForChanges(false);
    RepeatStep(false, [&](bool& restart) {
      GoToSequence(Active(), number, restart);
      if (!restart) PositionOnRow(Active().GetCurrentRow(), 0, restart);
    });
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::FindRowByKey(TQLXKeyValues& keyValues, bool nearest,
                                          bool ignoreCase) {
  if (!HasActiveIndex()) return TQLXLocalCursor::FindRowByKey(keyValues, nearest, ignoreCase);
  bool found = false;
  const Int32 partialLength = nearest ? LastKeyStringLength(keyValues) : 0;
  RunStep(REQUEST_FIND_ROW_BY_KEY, [&] {
    CheckForChanges(false);
    RepeatStep(false, [&](bool& restart) {
      if (nearest) {
        found = Active().FindNearest(keyValues, partialLength, restart, ignoreCase) == 0;
      } else {
        // The locate range stops the walk at the first key that differs, so
        // the navigator stands on an equal key or on none.
        SetLocateRange(activeIndex_, keyValues, 0, ignoreCase);
        TQLXScopeExit clear([this] { ClearLocateRange(); });
        found = Active().FindNearest(keyValues, 0, restart, ignoreCase) == 0;
      }
      if (!restart) PositionOnRow(Active().GetCurrentRow(), 0, restart);
    });
  });
  if (SkipRejectedRows(SKIP_IN_PLACE)) return found;
  // The client's filter moved the cursor: found when the row reached has the key.
  std::unique_ptr<TQLXMappedCursorColumns> columns = GetActiveIndexColumns();
  TQLXMappedCursorColumns leading(this);
  for (Int32 i = 0; i < std::min(keyValues.Count(), columns->Count()); ++i)
    leading.Add(columns->GetItem(i));
  return CurrentRowMatches(leading, keyValues, partialLength, ignoreCase);
}

// ---------------------------------------------------------------------------
// Ranges

bool TQLXIndexedLocalCursor::SetRange(TQLXKeyValues& startKey, TQLXKeyValues& endKey) {
  if (!HasActiveIndex()) return TQLXLocalCursor::SetRange(startKey, endKey);
  RunStep(REQUEST_SET_RANGE, [&] {
    RunFilterStep(REQUEST_ACTIVATE_FILTER, [&] { FilterLevels().SetRange(startKey, endKey); });
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::CancelRange() {
  if (!HasActiveIndex()) return TQLXLocalCursor::CancelRange();
  RunStep(REQUEST_CANCEL_RANGE, [&] {
    RunFilterStep(REQUEST_DEACTIVATE_FILTER, [&] { FilterLevels().CancelRange(); });
  });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::SetSequenceRange(Int32 first, Int32 last) {
  if (!HasActiveIndex()) return TQLXLocalCursor::SetSequenceRange(first, last);
  RunFilterStep(REQUEST_SET_SEQUENCE_RANGE,
                [&] { FilterLevels().SetSequenceRange(first, last); });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

bool TQLXIndexedLocalCursor::CancelSequenceRange() {
  if (!HasActiveIndex()) return TQLXLocalCursor::CancelSequenceRange();
  RunFilterStep(REQUEST_CANCEL_SEQUENCE_RANGE, [&] { FilterLevels().CancelSequenceRange(); });
  return SkipRejectedRows(SKIP_IN_PLACE);
}

}  // namespace qlx
