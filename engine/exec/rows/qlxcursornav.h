// The navigators a local cursor moves with: the table-storage navigators with
// a link to their cursor, so that they count, accept and skip rows as the
// cursor sees them.
//
// While the cursor is filtered (some filter or range active, or a bulk
// statement running) only rows of the cursor bitmap are visible: the rowset
// navigator then steps from set bit to set bit; a read brings in the run of
// consecutive visible rows, and further the span an unfiltered read would
// bring, up to the last visible row within it (the rows between are read,
// never shown): a filter that keeps every few rows still reads many rows per
// file read. Unfiltered, it is the storage navigator, which stops on every
// row slot, deleted ones included.
//
// An index navigator also keeps to the key range of the cursor's top filter
// level (only on the cursor's active index) and to the cursor's temporary
// locate range: going forward a key before the range is passed over and a key
// after it stops the walk; going backward the other way round.
//
// Conventions of the base navigators hold: BOF is set on the first visible
// row after First or when a backward step found nothing, EOF on the last
// after Last or when a forward step found nothing, both when there is no row;
// a step that finds nothing keeps the current row; a step whose block read
// asked for a restart changed nothing.
//
// Not thread-safe: a navigator belongs to its cursor.
#pragma once

#include <vector>

#include "qlxindexnav.h"
#include "qlxrowsetnav.h"

namespace qlx {

class TQLXLocalCursor;
struct TQLXWalkGather;
struct TQLXWalkRun;
class TQLXSparseBitmap;

class TQLXCursorRowsetNavigator : public TQLXRowsetNavigator {
 public:
  // REQUIRES: cursor, rows and host outlive the navigator.
  TQLXCursorRowsetNavigator(TQLXLocalCursor& cursor, TQLXRowsetManager& rows,
                            TQLXRowsetHost& host);

  // The cursor's row count.
  Int32 GetRowCount() override;
  // Filtered: only rows of the cursor bitmap.
  bool IsRowAcceptable(Int32 row, Int32 direction, bool& stop) override;
  // Filtered: the run of consecutive visible rows from row in direction, or
  // more: the cursor's unfiltered answer cut at its last visible row (1
  // without a direction); unfiltered: the cursor's answer. Nothing to read
  // ahead for a row already cached.
  Int32 GetReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount) override;
  bool FindRow(const TQLXKeyValues& values, Int32 count, bool& aborted, bool partial) override;
  bool First(bool& aborted) override;
  // First's step onto a point lookup's row (UnwrittenPoint) where the cache
  // or the read window holds it: true, the row shown as First shows it. False,
  // nothing changed, where First must read.
  bool ShowPointRow(Int32 row);
  void Next(bool& aborted) override;
  void Prior(bool& aborted) override;
  bool Last(bool& aborted) override;

  // The first visible row, in row-number order, whose values equal search
  // (the first count of them; the last partially when asked) becomes
  // current with both flags clear: true. Filtered and without a match the
  // last row examined is current with EOF set (an empty bitmap: no current
  // row, both flags set).
  bool FindVisibleRow(const TQLXValues& search, Int32 count, bool& aborted, bool partial);

  TQLXLocalCursor& Cursor() const { return cursor_; }

 protected:
  // A read in key order that misses the cache brings in with its row the
  // visible rows the walk comes to next (in the index's current leaf), and
  // only those: where they lie all over the file, one change check and one
  // read of nearby blocks serve many rows rather than one.
  bool Visit(Int32 number, Int32 readAheadCount, TQLXReadDirection direction,
             bool& aborted) override;

 private:
  bool Filtered() const;
  TQLXSparseBitmap& Bitmap() const;
  // Whether row is a slot of the file (a bitmap may outlive a shrink).
  bool IsSlot(Int64 row) const;
  // GetReadAheadCount for a row not at hand.
  Int32 ReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount);
  // Reads row with read-ahead across the visible run in direction and makes
  // it current; false on a restart.
  bool ReadVisible(Int32 row, TQLXReadDirection direction, bool& aborted);
  // The visible rows of the count rows from row in direction (NAVIGATE_*),
  // ascending, into gathered_ when the span holds rows that are not visible;
  // false when it is one run of visible rows (read as a run).
  bool GatherVisible(Int32 row, Int32 direction, Int32 count);
  // The most rows one read on disk takes into the window's slab.
  Int32 LongestDiskRun() const;
  void ClearAll();

  TQLXLocalCursor& cursor_;
  // The rows a key-order or sparse filtered read gathers, kept for their
  // room.
  std::vector<Int32> gathered_;
  // The row GetReadAheadCount last found cached or in the read window (0:
  // none). A move asks it just before its Visit, which then need not look
  // for the block again; a stale answer only picks the plain read over the
  // gathering one.
  Int32 atHand_ = 0;
};

