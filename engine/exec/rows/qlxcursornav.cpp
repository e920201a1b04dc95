#include "qlxcursornav.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "qlxbitmap.h"
#include "qlxlocalcursor.h"
#include "qlxlocalfilter.h"
#include "qlxrowsfile.h"

namespace qlx {

// ---------------------------------------------------------------------------
// Natural order

TQLXCursorRowsetNavigator::TQLXCursorRowsetNavigator(TQLXLocalCursor& cursor,
                                                     TQLXRowsetManager& rows,
                                                     TQLXRowsetHost& host)
    : TQLXRowsetNavigator(rows, host), cursor_(cursor) {}

bool TQLXCursorRowsetNavigator::Filtered() const { return cursor_.FilterLevels().IsFiltered(); }

TQLXSparseBitmap& TQLXCursorRowsetNavigator::Bitmap() const {
  return cursor_.FilterLevels().Bitmap();
}

bool TQLXCursorRowsetNavigator::IsSlot(Int64 row) const {
  return row >= 1 && row <= Rows().GetBlockCount();
}

Int32 TQLXCursorRowsetNavigator::GetRowCount() { return cursor_.GetRowCount(); }

bool TQLXCursorRowsetNavigator::IsRowAcceptable(Int32 row, Int32 direction, bool& stop) {
  if (!TQLXRowsetNavigator::IsRowAcceptable(row, direction, stop)) return false;
  if (!Filtered()) return true;
  if (Int32 point = 0; cursor_.FilterLevels().UnwrittenPoint(point)) return row > 0 && row == point;
  return Bitmap().GetBit(row);
}

Int32 TQLXCursorRowsetNavigator::GetReadAheadCount(Int32 row, Int32 direction,
                                                   Int32 defaultCount) {
  atHand_ = 0;
  if (Rows().IsAtHand(row)) {
    atHand_ = row;
    return 1;
  }
  return ReadAheadCount(row, direction, defaultCount);
}

Int32 TQLXCursorRowsetNavigator::ReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount) {
  if (!Filtered()) return cursor_.ReadAheadCount(row, direction, defaultCount);
  // A point lookup's row is the one visible row.
  if (Int32 point = 0; cursor_.FilterLevels().UnwrittenPoint(point)) return 1;
  if (direction != NAVIGATE_FORWARD && direction != NAVIGATE_BACKWARD) return 1;
  const bool forward = direction == NAVIGATE_FORWARD;
  // The run of consecutive visible rows is read at the least. Beyond it, the
  // span the cursor would read unfiltered is read too, up to its last
  // visible row: a sparse filter otherwise costs one file read, and one
  // change check, per visible row, where one read of the span covers them.
  const Int32 run = forward ? Bitmap().CountRunForward(row - 1, defaultCount)
                            : Bitmap().CountRunBackward(row + 1, defaultCount);
  const Int32 span = cursor_.ReadAheadCount(row, direction, defaultCount);
  if (span <= run) return run;
  Int64 edge = forward ? Int64{row} + span : std::max<Int64>(Int64{row} - span, 0);
  if (forward ? !Bitmap().FindPrior(edge) : !Bitmap().FindNext(edge)) return run;
  const Int64 covered = forward ? edge - row + 1 : row - edge + 1;
  return static_cast<Int32>(std::clamp<Int64>(covered, run, span));
}

