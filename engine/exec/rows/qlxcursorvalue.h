// TQLXCursorValue: the value of a FROM table reference (node kind 51) while a
// query runs. Evaluating the node opens a cursor on the table or view the
// reference names (refreshing it on later evaluations) and moves it to its
// first row; the column references bound to the table reference read the
// cursor's current row.
//
// The nested-loop iteration over a query's join tree lives here: a FROM
// item's links (inner, left outer and comma joins) are walked depth first,
// each non-comma link's join filter re-activated once per outer row, and a
// LEFT link's unmatched outer row kept once with the inner side read as NULL.
// Every step passes over slots that are not live rows (the cursor's shared
// live-row routine), so a deleted row is never produced.
//
// Not thread-safe: a value belongs to its session's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "qlxcatalogread.h"
#include "qlxcontained.h"
#include "qlxcursorrow.h"
#include "qlxexpr.h"
#include "qlxlocalcursor.h"
#include "qlxlocalvalues.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXDatabaseManager;
class TQLXLocalExprEvaluator;
class TQLXQueryFilter;

// The state one walk over a join tree shares: the progress switch and the
// answer of the last progress call (false: the user asked to stop).
struct TQLXJoinRun {
  bool Progress = false;
  bool Continue = true;
  // Called on each step of the driver while Progress is on; answers
  // whether to go on.
  std::function<bool()> KeepAlive;
};

