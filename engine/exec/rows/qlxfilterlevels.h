// The filter levels of a local cursor: the stack of levels, each with its
// query filters (made by the statement managers from WHERE and join
// conditions) and its client filters (made through the cursor interface from
// a filter text, the level's key-range filter among them), its combined key
// range, the expression range a very selective result turns into, and the
// sequence range; and the rule that combines the active filters and ranges of
// every level into the cursor bitmap.
//
// The levels hold the cursor bitmap and the filtered flag and count; the
// cursor owns one TQLXFilterLevels and reaches its filters only through it.
// What a filter needs of the cursor it belongs to (the table manager, the
// columns and indexes it binds and chooses, the session's evaluator, the
// key buffers and the cursor's own index navigators, the change check after a
// restart) goes through TQLXFilterOwner, which the cursor implements; tests
// use a small owner over a real table.
//
// The cursor brackets every operation on handles: CheckForChanges(false)
// before, ResyncPosition after, the read lock released at the end, the client
// row filter last; the failure logged with the operation's request code and
// raised as 1001. The operations here raise what fails unchanged, except
// that an unknown handle raises 1001 "Filter not found".
//
// Thread safety: none; one cursor, one session's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxbitmap.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXColumns;
class TQLXCursorIndexes;
class TQLXExprToken;
class TQLXIndexKeyValues;
class TQLXIndexNavigator;
class TQLXLocalExprEvaluator;
class TQLXQueryFilter;
class TQLXRangeFilter;
class TQLXRowValues;
class TQLXVirtualTableManager;
struct TQLXLocalEvaluatorContext;

// What a filter and the levels need of the cursor that owns them.
// How a query filter is made over a condition of the query's tree.
struct TQLXQueryFilterOptions {
  // Placed among the filters of its kind in the order of their levels
  // (lowest first); else after them.
  bool Sorted = false;
  // The optimiser estimates costs and row counts.
  bool Estimate = false;
  // A Char constant ending in '*' is compared whole, not as a match of the
  // characters before it.
  bool NoPartialCompare = false;
  // Equalities and inequalities with a Char constant ignore letter case.
  bool CaseInsensitive = false;
};

class TQLXFilterOwner {
 public:
  virtual ~TQLXFilterOwner() = default;

  // The table, view or result table the rows come from: rows file, index
  // file, row-slot count, live row count, change count.
  virtual TQLXVirtualTableManager& FilterManager() = 0;
  // The cursor's columns (the hidden row-id column first) and indexes, as
  // filter texts bind and the optimiser chooses them.
  virtual TQLXColumns& FilterColumns() = 0;
  virtual TQLXCursorIndexes& FilterIndexes() = 0;
  // The catalog the filter expression compiles in (the cursor's database's)
  // and the session configuration; as TQLXCatalogExpr takes them.
  virtual class TQLXConfigObject* FilterCatalog() = 0;
  virtual class TQLXConfigObject* FilterConfiguration() = 0;
  // The session's evaluator and the context the cursor's manager evaluates
  // in (a client filter copies it).
  virtual TQLXLocalExprEvaluator& FilterEvaluator() = 0;
  virtual const TQLXLocalEvaluatorContext& FilterContext() = 0;
  // The session engine settings' StandardNullBehavior.
  virtual bool FilterStandardNulls() = 0;
  // The cursor's active index (-1: natural order).
  virtual Int32 FilterActiveIndex() = 0;
  // After a block read asked for a restart: the cursor's CheckForChanges(false).
  virtual void FilterRestart() = 0;
  // key := the index's columns of values, with the row-id part of the cursor's
  // rule (the row id for plain, foreign-key and unique indexes, 0 for the
  // primary key and text indexes). index -1: the active index.
  virtual void FilterLoadIndexKey(TQLXRowValues& values, Int32 index, TQLXIndexKeyValues& key) = 0;
  // key := what FilterLoadIndexKey makes of a row whose row id is rowId,
  // where the index's key is the row-id column alone (an INTEGER); false,
  // key untouched, for any other index.
  virtual bool FilterRowIdKey(Int32 /*index*/, Int32 /*rowId*/, TQLXIndexKeyValues& /*key*/) {
    return false;
  }
  // The cursor's own navigator over index, which shows only the rows visible
  // through the cursor at the moment (the sequence range walks it); and the
  // cursor's SetToSequenceNumber walk on it, without positioning the cursor:
  // the navigator stands on the position-th visible key (restart reported).
  virtual TQLXIndexNavigator& FilterIndexNavigator(Int32 index) = 0;
  virtual void FilterGoToSequence(Int32 index, Int32 position, bool& restart) = 0;
  // The values a condition tests for a row's stored values: those values,
  // or, when the cursor computes columns of its own as rows are read (a
  // view's or derived table's expressions), a row that holds them too.
  virtual TQLXRowValues& FilterTestedValues(TQLXRowValues& values) { return values; }
};