bool TQLXCursorRowsetNavigator::ReadVisible(Int32 row, TQLXReadDirection direction,
                                            bool& aborted) {
  // A row the cache or the read window holds (a probe's row, mostly, once
  // the window has taken in the table's pages) is shown as it stands: no
  // read-ahead to weigh, no pin, and a row from the window is shown by the
  // current row itself. The flags it sets are the callers' to set again.
  // The cheap look comes first: a scan's or a large table's rows are
  // mostly not at hand.
  aborted = false;
  atHand_ = 0;
  if (Rows().IsAtHand(row) && ShowAtHand(row)) return true;
  const Int32 navigate = direction == TQLXReadDirection::Backward ? NAVIGATE_BACKWARD
                                                                   : NAVIGATE_FORWARD;
  // Not at hand (or in a window that cannot show it now, which the read
  // below finds before it weighs any read-ahead).
  const Int32 count = ReadAheadCount(row, navigate, Rows().GetReadAheadCount());
  if (count > 1 && Filtered() && GatherVisible(row, navigate, count)) {
    // Only the visible rows of the span are copied into the cache: a sparse
    // filter (a correlated sub-query's few rows of a large table) would
    // otherwise fill it with the rows between them, pushing out the rows of
    // the next walk, and copy a whole span for each visible row.
    TQLXRowRef block = Rows().GetBlockGathered(row, gathered_, aborted, TQLXBlockAccess::Read);
    if (aborted) return false;
    SetCurrentRow(block.Get());
    return true;
  }
  TQLXRowRef block =
      Rows().GetBlockChecked(row, count > 1, count, direction, aborted, TQLXBlockAccess::Read);
  if (aborted) return false;
  SetCurrentRow(block.Get());
  return true;
}

Int32 TQLXCursorRowsetNavigator::LongestDiskRun() const {
  return std::max(TQLXTableFileManager::MAX_RUN_BYTES / std::max(Rows().GetBlockSize(), 1), 1);
}

bool TQLXCursorRowsetNavigator::GatherVisible(Int32 row, Int32 direction, Int32 count) {
  gathered_.clear();
  const bool forward = direction == NAVIGATE_FORWARD;
  if (!forward && direction != NAVIGATE_BACKWARD) return false;
  // A span of visible rows only is read as it is, in one run.
  const Int32 run = forward ? Bitmap().CountRunForward(row - 1, count)
                            : Bitmap().CountRunBackward(row + 1, count);
  if (run >= count) return false;
  const Int64 edge = forward ? Int64{row} + count - 1 : Int64{row} - count + 1;
  Int64 at = row;
  gathered_.push_back(row);
  while (forward ? Bitmap().FindNext(at) && at <= edge : Bitmap().FindPrior(at) && at >= edge) {
    if (!IsSlot(at)) break;
    gathered_.push_back(static_cast<Int32>(at));
  }
  if (!forward) std::reverse(gathered_.begin(), gathered_.end());
  return true;
}

bool TQLXCursorRowsetNavigator::Visit(Int32 number, Int32 readAheadCount,
                                      TQLXReadDirection direction, bool& aborted) {
  const Int32 atHand = std::exchange(atHand_, 0);
  if (direction == TQLXReadDirection::None || atHand == number || Rows().IsAtHand(number))
    return TQLXRowsetNavigator::Visit(number, readAheadCount, direction, aborted);
  const Int32 navigate = direction == TQLXReadDirection::Backward ? NAVIGATE_BACKWARD
                                                                   : NAVIGATE_FORWARD;
  // A walk through a long run of consecutive rows comes to the run's
  // members in the file's order: where a read window shows the file's
  // blocks, one window over the run serves the walk without gathering
  // (nothing is copied for the rows between). A run that goes on to the
  // leaf's end likely goes on in the next leaf: the window covers a
  // read-ahead's rows at least. A short run inside its leaf gathers. (A
  // block the window cannot show is read with those after it, no more than
  // a gathering walk reaches.)
  //
  // On disk a key range's run is read into a slab the window shows, in one
  // read, rather than gathered in pieces of a read-ahead each (two reads and
  // two change checks for a leaf longer than two read-aheads). The window
  // ends where the run does, at its leaf's end at the most: the call that
  // steps into the next leaf misses that leaf and then that leaf's first
  // row, under the one change check of the call. A run that goes on to its
  // leaf's end also has the window show the kept rows after it (a fill's
  // width), under the same check: the next leaves' rows, in the keys'
  // order, are then at hand, and the walk checks once a fill of rows
  // rather than once a leaf.
  const bool onDisk = !Rows().OpensWindows();
  if (Rows().ShowsInPlace()) {
    const TQLXWalkRun run = cursor_.WalkRun(number, navigate);
    const Int32 span = run.end == 0 ? 0 : std::abs(run.end - number) + 1;
    const Int32 wide = std::max(Rows().GetReadAheadCount(), 1);
    if (onDisk && run.inRange && span > 1 && span <= LongestDiskRun()) {
      TQLXRowRef block = Rows().GetBlockChecked(number, true, span, direction, aborted,
                                                TQLXBlockAccess::Read, run.toLeafEnd);
      if (aborted) return false;
      SetCurrentRow(block.Get());
      return true;
    }
    if (!onDisk && span > 1 && (span >= wide || run.toLeafEnd))
      return TQLXRowsetNavigator::Visit(number, std::clamp(span, wide, 4 * wide), direction,
                                        aborted);
  }
  gathered_.clear();
  // The gathered rows are all to be shown, unlike a read-ahead's guess: a
  // larger share of the cache is spent on them. Rows that follow the keys'
  // order are one run of the file, read into the window rather than the
  // cache: as many as the window shows (on disk a fill group of the stored
  // pages, across leaves), all under the one change check of their read.
  // The walk then checks once a window, not once a leaf, and shows the
  // rows as of that check, as it shows a leaf's rows as of its own.
  const Int32 cached = 2 * Rows().GetReadAheadCount();
  const TQLXWalkGather most{.rows = cached,
                            .runRows = onDisk ? Rows().LongestWindowRun() / 2 : cached};
  if (!cursor_.GatherWalkRows(number, navigate, most, gathered_, aborted))
    return !aborted && TQLXRowsetNavigator::Visit(number, readAheadCount, direction, aborted);
  // A walk whose keys follow the rows' order gathers them sorted already.
  if (!std::is_sorted(gathered_.begin(), gathered_.end()))
    std::sort(gathered_.begin(), gathered_.end());
  TQLXRowRef block = Rows().GetBlockGathered(number, gathered_, aborted, TQLXBlockAccess::Read);
  if (aborted) return false;
  SetCurrentRow(block.Get());
  return true;
}