class TQLXCursorValue final : public TQLXReferenceValue, public TQLXFromItemValue {
 public:
  TQLXCursorValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& tableReference,
                  TQLXCharacterSet characterSet);
  // Frees the row and the cursor, closes the database it opened.
  ~TQLXCursorValue() override;

  // The first column of the current row; 1000 while no cursor is open.
  TQLXValue& GetTargetValue() const override;
  // The value of the current row's column number (0: the hidden row
  // identifier); 1000 while no cursor is open.
  TQLXValue& ColumnValue(Int32 column) const final;

  // Where Open leaves the cursor: on the first live row, read (what an
  // evaluation does), or on no row, every value NULL (for an opening ahead
  // of a run that positions the cursor itself).
  enum class TOpenStart { FirstRow, NoRow };
  // Opens the cursor on the first evaluation, refreshes it afterwards;
  // then as start says.
  void Open(TOpenStart start = TOpenStart::FirstRow);
  bool IsOpen() const final { return cursor_ != nullptr; }
  // A cached statement's value between runs: DetachTable lets go of the
  // table's open and the database's (the cursor kept, detached); false, with
  // nothing done, for a reference to another database or a cursor that
  // cannot detach. ReattachTable opens the table again as Open does and
  // gives the cursor back its open: false, with the table closed again and
  // the value still detached, when the table is not the one the cursor was
  // made on. checkedReadLock takes the read lock under which the reopen
  // read the table's state, if it still holds one; catalogRead as the open
  // takes it (see TQLXLocalDatabaseManager::OpenTableManager).
  bool DetachTable();
  bool ReattachTable(TQLXObjectLock& checkedReadLock,
                     TQLXCatalogRead catalogRead = TQLXCatalogRead::Locked);
  bool Detached() const { return detached_; }

  TQLXExprToken& TableReference() const { return node_; }
  // Registered with the database the value opened.
  TQLXLocalCursor* Cursor() const { return cursor_; }
  TQLXCursorRow* Row() const {
    SettleNullRow();
    return row_.get();
  }
  // Plan lines name a reference by its table name and, when it has one, its
  // correlation name in parentheses.
  std::string DisplayName() const;
  // The cursor stands past its last row (the row reads as all NULL).
  bool AtEnd() const { return atEnd_; }
  // The rows the join walks stood this reference on, since it was made: the
  // work a join does on this table.
  Int64 RowsVisited() const { return rowsVisited_; }
  // The NULL rows written into this reference's row (at its ends and below
  // unmatched outer rows).
  Int64 NullRowsWritten() const { return nullRowsWritten_; }

  // ----- Iteration over the join tree below this reference ---------------------
  // driver: this reference is FROM item 0.
  // Where the first step finds the cursor: to be moved to its first row, or
  // already on it (its join filter's activation moved it there), or on it
  // with the row read into this reference's row, live (the activation read
  // it too).
  enum class TFirstStep { Move, Standing, Read };
  bool CursorFirst(TFirstStep step = TFirstStep::Move);
  bool CursorNext();
  // broughtBy: the link that joins this reference, if any.
  bool JoinFirst(TQLXJoinRun& run, bool driver, TFirstStep step = TFirstStep::Move,
                 const TQLXExprToken* broughtBy = nullptr);
  bool JoinNext(TQLXJoinRun& run, bool driver);
  bool AllLinksFirst(TQLXJoinRun& run);
  bool JoinLinkFirst(TQLXExprToken& link, TQLXJoinRun& run);
  // Steps the links up to linkIndex as one odometer, the last fastest;
  // links written at or before after (a Position) stand as they are.
  bool JoinNextLink(Int32 linkIndex, TQLXJoinRun& run, Int32 after = -1);
  // Stood on the NULL row of an outer row this side did not match (joined
  // through link): the next rows of the LEFT joins below it, whose
  // conditions read this side as NULL (see unmatched_).
  bool JoinNextBelowNullRow(const TQLXExprToken& link, TQLXJoinRun& run);

  // The value a table reference node holds (nil before its first
  // evaluation). A join asks for each link's value once per outer row: the
  // class's own type answers in place, without the cast across its two
  // bases, which was a sizeable part of a probe.
  static TQLXCursorValue* Of(const TQLXExprToken& tableReference) {
    TQLXValue* value = tableReference.Value();
    if (value != nullptr && typeid(*value) == typeid(TQLXCursorValue))
      return static_cast<TQLXCursorValue*>(value);
    return OfOtherType(value);
  }

 private:
  static TQLXCursorValue* OfOtherType(TQLXValue* value);

  // Reads the current row (no lock) or, at the end, sets every value NULL.
  void ReadRow();
  // Every value NULL (the reference reads as NULL below an unmatched outer
  // row).
  void ReadNullRow() const;
  // The NULL row an inner side's end left to be written (see JoinNext),
  // written before anything reads the row.
  void SettleNullRow() const {
    if (nullPending_) ReadNullRow();
  }
  // Settles the NULL rows of every table joined below this one, as their
  // ends left them.
  void SettleLinkedNullRows() const;
  // Stands this reference, part of the inner side of an outer join written
  // at after (a Position), and the rest of that side below it on their NULL
  // rows; the LEFT joins written after that join take their first rows.
  void StandOnNullRows(Int32 after, TQLXJoinRun& run);
  TQLXExprToken* Links() const;
  // AllLinksFirst, or JoinLinkFirst of sole, this side's one link, if any.
  bool LinksFirst(TQLXExprToken* sole, TQLXJoinRun& run);
  // Stands on a point lookup's row (or a kept one), which has no row after
  // it for this outer row.
  bool OnLastRow() const;
  // Past such a row: at the end, its NULL row written when read.
  void EndOnLastRow();
  // This side standing on such a row: when the chain of tables joined
  // below it (one link to each, none at its end) stands on such rows too,
  // so that no step anywhere below finds a row, ends them all as their own
  // steps would. Otherwise false, nothing ended, and the sides below on the
  // way to the one that can step (or that branches) marked (stepsBelow_).
  bool EndChainBelowOnLastRows();
  // The side's count of links: noted, or read from the tree before the
  // note.
  Int32 LinkCountNow() const;
  // Whether the link at linkIndex reads the tables of an earlier link of
  // this side (see restartActivates_); false before the tree is noted.
  bool RestartActivates(Int32 linkIndex) const {
    return static_cast<std::size_t>(linkIndex) < restartActivates_.size() &&
           restartActivates_[static_cast<std::size_t>(linkIndex)];
  }
  // Moved the cursor: notes whether its levels now show a point lookup's
  // result.
  void NotePointRow();

  // ----- Kept rows of an inner side's point lookups --------------------------------
  // A join's inner side that a point lookup answers (the link's whole
  // condition an equality of a unique key with an outer integer value) is
  // probed with the same few keys over and over: a small table's rows
  // standing for the outer side's codes. The row each key found is kept,
  // with the change count of the table it was read at, and a probe for a
  // key kept stands the reference on the kept copy instead of activating
  // the filter and walking the index. Kept rows go as soon as the table's
  // change count moves (this process's writes move it, and each run's
  // header check moves it for another process's), and none is kept or
  // used while the database is in a transaction, whose rollback may put
  // an earlier count back. Only base tables without BLOB or computed
  // columns keep rows: a copy of their row image is the row.
  // True when the probe for the link's outer value found a kept row, which
  // now stands in row_; otherwise the key to keep the probe's row under,
  // if any, is left in keptKey_.
  bool TakeKeptRow(TQLXQueryFilter& filter);
  // After a probe TakeKeptRow did not answer: keeps the row it found.
  void KeepProbedRow(TQLXQueryFilter& filter, bool found);
  // The kept rows still stand for the table as it is (dropped otherwise);
  // false when this reference keeps none.
  bool KeptRowsUsable(TQLXQueryFilter& filter);
  // Whether this reference's table can keep rows at all (asked once per
  // cursor).
  bool TableKeepsRows();

  // Notes, on this side and every side joined below it, what a run's
  // steps ask of the join tree's shape (see chainBelow_); a driver's first
  // step makes the note, so that a run never reads a side noted in another.
  void NoteJoinTree();

  TQLXLocalExprEvaluator& evaluator_;
  TQLXExprToken& node_;
  // The facts a step asks of each side it passes kept together here, in
  // the object the step holds, not read through the join tree's tokens or
  // the cursor's filter levels.
  TQLXLocalCursor* cursor_ = nullptr;
  std::unique_ptr<TQLXCursorRow> row_;
  // The side this one's one link joins below it, when it has one link and
  // that link is no part of a turned-round join (nil otherwise, and before
  // the run's note); a chain's look walks these. Noted at each run's start.
  TQLXCursorValue* chainBelow_ = nullptr;
  // How many links this side has (-1: not noted yet): the shape of the
  // tree, the same for every run.
  Int32 linkCount_ = -1;
  // Per link, whether its condition, or one of a link below it, reads a
  // table joined below an earlier link of this side: when that link steps,
  // this one starts again on a filter activated anew, not on the one the
  // earlier row set up. Noted with the tree.
  std::vector<bool> restartActivates_;
  bool atEnd_ = true;
  // The cursor's filter levels show a point lookup's result, as they did
  // when this value last moved the cursor (see OnLastRow); nothing moves it
  // between a side's move and its next step but the value itself.
  bool pointRow_ = false;
  // At its end the row reads as NULL but is not written yet: an inner side
  // past its point lookup's row is, once per outer row, stood on the next
  // outer row's match before anything reads it.
  mutable bool nullPending_ = false;
  // This side found no row for its outer row and stands on its NULL row,
  // the tables joined below it placed on their first rows for it. A LEFT
  // join hangs below this side when its condition names it, but joins the
  // whole result so far: a condition that holds with this side NULL
  // (IS NULL, an OR) keeps every row it matches, not the first alone.
  bool unmatched_ = false;
  // A look from a side above found a table below this one that can step:
  // the next step here goes down without looking again (a chain's looks
  // stay one per step, not one per level).
  bool stepsBelow_ = false;
  // See TakeKeptRow. Stood on a kept row: the next step ends this side, as
  // after a point lookup's row.
  bool onKeptRow_ = false;
  // Until a key comes again a probe consults no kept row (in a chain of
  // unique keys none ever comes again): the row the probe finds tells its
  // key, noted among the keys seen. A key seen again (or a key column
  // whose values are no integers) turns the kept rows on for good.
  bool keysRepeat_ = false;
  // TakeKeptRow left the probe's key to be noted from its row.
  bool noteFoundKey_ = false;
  // The filter whose condition was last judged, and the judgement (false
  // too once a probe found its row otherwise than by a point lookup).
  bool conditionKeeps_ = false;
  Int32 judgedFilter_ = 0;
  Int64 rowsVisited_ = 0;
  TQLXDatabaseManager* database_ = nullptr;
  mutable Int64 nullRowsWritten_ = 0;
  // Detached: the cursor holds no open, nor the value one of database_;
  // the cursor is out of the database's list, owned here.
  bool detached_ = false;
  std::unique_ptr<TQLXHandleObject> detachedCursor_;

  // By the outer value, an integer.
  std::unordered_map<Int64, std::unique_ptr<TQLXCursorRow>> keptRows_;
  // Open addressing in a table of a power of two slots, grown at half
  // full: a key noted without an allocation of its own, one per probe of a
  // chain whose keys never repeat.
  class TSeenKeys {
   public:
    std::size_t Size() const { return size_; }
    bool Contains(Int64 key) const {
      if (key == kEmpty) return seenEmpty_;
      if (slots_.empty()) return false;
      for (std::size_t at = Slot(key);; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at] == key) return true;
        if (slots_[at] == kEmpty) return false;
      }
    }
    void Insert(Int64 key) {
      if (key == kEmpty) {
        size_ += seenEmpty_ ? 0 : 1;
        seenEmpty_ = true;
        return;
      }
      if (2 * (size_ + 1) > slots_.size()) Grow();
      std::size_t at = Slot(key);
      while (slots_[at] != kEmpty && slots_[at] != key) at = (at + 1) & (slots_.size() - 1);
      if (slots_[at] == key) return;
      slots_[at] = key;
      ++size_;
    }
    void Clear() {
      slots_ = {};
      size_ = 0;
      seenEmpty_ = false;
    }

   private:
    static constexpr Int64 kEmpty = std::numeric_limits<Int64>::min();
    std::size_t Slot(Int64 key) const {
      // Fibonacci hashing: consecutive keys spread over the table.
      return static_cast<std::size_t>((static_cast<UInt64>(key) * 0x9E3779B97F4A7C15ULL) >> 32) &
             (slots_.size() - 1);
    }
    void Grow() {
      std::vector<Int64> old = std::move(slots_);
      slots_.assign(std::max<std::size_t>(64, old.size() * 2), kEmpty);
      size_ = seenEmpty_ ? 1 : 0;
      for (const Int64 key : old)
        if (key != kEmpty) Insert(key);
    }
    std::vector<Int64> slots_;
    std::size_t size_ = 0;
    bool seenEmpty_ = false;
  };
  // The outer values probed once so far, whose rows were not copied (past
  // the first few kept): a row is copied when its key comes again. Dropped
  // with the kept rows.
  TSeenKeys keptSeen_;
  // Drops the kept rows and the keys seen.
  void ForgetKeptRows() {
    keptRows_.clear();
    keptSeen_.Clear();
  }
  // What the kept rows were read under: the cursor, the link's condition
  // (a query's join filters are made anew each run, on the same tree) and
  // its key column, and the table's change count.
  const TQLXLocalCursor* keptCursor_ = nullptr;
  const TQLXExprToken* keptCondition_ = nullptr;
  Int32 keptColumn_ = -1;
  Int64 keptChangeCount_ = 0;
  // The judged filter's key column (its condition's left side).
  Int32 judgedColumn_ = -1;
  // Notes the key of the row the probe found (see keysRepeat_): true, with
  // the key, when its row is to be kept (one of the first few keys, or a
  // key come again).
  bool NoteFoundKey(bool found, Int64& key);
  // The table's answer for keptCursor_ (-1: not asked yet).
  Int32 tableKeepsRows_ = -1;
  Int64 keptKey_ = 0;
  bool keptKeyValid_ = false;
};

}  // namespace qlx
