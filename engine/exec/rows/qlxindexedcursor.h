// The indexed local cursor: a local cursor that presents its rows in the
// order of an active index. Its steps go through the active index's navigator
// and then put the natural-order navigator on the row the key points to, so
// reading, locking and changing rows work as in the local cursor. It adds what
// needs an index: switching the active index, positioning on a bookmark, a key
// (exact or nearest), a sequence number, key ranges and sequence ranges.
//
// With no active index (-1, as created) it is the local cursor. The key range
// of the top filter level and the temporary locate range bound the active
// navigator's walk. Going to a row number (inherited) moves only the
// natural-order position; the index navigator keeps its place until the next
// re-synchronisation.
//
// Results: as the local cursor's, except that SetToRowBookmark and
// FindRowByKey answer whether the key was found.
//
// Not thread-safe: a cursor belongs to its session's thread.
#pragma once

#include <string>

#include "qlxlocalcursor.h"

namespace qlx {

class TQLXIndexedLocalCursor : public TQLXLocalCursor {
 public:
  TQLXIndexedLocalCursor(TQLXVirtualTableManager& manager, TQLXCursorAccess access,
                         const std::string& name);

  Int32 GetActiveIndex() const override { return activeIndex_; }
  // Switches the order; the key range of the top level goes.
  void SetActiveIndex(Int32 index) override;
  // The top level's combined range.
  bool IsRangeActive() override;
  const TQLXKeyValues* GetRangeStart() override;
  const TQLXKeyValues* GetRangeEnd() override;
  bool IsBOF() override;
  bool IsEOF() override;
  Int32 GetRowNumber() override;
  void NextRow() override;
  void PriorRow() override;
  bool FirstRow() override;
  bool LastRow() override;
  bool SetToRowBookmark(TQLXKeyValues& bookmark) override;
  bool SetToSequenceNumber(Int32 number) override;
  bool SetToRowValues(TQLXRowValues& values) override;
  // nearest: the first key not below keyValues, compared by the length of
  // the last value when its column is a string column.
  bool FindRowByKey(TQLXKeyValues& keyValues, bool nearest, bool ignoreCase) override;
  bool SetRange(TQLXKeyValues& startKey, TQLXKeyValues& endKey) override;
  bool CancelRange() override;
  bool SetSequenceRange(Int32 first, Int32 last) override;
  bool CancelSequenceRange() override;
  // Re-finds the current row's key on the active index.
  void ResyncPosition() override;
  bool ResyncsBeyondRow() const override { return HasActiveIndex(); }
  // The active navigator's run of consecutive rows in its current leaf.
  Int32 ReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount) override;
  // The active navigator's visible rows ahead, from its current leaf on.
  bool GatherWalkRows(Int32 row, Int32 direction, TQLXWalkGather most, std::vector<Int32>& rows,
                      bool& restart) override;
  // The active navigator's ShownRowRun while it stands on row.
  TQLXWalkRun WalkRun(Int32 row, Int32 direction) override;

 private:
  bool HasActiveIndex() const { return activeIndex_ >= 0; }
  TQLXCursorIndexNavigator& Active() const { return IndexNavigator(activeIndex_); }
  // The active navigator's First (forward) or Last, then the row it points
  // to; forward, nothing when the cursor still stands where its last move to
  // the first row left it (StandsOnFirstRow).
  void GoToEdge(bool forward);
  // Whether the first row is the one the last move to it reached and the
  // cursor stands there yet: the table, the cursor bitmap, the active index
  // and the navigator's place are as that move left them (a query's result
  // moves there, then its client does).
  bool StandsOnFirstRow();
  // When the cursor bitmap is a point lookup's result alone (see
  // TQLXFilterLevels::PointResult): the active navigator on its row's
  // entry, taken from the lookup's own walk, or on no row when it found
  // none; true. False (nothing done) otherwise, and First must descend.
  bool TakePointLookupEntry(bool& restart);
  // One index step, then the row; a restart after the step repeats only
  // the positioning. True where the step was one of the run or within-leaf
  // lane: it landed on a shown key whose row was at hand.
  bool StepKeys(bool forward);
  // Where a step of the run or within-leaf lane ended: on a shown key whose
  // row is at hand (shown), on a key whose row is yet to be positioned on,
  // or nowhere (nothing moved); or the walk's end, reached at once from a
  // point lookup's row (EndsAtPointRow).
  enum class TLaneStep { AtHand, KeyMoved, None, Ended };
  TLaneStep StepInLane(bool forward);
  // A step from a point lookup's one row, on a range that is its key alone,
  // ends the walk: the active navigator keeps the row's entry with the end
  // flag of the step's direction set, and the row stays shown, as the full
  // step leaves them after its look at the entry past the range. False,
  // nothing done, where the cursor does not stand on that row.
  bool EndsAtPointRow(bool forward);
  // The full step's rest: the index step unless stepped (the key moved
  // already), then the row; restarts as StepKeys repeats them.
  void FinishStep(bool forward, bool stepped);
  // A step of the lane stands on a row: no flag needs asking.
  bool NextOnRow() override;
  // The within-leaf lane's steps in a batch: the active navigator's lane
  // opened once, then entry after entry of its private leaf, each row shown
  // from what is at hand, read and visited. After a step of a run of rows,
  // the run's steps in a batch the same way.
  TLaneVisit VisitLane(TQLXCursorRow& row,
                       const std::function<bool(TQLXCursorRow&)>& visit) override;
  // The step within the active navigator's private leaf onto a shown key
  // whose row's block is at hand: key and row moved as the full step moves
  // them, with nothing read and nothing compared. False, nothing moved,
  // where the full step must decide.
  bool StepWithinLeaf(bool forward);
  // The active navigator's StepInRowRun, where the rowset stands on the
  // key's row and the cursor re-places at once (as StepWithinLeaf
  // requires): the row the key moved to (not yet shown), 0 where it did
  // not move.
  Int32 StepInRowRun(bool forward);
  // The exact search for key, then the row; whether it was found.
  bool FindExact(TQLXKeyValues& key);
  Int32 activeIndex_ = -1;
  // What the last move to the first row reached and depended on.
  struct TFirstRow {
    Int32 row = 0;
    Int32 index = -1;
    Int64 changeCount = 0;
    UInt64 builds = 0;
    bool bof = false;
    bool eof = false;
  };
  TFirstRow firstRow_;
  // A step within the leaf (StepWithinLeaf) or of a run of rows
  // (StepInRowRun) landed since VisitLane last looked: only then is a batch
  // of such steps worth opening. A walk whose steps go another way (a
  // sparse bitmap's through the full step) is not asked at each row what a
  // batch would need.
  bool leafStepped_ = false;
  bool runStepped_ = false;
};

}  // namespace qlx