void TQLXCursorRowsetNavigator::ClearAll() {
  ClearCurrentRow();
  SetBOF(true);
  SetEOF(true);
}

bool TQLXCursorRowsetNavigator::First(bool& aborted) {
  if (!Filtered()) return TQLXRowsetNavigator::First(aborted);
  aborted = false;
  Int64 row = 0;
  // A point lookup's one row (or none) is the first, without the bitmap.
  Int32 point = 0;
  const bool found = cursor_.FilterLevels().UnwrittenPoint(point)
                         ? (row = point) > 0
                         : Bitmap().Size() > 0 && Bitmap().FindNext(row);
  if (found && IsSlot(row)) {
    if (!ReadVisible(static_cast<Int32>(row), TQLXReadDirection::Forward, aborted)) return false;
    SetBOF(true);
    SetEOF(false);
    return true;
  }
  ClearAll();
  return false;
}

bool TQLXCursorRowsetNavigator::ShowPointRow(Int32 row) {
  // ReadVisible's look at hand, without its flags' reset for a read.
  if (!IsSlot(row) || !ShowAtHand(row)) return false;
  atHand_ = 0;
  SetBOF(true);
  SetEOF(false);
  return true;
}

void TQLXCursorRowsetNavigator::Next(bool& aborted) {
  if (!Filtered()) {
    TQLXRowsetNavigator::Next(aborted);
    return;
  }
  aborted = false;
  if (Bitmap().Size() < 1) {
    ClearAll();
    return;
  }
  const Int32 current = GetCurrentRow();
  Int64 row = current;
  if (Bitmap().FindNext(row) && IsSlot(row)) {
    if (!ReadVisible(static_cast<Int32>(row), TQLXReadDirection::Forward, aborted)) return;
    SetBOF(false);
    SetEOF(false);
    return;
  }
  // Without a row to stay on there is no visible row at all.
  if (current == 0) {
    ClearAll();
    return;
  }
  SetBOF(false);
  SetEOF(true);
}