class TQLXFilterLevels {
 public:
  // Pushes level 0 with level index = the owner's active index.
  explicit TQLXFilterLevels(TQLXFilterOwner& owner);
  ~TQLXFilterLevels();
  TQLXFilterLevels(const TQLXFilterLevels&) = delete;
  TQLXFilterLevels& operator=(const TQLXFilterLevels&) = delete;

  // ----- Levels ---------------------------------------------------------------

  // A new top level: empty lists, level index = the owner's active index, a
  // key-range filter (first handle of its client list), combined range,
  // expression range and sequence range.
  void PushFilterLevel();
  Int32 LevelCount() const;
  // The top level's index; the indexed cursor keeps it equal to its active
  // index (SetActiveIndex).
  Int32 TopLevelIndex() const;
  void SetTopLevelIndex(Int32 index);

  // ----- The cursor bitmap -------------------------------------------------------

  // Change checks suppressed, or some filter or range of some level active.
  bool IsFiltered() const;
  bool Filtered() const;
  bool ChangeChecksSuppressed() const;
  // Row numbers visible through a filtered cursor; its size is the rows
  // file's row-slot count at the last UpdateBitmapSize.
  TQLXSparseBitmap& Bitmap();
  // While the last build's one row (or none) is not written into the bitmap
  // yet (a point lookup's, or a sole filter's equality that found one row):
  // true, with row that row (0: none). The
  // walks that ask first spare the bitmap's clearing and setting once per
  // build (a join's inner side once per outer row); the others get the
  // bitmap written by Bitmap().
  bool UnwrittenPoint(Int32& row) const {
    row = unwrittenPoint_;
    return unwrittenPoint_ >= 0;
  }
  Int32 FilteredRowCount() const;
  // Seconds the last ActivateFilter took (also when it failed).
  double FilterTime() const;

  // ----- Client filters (top level, by handle) -------------------------------------

  // A new inactive expression filter over the owner's context; compile errors
  // (700) pass unchanged. Answers its handle.
  Int32 CreateFilter(const std::string& text, bool caseInsensitive, bool estimate,
                     bool noPartialCompare);
  // Each answers false only where the cursor answers the client row filter's
  // result; the bitmap is rebuilt, the cursor re-positions afterwards.
  void DropFilter(Int32 handle);
  void ActivateFilter(Int32 handle);
  void DeactivateFilter(Int32 handle);

  // ----- Query filters (top level) ----------------------------------------------------

  // Over context; the condition tree stays the caller's (the query's).
  // Columns of other tables than tableToken are marked outer.
  TQLXQueryFilter* CreateQueryFilter(const TQLXLocalEvaluatorContext& context,
                                     TQLXExprToken& condition, const TQLXExprToken* tableToken,
                                     TQLXQueryFilterOptions options);
  void DropQueryFilter(Int32 handle);
  void ActivateQueryFilter(Int32 handle);
  // Whether ActivateQueryFilter(handle) may be RepeatPointLookup: the last
  // build was that query filter's point lookup, as the sole filter of the
  // one level of a cursor in row order, and nothing was built since.
  bool PointLookupRepeats(Int32 handle);
  // Its first test, inline for a caller that asks before every activation:
  // the last build was a point lookup and nothing was built since.
  bool PointBuildStands() const { return pointBuild_ != 0 && pointBuild_ == builds_; }
  // ActivateQueryFilter of the filter PointLookupRepeats named, by its point
  // lookup alone: the filter's build (TQLXExprFilter::RepeatPointLookup) and
  // the cursor bitmap the general build makes of it. The row found (0:
  // none); -1 where the filter's build would take another way or a read
  // asked for a restart (restart set; the owner's change check has not
  // run): the general activation must follow then, which the levels no
  // longer take for a point lookup's until it has built. A failure leaves
  // the filter inactive, as ActivateQueryFilter's does.
  // REQUIRES: PointLookupRepeats.
  Int32 RepeatPointLookup(bool& restart);
  // RepeatPointLookup's short way (TQLXExprFilter::RepeatIntegerLookup):
  // the row found, the levels as RepeatPointLookup leaves them; 0, nothing
  // changed, where that way does not apply (RepeatPointLookup may follow).
  // REQUIRES: PointLookupRepeats.
  Int32 RepeatIntegerLookup();
  // The row RepeatIntegerLookup would find, looked up without a build: the
  // levels and the filter still show the last build's row (see
  // TQLXExprFilter::PeekIntegerLookup). 0 where that way does not apply.
  // REQUIRES: PointLookupRepeats.
  Int32 PeekIntegerLookup();