class TQLXCursorIndexNavigator : public TQLXIndexNavigator {
 public:
  // REQUIRES: cursor and host outlive the navigator.
  TQLXCursorIndexNavigator(TQLXLocalCursor& cursor, TQLXIndexTreeHost& host, Int32 index);

  // The cursor's row count.
  Int32 GetRowCount() override;
  // Without a current key there is no visible row to step from: both flags
  // set, nothing moves.
  void Next(bool& restart) override;
  void Prior(bool& restart) override;
  // The range tests, and the row in the cursor bitmap while filtered.
  bool IsRowAcceptable(Int32 row, Int32 direction, bool& stop) override;
  // The row of the next (prior) entry when a step to it stays within the
  // private leaf and settles there at once: PeekStepInLeaf's entry, shown
  // by the cursor (unfiltered, or in its bitmap). 0 otherwise, and while
  // the bitmap is being built, is a point lookup's unwritten one, or its
  // change checks are suppressed, and where the current key's row is not
  // from (the row the cursor shows). Nothing moves.
  Int32 PeekVisibleStep(Int32 direction, Int32 from);
  // A run of forward steps within the private leaf, taken one after
  // another by the cursor's batched walk (VisitLane): what PeekVisibleStep
  // asks at every step, asked once for the run. It stays valid while
  // LaneHolds answers true.
  // A lane of StepInRowRun's steps (runEnd not 0) takes them the same way:
  // what StepInRowRun asks at every step (the bitmap alone decides, the
  // run's last row) is asked once, and each step finds the bitmap's next
  // member after row, the row last taken, up to runEnd.
  struct TLane {
    LeafLane leaf;
    KeyPlace place;
    UInt64 builds = 0;
    bool filtered = false;
    bool ranged = false;
    Int64 runEnd = 0;
    Int64 row = 0;
  };
  // The lane from the current key, whose row must be from (the row the
  // cursor shows): false where PeekVisibleStep would decline every step
  // forward.
  bool OpenLane(Int32 from, TLane& lane);
  // The lane of StepInRowRun's forward steps from the current key, whose
  // row must be from: false where StepInRowRun would decline at once.
  bool OpenRunLane(Int32 from, TLane& lane);
  // PeekVisibleStep forward, within lane: the row of the next entry when
  // the lane reaches it and the cursor shows it, else 0 (a run lane: the
  // row StepInRowRun would step to). Nothing moves.
  Int32 PeekLaneStep(const TLane& lane);
  // TakeVisibleStep of the entry PeekLaneStep answered for (a run lane:
  // the step StepInRowRun takes to row); the lane notes where the key now
  // stands.
  void TakeLaneStep(TLane& lane, Int32 row) {
    if (lane.runEnd != 0) {
      TakeStepInLeaf(NAVIGATE_FORWARD);
      ++keysTested_;
      ++runSteps_;
      lane.row = row;
    } else {
      TakeVisibleStep(NAVIGATE_FORWARD);
    }
    lane.place = PlaceOfKey();
  }
  // Whether nothing moved the key since the lane's last step and the
  // bitmap is still the one it was opened on (same build, none under way,
  // change checks not suppressed).
  bool LaneHolds(const TLane& lane) const;
  // The step PeekVisibleStep answered for; its entry counts as a key
  // tested, as the full step's settling counts it.
  void TakeVisibleStep(Int32 direction) {
    TakeStepInLeaf(direction);
    ++keysTested_;
    ++leafSteps_;
  }
  // Steps TakeVisibleStep made (tests count the work).
  UInt64 LeafSteps() const { return leafSteps_; }
  // Filtered by the bitmap alone (no range, locate bound or point lookup;
  // not while it is built, nor with change checks suppressed), the step to
  // the next (prior) shown key where it lies in the run of consecutive
  // rows from the current entry on (RowRunEnd): the bitmap's next member
  // is that key's row, and its entry is taken by the row's offset, with no
  // test of the hidden keys between. The key lands where the full step
  // (PassHiddenKeys, the step, the settling) lands; the row is the
  // caller's to show: its row, 0 (nothing moved) where the full step
  // decides, and where the current key's row is not from (the row the
  // cursor shows).
  Int32 StepInRowRun(Int32 direction, Int32 from);
  // The last row (backward: the first) of the run of consecutive rows the
  // walk comes to from the current key in direction where the bitmap alone
  // decides what it shows, as StepInRowRun steps through it (end 0
  // otherwise), and whether the run reaches the leaf's end.
  TQLXWalkRun ShownRowRun(Int32 direction);
  // The run of consecutive rows the keys from the current one on point to
  // (RowRunEnd), shown or not, and whether it reaches the leaf's end.
  TQLXWalkRun KeyRowRun(Int32 direction);
  // Steps StepInRowRun made (tests count the work).
  UInt64 RunSteps() const { return runSteps_; }
  // GatherRows of the rows the cursor shows (in its bitmap while filtered),
  // as many as most allows.
  void GatherVisibleRows(Int32 direction, TQLXWalkGather most, std::vector<Int32>& rows,
                         bool& restart);
  // Keys the walks stood on and tested, and range tests made, since creation
  // (tests count the work).
  UInt64 KeysTested() const { return keysTested_; }
  UInt64 RangeTests() const { return rangeTests_; }
  // Look-ups in the cursor bitmap the walk made (a run counted once).
  UInt64 BitmapTests() const { return bitmapTests_; }
  // The cursor's range, on the cursor's active index only.
  bool HasRange() override;
  const TQLXKeyValues* GetRangeStart() override;
  const TQLXKeyValues* GetRangeEnd() override;
  // -1 when the range starts after key, 1 when it ends before it, else 0.
  Int32 CompareWithRange(const TQLXKeyValues& key) override;
  // The filter levels' build count: every change of the range rebuilds.
  UInt64 RangeGeneration() override;
  // The cursor's locate range on this index.
  bool HasKeyCondition() override;
  Int32 CompareWithKeyCondition(const TQLXKeyValues& key) override;