void TQLXCursorRowsetNavigator::Prior(bool& aborted) {
  if (!Filtered()) {
    TQLXRowsetNavigator::Prior(aborted);
    return;
  }
  aborted = false;
  if (Bitmap().Size() < 1) {
    ClearAll();
    return;
  }
  // A current row beyond the bitmap continues from its end.
  const Int32 current = GetCurrentRow();
  Int64 row = std::min<Int64>(current, Int64{Bitmap().Size()} + 1);
  while (Bitmap().FindPrior(row)) {
    if (!IsSlot(row)) continue;
    if (!ReadVisible(static_cast<Int32>(row), TQLXReadDirection::Backward, aborted)) return;
    SetBOF(false);
    SetEOF(false);
    return;
  }
  if (current == 0) {
    ClearAll();
    return;
  }
  SetBOF(true);
  SetEOF(false);
}

bool TQLXCursorRowsetNavigator::Last(bool& aborted) {
  if (!Filtered()) return TQLXRowsetNavigator::Last(aborted);
  aborted = false;
  Int64 row = Int64{Bitmap().Size()} + 1;
  while (Bitmap().Size() > 0 && Bitmap().FindPrior(row)) {
    if (!IsSlot(row)) continue;
    if (!ReadVisible(static_cast<Int32>(row), TQLXReadDirection::Backward, aborted)) return false;
    SetBOF(false);
    SetEOF(true);
    return true;
  }
  ClearAll();
  return false;
}

bool TQLXCursorRowsetNavigator::FindRow(const TQLXKeyValues& values, Int32 count, bool& aborted,
                                        bool partial) {
  return FindVisibleRow(values, count, aborted, partial);
}

bool TQLXCursorRowsetNavigator::FindVisibleRow(const TQLXValues& search, Int32 count,
                                               bool& aborted, bool partial) {
  if (!Filtered()) return FindRowValues(search, count, aborted, partial);
  aborted = false;
  TQLXListCompareOptions options;
  options.ColumnCount = count;
  if (partial) {
    const Int32 last = (count > 0 ? std::min(count, search.Count()) : search.Count()) - 1;
    if (last >= 0 && search.Item(last) != nullptr && !search.Item(last)->IsNull())
      options.PartialLength = static_cast<Int32>(search.Item(last)->GetAsString().size());
  }
  TQLXRowsetRowValues& work = WorkValues();
  // The block may leave the cache once released: the values never outlive it.
  struct TUnbind {
    TQLXRowsetRowValues& values;
    ~TUnbind() { values.SetRow(nullptr); }
  } unbind{work};
  Int64 row = 0;
  // The last row examined stays pinned: without a match it becomes current.
  TQLXRowRef examined;
  while (Bitmap().FindNext(row) && IsSlot(row)) {
    const Int32 number = static_cast<Int32>(row);
    const Int32 ahead = GetReadAheadCount(number, NAVIGATE_FORWARD, Rows().GetReadAheadCount());
    examined.Release();
    examined = Rows().GetBlockChecked(number, ahead > 1, ahead, TQLXReadDirection::Forward,
                                      aborted, TQLXBlockAccess::Read);
    if (aborted) return false;
    if (examined->Status() == rows_file::STATUS_DELETED) continue;
    work.ViewRow(examined.Get());
    work.ResetValues();
    const bool equal = work.Compare(search, options) == 0;
    work.SetRow(nullptr);
    if (equal) {
      SetCurrentRow(examined.Get());
      SetBOF(false);
      SetEOF(false);
      return true;
    }
  }
  if (!examined) {
    ClearAll();
    return false;
  }
  SetCurrentRow(examined.Get());
  SetEOF(true);
  return false;
}

// ---------------------------------------------------------------------------
// Index order

TQLXCursorIndexNavigator::TQLXCursorIndexNavigator(TQLXLocalCursor& cursor,
                                                   TQLXIndexTreeHost& host, Int32 index)
    : TQLXIndexNavigator(host, index), cursor_(cursor) {}

Int32 TQLXCursorIndexNavigator::GetRowCount() { return cursor_.GetRowCount(); }

bool TQLXCursorIndexNavigator::StayWithoutRow(bool& restart) {
  if (GetCurrentRow() != 0) return false;
  restart = false;
  SetBOF(true);
  SetEOF(true);
  return true;
}