  // ----- Ranges of the top level (the indexed cursor's) -------------------------------

  // The top level's key-range filter: keys copied in (row-id part 0) for the
  // top level's index, then activated by its handle.
  void SetRange(const class TQLXKeyValues& start, const class TQLXKeyValues& end);
  void CancelRange();
  // Rows at index positions first..last of the top level's index.
  void SetSequenceRange(Int32 first, Int32 last);
  // False when no sequence range was set (nothing changed).
  bool CancelSequenceRange();
  // The top level's combined range: what bounds the active index navigator's
  // walk. Active only while some range of the top level is in force.
  TQLXRangeFilter& CombinedRange();
  // On an active-index switch: the top level's index becomes index, the key
  // buffers of its key-range, expression-range and combined range filters
  // are released and the key range is deactivated (bitmap rebuilt).
  void ChangeIndex(Int32 index);
  // Whether the row's key for index lies in range (true when range is not active).
  bool RowInRange(TQLXRangeFilter& range, TQLXRowValues& values, Int32 index);

  // ----- Combination and maintenance ----------------------------------------------

  Int32 BuildFilterBitmap();
  // Counts the cursor bitmap's rebuilds (and bulk mode's switches): a
  // position found under one count may not stand under the next.
  UInt64 Builds() const { return builds_; }
  // A build is under way: the bitmap and the ranges are not yet those of
  // the build count (a sequence range walks the cursor's own navigator).
  bool Building() const { return building_; }
  // Whether the last build's cursor bitmap is a point lookup's result alone
  // (the one active filter of the one level, no sequence range; see
  // TQLXLocalFilter::PointLookup) and nothing was built since: row is its
  // row (0: none, the bitmap is empty) and entry, when row is not 0, the
  // filter's navigator on index standing on the row's entry (nullptr when
  // the walk was on another index or its navigator moved since).
  bool PointResult(Int32 index, Int32& row, TQLXIndexNavigator*& entry) const;
  // Whether the last build was a point lookup's (as PointResult) on an
  // indexed cursor whose combined range it made its found key alone: the
  // entry the lookup's walk stands on lies within that range.
  bool PointKeyIsRange() const { return pointKeyIsRange_ && pointBuild_ == builds_; }
  // Whether filter is the one filter active, on the one level, without a
  // range or sequence range: the cursor's rows are its rows.
  bool ShowsOnly(const class TQLXLocalFilter& filter) { return SoleFilter() == &filter; }
  // Whether the last build's cursor bitmap is a point lookup's result (as
  // PointResult) and nothing was built since: the cursor shows one row at
  // most, whatever it stands on.
  bool ShowsPointLookup() const {
    return pointBuild_ != 0 && pointBuild_ == builds_ && !changeChecksSuppressed_ &&
           filteredRowCount_ <= 1;
  }

  // Re-evaluates every level's filters and rebuilds; false when not filtered.
  bool ApplyFilters();
  void ReevaluateFilters();
  void ResetRangeFilters();
  void UpdateFilteredFlag();
  void UpdateBitmapSize();
  // After the cursor's own insert (status 0), update or delete (status 1).
  void UpdateFiltersForRow(Int32 rowNumber, Int32 status, TQLXRowValues& values);
  void SetBulkMode(bool flag);
  bool RowPassesFilters(TQLXRowValues& values);
  bool RowInCursorBitmap(Int32 rowNumber);