 private:
  // No current key: both flags set, true.
  bool StayWithoutRow(bool& restart);
  // Filtered, without a range or locate bound: moves the current key over
  // the keys of the current leaf that point to the rows right after (before)
  // the current row and are not in the cursor bitmap, so that the step that
  // follows lands on the next shown key or on a key it must test. Only rows
  // known hidden are passed: the next member of the bitmap ends the pass, as
  // does a key whose row breaks the run, and the leaf's end.
  void PassHiddenKeys(Int32 direction);
  // PassHiddenKeys, then the step; a restart puts the key back.
  void PassAndStep(Int32 direction, bool& restart);
  // The bitmap alone decides which keys are shown (the conditions of
  // PassHiddenKeys; a range on another index than this one declines too,
  // rare, and the full step serves it), outside a build and a bulk run.
  bool BitmapAloneDecides();
  // What a step within the private leaf from row from depends on, as
  // PeekVisibleStep and OpenLane ask it: false where no such step is
  // taken (StepTaken).
  struct TStepScope {
    bool filtered = false;
    bool ranged = false;
    // The run known shown is of the current build.
    bool known = false;
    UInt64 builds = 0;
  };
  bool StepScope(Int32 from, TStepScope& scope);
  // The scope as the filter levels stand, nothing asked of the key.
  void ScopeOfStep(TStepScope& scope);
  // False where no step within the private leaf from row from is taken: no
  // current key, or not from's; a bitmap being built, a point lookup's
  // unwritten one, change checks suppressed.
  bool StepTaken(Int32 from);
  // The range a step within the leaf meets in scope: the combined range's
  // generation as RangeGeneration() answers it outside a build, and
  // otherwise HasRange()'s (a locate range).
  StepRange RangeOfStep(const TStepScope& scope);
  // Whether row is in the cursor bitmap. Where the walk meets rows one
  // after another (keys in the rows' own order), the run of members from
  // row on in that direction is found a word at a time and answers for
  // the rows within it until the bitmap is built again.
  bool Shown(Int32 row);
  // Row, found a member of the bitmap of the current build, joins the run
  // Shown answers from.
  void NoteShown(Int64 row);

  TQLXLocalCursor& cursor_;
  UInt64 keysTested_ = 0;
  UInt64 rangeTests_ = 0;
  UInt64 bitmapTests_ = 0;
  UInt64 leafSteps_ = 0;
  UInt64 runSteps_ = 0;
  // Rows first..last are members of the bitmap of build number builds.
  struct ShownRun {
    UInt64 builds = 0;
    Int64 first = 1;
    Int64 last = 0;
  };
  ShownRun shown_;
};

}  // namespace qlx