void TQLXCursorIndexNavigator::Next(bool& restart) {
  if (StayWithoutRow(restart)) return;
  PassAndStep(NAVIGATE_FORWARD, restart);
}

void TQLXCursorIndexNavigator::Prior(bool& restart) {
  if (StayWithoutRow(restart)) return;
  PassAndStep(NAVIGATE_BACKWARD, restart);
}

void TQLXCursorIndexNavigator::PassAndStep(Int32 direction, bool& restart) {
  TQLXIndexKey& key = CurrentKey();
  const Int32 leaf = CurrentLeaf().BlockNumber();
  const Int32 keyIndex = key.KeyIndex();
  const Int32 duplicateIndex = key.DuplicateIndex();
  PassHiddenKeys(direction);
  if (direction == NAVIGATE_BACKWARD) {
    TQLXIndexNavigator::Prior(restart);
  } else {
    TQLXIndexNavigator::Next(restart);
  }
  // A step that asks for a restart has changed nothing: nor has the pass.
  if (restart && CurrentLeaf().BlockNumber() == leaf && CurrentLeaf().KeyCount() > keyIndex) {
    key.SetKeyIndex(keyIndex);
    key.SetDuplicateIndex(duplicateIndex);
  }
}

void TQLXCursorIndexNavigator::PassHiddenKeys(Int32 direction) {
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  // Only the bitmap decides which keys are shown here: a range or locate
  // bound is tested on each key by the step itself.
  if (!levels.IsFiltered() || HasRange() || HasKeyCondition() || CurrentLeaf().KeyCount() == 0)
    return;
  const bool forward = direction != NAVIGATE_BACKWARD;
  TQLXIndexKey& key = CurrentKey();
  const Int64 from = key.GetPointer();
  // The row the walk shows next, found a word of the bitmap at a time.
  Int64 shown = from;
  const bool found =
      forward ? levels.Bitmap().FindNext(shown) : levels.Bitmap().FindPrior(shown);
  if (found) {
    // The step lands on that row's key where the keys follow the rows: it
    // is known shown, and settling takes it without a look-up of its own.
    NoteShown(shown);
  } else {
    shown = forward ? std::numeric_limits<Int64>::max() : 0;
  }
  // Keys whose rows follow the current one without a gap and come before
  // that row are hidden: the walk passes them without a step or a test
  // each, and steps as usual from the last of them.
  const Int64 step = forward ? 1 : -1;
  for (Int64 expected = from + step; expected != shown; expected += step) {
    if (!(forward ? key.Next() : key.Prior())) {
      // At the end of the tree the step finds no key, ends the walk and
      // keeps the key it stands on: it must take one more step, whose
      // settling leads back to the last shown row.
      const Int32 link = forward ? CurrentLeaf().NextBlock() : CurrentLeaf().PriorPage();
      if (link == 0 && expected != from + step) forward ? key.Prior() : key.Next();
      return;
    }
    if (key.GetPointer() != expected) {
      forward ? key.Prior() : key.Next();
      return;
    }
  }
}

void TQLXCursorIndexNavigator::NoteShown(Int64 row) {
  const TQLXFilterLevels& levels = cursor_.FilterLevels();
  const UInt64 builds = levels.Builds();
  if (builds == 0 || levels.Building()) return;
  if (shown_.builds == builds) {
    if (row >= shown_.first && row <= shown_.last) return;
    if (row == shown_.last + 1) {
      shown_.last = row;
      return;
    }
    if (row == shown_.first - 1) {
      shown_.first = row;
      return;
    }
  }
  shown_ = {.builds = builds, .first = row, .last = row};
}

bool TQLXCursorIndexNavigator::IsRowAcceptable(Int32 row, Int32 direction, bool& stop) {
  ++keysTested_;
  if (!TQLXIndexNavigator::IsRowAcceptable(row, direction, stop)) return false;
  // Settling passes the current row: its pointer is not decoded again.
  return !cursor_.FilterLevels().IsFiltered() || Shown(row);
}