 private:
  struct Level;
  // Activates filter of list and evaluates it (and its dependents); a
  // failure leaves it inactive and the list evaluated without it.
  void EvaluateActivated(class TQLXLocalFilters& list, class TQLXLocalFilter& filter,
                         Int32 levelIndex);
  // EvaluateActivated's undo of a failed evaluation: filter inactive, the
  // filters after it evaluated without it, the bitmap built.
  void UndoActivation(class TQLXLocalFilters& list, class TQLXLocalFilter& filter,
                      Int32 levelIndex);
  // The level's expression range keys := the run of the level's index keys
  // the rows of every active filter that knows its span lie in
  // (TQLXLocalFilter::KeySpan); false (nothing set) when none knows one.
  bool LevelKeySpan(Level& level);
  // sole (SoleFilter's answer) when its last build was a point lookup; its
  // row and navigator. nullptr otherwise.
  class TQLXLocalFilter* SolePointLookup(class TQLXLocalFilter* sole, Int32& row,
                                         class TQLXFilterIndexNavigator*& walk);
  // The one active filter (not a key range) when the level stack is one
  // level without a sequence range; nullptr otherwise.
  class TQLXLocalFilter* SoleFilter();
  // The cursor bitmap (and on an indexed cursor the combined range's keys)
  // from the sole filter's rows and, on an indexed cursor, the run of the
  // level index's keys they lie in: what the general combination makes of
  // them, without the ranges' copies of the rows. False (nothing done) when
  // there is no sole filter or it knows no such run.
  bool BuildFromSoleSpan(class TQLXLocalFilter* sole);
  // The same for a sole filter that left its few rows unwritten and knows
  // no run of the level index's keys they lie in (an equality on a key that
  // is not unique, found through another index than the cursor's): the
  // keys are read from the rows (or told by their index entries' row ids),
  // without the general combination's copies and counts of its bitmaps; one
  // row is left unwritten (UnwrittenPoint). False (nothing done) otherwise.
  bool BuildFromFewRows(class TQLXLocalFilter* sole);
  // The cursor bitmap (and on an indexed cursor the level's ranges) from a
  // point lookup's row: what the general combination makes of it, without
  // combining bitmaps. False (nothing done) where it cannot tell.
  bool BuildFromPointLookup(TQLXLocalFilter& filter, Int32 row);
  TQLXFilterOwner& owner_;
  std::vector<std::unique_ptr<Level>> levels_;
  // The point lookup the build numbered pointBuild_ found (0: none known),
  // and the sole filter it was the build of.
  UInt64 pointBuild_ = 0;
  class TQLXLocalFilter* pointFilter_ = nullptr;
  // Whether RepeatPointLookup may make that filter's build (its class, its
  // cursor's order): PointLookupMayRepeat's answer, once judged for the
  // filter's point lookups since the general build.
  bool pointJudged_ = false;
  bool pointRepeats_ = false;
  bool PointLookupMayRepeat(const class TQLXLocalFilter& filter) const;
  // The levels' part of a repeated point lookup's build that found row.
  void NotePointBuild(class TQLXLocalFilter& filter, Int32 row);
  // The point lookup's filter built again by build(filter, size) as
  // EvaluateActivated builds it (its row, noted when not negative), the
  // activation undone on a failure.
  template <typename Build>
  Int32 BuildPointAgain(Build build);
  Int32 pointRow_ = 0;
  bool pointKeyIsRange_ = false;
  class TQLXFilterIndexNavigator* pointWalk_ = nullptr;
  // The one row (0: none) the bitmap holds once written; -1: it is written.
  Int32 unwrittenPoint_ = -1;
  // Writes the unwritten point row into the bitmap.
  void WritePoint();
  // The members from levels_ to here are those a join's repeated probe
  // reads or writes every time: together, a few cache lines.
  UInt64 builds_ = 0;
  bool building_ = false;
  bool filtered_ = false;
  bool changeChecksSuppressed_ = false;
  Int32 filteredRowCount_ = 0;
  TQLXSparseBitmap bitmap_;
  double filterTime_ = 0.0;
};

}  // namespace qlx