bool TQLXCursorIndexNavigator::StepTaken(Int32 from) {
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  const Int32 current = GetCurrentRow();
  if (current == 0 || current != from || levels.Building() || levels.ChangeChecksSuppressed())
    return false;
  Int32 point = 0;
  return !levels.UnwrittenPoint(point);
}

void TQLXCursorIndexNavigator::ScopeOfStep(TStepScope& scope) {
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  scope.filtered = levels.IsFiltered();
  scope.builds = levels.Builds();
  scope.known = scope.builds != 0 && shown_.builds == scope.builds;
  // The combined range's own flag first: a walk without one (most walks
  // of a filter's bitmap) is told without the cursor's virtual calls. With
  // it, HasRange is this navigator being the cursor's active one: a local
  // cursor's range is its combined range while it has an active index.
  scope.ranged = scope.filtered && levels.CombinedRange().Active() &&
                 cursor_.GetActiveIndex() == IndexNumber();
}

bool TQLXCursorIndexNavigator::StepScope(Int32 from, TStepScope& scope) {
  if (!StepTaken(from)) return false;
  ScopeOfStep(scope);
  return true;
}

Int32 TQLXCursorIndexNavigator::PeekVisibleStep(Int32 direction, Int32 from) {
  TStepScope scope;
  if (!StepScope(from, scope)) return 0;
  // Whether the run known shown goes on past the current row in the walk's
  // direction.
  const bool runAhead =
      scope.known && (direction == NAVIGATE_BACKWARD ? from > shown_.first : from < shown_.last);
  // Without a range the full step passes hidden keys a word of the bitmap
  // at a time (PassHiddenKeys): a look-up per key here would cost more than
  // it saves where keys are hidden, so only a row the run known shown
  // covers is taken. A run that ends at the current row (the pass notes
  // the one row it lands on) declines before the peek.
  if (scope.filtered && !scope.ranged && !runAhead) return 0;
  if (scope.ranged) {
    const Int32 row = PeekStepInLeaf(direction, RangeOfStep(scope));
    if (row == 0) return 0;
    if (scope.known && row >= shown_.first && row <= shown_.last) return row;
    return Shown(row) ? row : 0;
  }
  const Int32 row = PeekStepInLeaf(direction);
  if (row == 0 || !scope.filtered) return row;
  return row >= shown_.first && row <= shown_.last ? row : 0;
}

TQLXIndexNavigator::StepRange TQLXCursorIndexNavigator::RangeOfStep(const TStepScope& scope) {
  if (scope.ranged) return {true, cursor_.FilterLevels().LevelCount() == 1 ? scope.builds : 0};
  const bool ranged = HasRange();
  return {ranged, ranged ? RangeGeneration() : 0};
}

bool TQLXCursorIndexNavigator::OpenLane(Int32 from, TLane& lane) {
  // Unranged and filtered, only rows of the run known shown are taken, as
  // PeekVisibleStep takes them. Asked before the key is: a walk of a bitmap
  // whose run known shown ends here (a sparse bitmap's, at nearly every
  // row) declines at once, and the walk tries a lane after each step.
  TStepScope scope;
  ScopeOfStep(scope);
  if (scope.filtered && !scope.ranged && !(scope.known && from < shown_.last)) return false;
  if (!StepTaken(from)) return false;
  lane.leaf = OpenLeafLane(RangeOfStep(scope));
  lane.place = PlaceOfKey();
  lane.builds = scope.builds;
  lane.filtered = scope.filtered;
  lane.ranged = scope.ranged;
  return lane.leaf.last >= lane.leaf.first;
}

bool TQLXCursorIndexNavigator::OpenRunLane(Int32 from, TLane& lane) {
  if (from == 0 || !BitmapAloneDecides()) return false;
  const Int64 end = RowRunEnd(NAVIGATE_FORWARD);
  if (end <= from || GetCurrentRow() != from) return false;
  lane = {.leaf = {},
          .place = PlaceOfKey(),
          .builds = cursor_.FilterLevels().Builds(),
          .filtered = true,
          .ranged = false,
          .runEnd = end,
          .row = from};
  return true;
}

Int32 TQLXCursorIndexNavigator::PeekLaneStep(const TLane& lane) {
  if (lane.runEnd != 0) {
    // StepInRowRun's step: the run and the bitmap's sole say were asked
    // when the lane opened, and LaneHolds keeps them.
    Int64 row = lane.row;
    if (!cursor_.FilterLevels().Bitmap().FindNext(row) || row > lane.runEnd ||
        !PeekRowInRun(row))
      return 0;
    return static_cast<Int32>(row);
  }
  const Int32 row = PeekStepInLane(lane.leaf);
  if (row == 0 || !lane.filtered) return row;
  if (shown_.builds == lane.builds && row >= shown_.first && row <= shown_.last) return row;
  return lane.ranged && Shown(row) ? row : 0;
}

bool TQLXCursorIndexNavigator::LaneHolds(const TLane& lane) const {
  const TQLXFilterLevels& levels = cursor_.FilterLevels();
  return PlaceOfKey() == lane.place && levels.Builds() == lane.builds && !levels.Building() &&
         !levels.ChangeChecksSuppressed();
}

bool TQLXCursorIndexNavigator::BitmapAloneDecides() {
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  if (!levels.IsFiltered() || levels.Building() || levels.ChangeChecksSuppressed() ||
      levels.CombinedRange().Active() || cursor_.LocateRangeActive(IndexNumber()))
    return false;
  Int32 point = 0;
  return !levels.UnwrittenPoint(point);
}

Int32 TQLXCursorIndexNavigator::StepInRowRun(Int32 direction, Int32 from) {
  if (from == 0 || !BitmapAloneDecides()) return 0;
  const Int64 end = RowRunEnd(direction);
  if (end == 0 || end == from || GetCurrentRow() != from) return 0;
  Int64 row = from;
  const TQLXSparseBitmap& bitmap = cursor_.FilterLevels().Bitmap();
  const bool forward = direction != NAVIGATE_BACKWARD;
  if (!(forward ? bitmap.FindNext(row) : bitmap.FindPrior(row)) ||
      (forward ? row > end : row < end) || !TakeRowInRun(row))
    return 0;
  // The key landed on counts as tested, as the full step's settling
  // counts it.
  ++keysTested_;
  ++runSteps_;
  return static_cast<Int32>(row);
}

TQLXWalkRun TQLXCursorIndexNavigator::ShownRowRun(Int32 direction) {
  if (!BitmapAloneDecides()) return {};
  return KeyRowRun(direction);
}

TQLXWalkRun TQLXCursorIndexNavigator::KeyRowRun(Int32 direction) {
  const Int64 end = RowRunEnd(direction);
  return {.end = static_cast<Int32>(end), .toLeafEnd = end != 0 && RowRunReachesLeafEnd(direction)};
}

bool TQLXCursorIndexNavigator::Shown(Int32 row) {
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  // A point lookup's one row (or none) is answered without writing it
  // into the bitmap first.
  if (Int32 point = 0; levels.UnwrittenPoint(point)) return row > 0 && row == point;
  const UInt64 builds = levels.Builds();
  const bool sameBuild = builds != 0 && shown_.builds == builds && !levels.Building();
  if (sameBuild && row >= shown_.first && row <= shown_.last) return true;
  ++bitmapTests_;
  const TQLXSparseBitmap& bitmap = levels.Bitmap();
  if (!bitmap.GetBit(row)) return false;
  if (levels.Building()) return true;
  // A member right after (before) the run known: the walk follows the
  // rows' order here, so the run ahead is worth finding in one pass.
  // The longest run taken at once bounds the pass where the walk stops early.
  constexpr Int32 kLongestRun = 4096;
  if (sameBuild && row == shown_.last + 1) {
    shown_.first = row;
    shown_.last = Int64{row} + bitmap.CountRunForward(Int64{row} - 1, kLongestRun) - 1;
  } else if (sameBuild && row == shown_.first - 1) {
    shown_.last = row;
    shown_.first = Int64{row} - bitmap.CountRunBackward(Int64{row} + 1, kLongestRun) + 1;
  } else {
    shown_ = {.builds = builds, .first = row, .last = row};
  }
  return true;
}

void TQLXCursorIndexNavigator::GatherVisibleRows(Int32 direction, TQLXWalkGather most,
                                                 std::vector<Int32>& rows, bool& restart) {
  restart = false;
  TQLXFilterLevels& levels = cursor_.FilterLevels();
  const TQLXSparseBitmap* bitmap = levels.IsFiltered() ? &levels.Bitmap() : nullptr;
  if (bitmap != nullptr && !HasRange() && !HasKeyCondition()) {
    // Keys whose rows follow one another, as in a walk in the rows' own
    // order: the bitmap finds the visible ones among them a word at a time
    // rather than key by key. A run that ends with the current leaf goes on
    // into the leaves after it, up to twice the visible rows wanted (as
    // many as the read window shows).
    const Int32 first = GetCurrentRow();
    const Int32 maximum = std::max(most.runRows, most.rows);
    const Int32 run = CountRunAhead(direction, 2 * maximum, restart);
    if (restart) return;
    if (run > 1) {
      const bool forward = direction != NAVIGATE_BACKWARD;
      const Int64 end = forward ? Int64{first} + run : Int64{first} - run;
      Int64 n = forward ? Int64{first} - 1 : Int64{first} + 1;
      for (Int32 taken = 0; taken < maximum; ++taken) {
        if (!(forward ? bitmap->FindNext(n) : bitmap->FindPrior(n)) ||
            (forward ? n >= end : n <= end))
          break;
        rows.push_back(static_cast<Int32>(n));
      }
      return;
    }
  }
  // Where Shown would answer from the run of shown rows it knows, the
  // gather asks the run itself (it holds still over the gather, and Shown
  // only widens it).
  Int32 point = 0;
  const UInt64 builds = levels.Builds();
  const bool runKnown = bitmap != nullptr && !levels.UnwrittenPoint(point) && builds != 0 &&
                        !levels.Building() && shown_.builds == builds;
  GatherRows(
      direction, most.rows,
      [this, bitmap, runKnown](Int32 row) {
        return bitmap == nullptr || (runKnown && row >= shown_.first && row <= shown_.last) ||
               Shown(row);
      },
      rows);
}

bool TQLXCursorIndexNavigator::HasRange() {
  return cursor_.GetActiveIndex() == IndexNumber() && cursor_.IsRangeActive();
}

const TQLXKeyValues* TQLXCursorIndexNavigator::GetRangeStart() {
  return HasRange() ? cursor_.GetRangeStart() : nullptr;
}

const TQLXKeyValues* TQLXCursorIndexNavigator::GetRangeEnd() {
  return HasRange() ? cursor_.GetRangeEnd() : nullptr;
}

Int32 TQLXCursorIndexNavigator::CompareWithRange(const TQLXKeyValues& key) {
  if (!HasRange()) return 0;
  ++rangeTests_;
  const TQLXKeyValues* start = cursor_.GetRangeStart();
  const TQLXKeyValues* end = cursor_.GetRangeEnd();
  if (start != nullptr && start->Compare(key) > 0) return -1;
  if (end != nullptr && end->Compare(key) < 0) return 1;
  return 0;
}

UInt64 TQLXCursorIndexNavigator::RangeGeneration() {
  // The combined range's keys are set by a build of the cursor bitmap only
  // (a new level starts without one); a build numbers itself from 1 and
  // holds its number only once it is done.
  const TQLXFilterLevels& levels = cursor_.FilterLevels();
  return levels.LevelCount() == 1 && !levels.Building() ? levels.Builds() : 0;
}

bool TQLXCursorIndexNavigator::HasKeyCondition() {
  return cursor_.LocateRangeActive(IndexNumber());
}

Int32 TQLXCursorIndexNavigator::CompareWithKeyCondition(const TQLXKeyValues& key) {
  if (!HasKeyCondition()) return 0;
  TQLXListCompareOptions options;
  options.PartialLength = cursor_.LocatePartialLength();
  options.IgnoreCase = cursor_.LocateIgnoreCase();
  return key.Compare(cursor_.LocateKey(), options);
}

}  // namespace qlx
