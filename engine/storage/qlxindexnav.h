// The index navigator: the ordered access path over one index's B+-tree. It
// finds keys and entries by descending from the root, walks the leaves in key
// order, estimates entry positions for the optimiser, and inserts and deletes
// entries, splitting overfull pages, merging and freeing underfull ones,
// growing the tree at the root and collapsing it.
//
// Tree shape: the root is a page of type 3 (the only leaf) or 0 (a root with
// children); below it internal pages (type 1) and leaves (type 2). Every
// inner entry points to a child and carries a copy of the child's first entry
// (its separator). Leaves are linked both ways in key order; internal pages
// are not linked, so only leaves merge and an internal page is freed once it
// is empty.
//
// Between calls the navigator holds no cache page: a read that reaches its
// leaf copies the leaf into a private page buffer and releases the path, and
// Next and Prior walk that copy, touching the cache only to cross into a
// neighbour leaf. The current key's values are views of the private copy.
//
// Restart: a read whose page fetch finds that another process changed the
// file (the cache was dropped) stops, releases what it holds and reports it
// through its restart argument; the caller brings the table up to date and
// repeats the read. Inserts and deletes run under the table's write lock and
// never restart.
//
// Stored pages are hostile: every page number read from a page or the header
// is checked against the file before it is fetched, every fetched page is
// validated and must have the type its place in the tree demands, and a
// descent deeper than the file has pages is refused; all with 601.
//
// Base navigator names: ClearCurrentRow resets the private leaf,
// IsRowAcceptable is the range test, GetReadAheadCount counts consecutive
// rows, FindRow is FindNearest over leading values, SetToRow does nothing and
// SetToSequence goes to a position.
//
// Thread safety: none; a navigator belongs to one session's thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qlxindexkey.h"
#include "qlxindexpage.h"
#include "qlxkeymap.h"
#include "qlxnavigate.h"
#include "qlxtablefile.h"

namespace qlx {

// What the navigator needs of the index file that holds its tree. The index
// file implements it next to TQLXIndexPageHost (the shared names have the
// same signatures, so one definition serves both); tests use a small one.
// Every call concerns the current index, which the navigator selects first.
class TQLXIndexTreeHost {
 public:
  virtual ~TQLXIndexTreeHost() = default;

  // The file the pages live in: block count, page size, corruption errors.
  virtual TQLXTableFileManager& IndexFile() = 0;
  // Makes index (its position in the table's index list) the current one.
  virtual void SetCurrentIndex(Int32 index) = 0;
  virtual const TQLXIndexKeyLayout& CurrentKeyLayout() const = 0;

  // The current index's header entry. 0: an empty index.
  virtual Int32 GetRootPage() const = 0;
  virtual void SetRootPage(Int32 page) = 0;
  virtual Int32 GetInternalKeyCount() const = 0;
  virtual void SetInternalKeyCount(Int32 count) = 0;
  virtual void IncInternalPageCount() = 0;
  virtual void DecInternalPageCount() = 0;
  virtual Int32 GetLeafKeyCount() const = 0;
  // Internal (leaf) keys div internal (leaf) pages; 0 without such pages.
  virtual Int32 GetAverageInternalKeys() const = 0;
  virtual Int32 GetAverageLeafKeys() const = 0;

  // A cleared page buffer outside the cache, of the current index's layout.
  virtual std::unique_ptr<TQLXIndexPage> NewPageBuffer() = 0;
  // The cached page, pinned, without read-ahead. When it had to be read and
  // another process changed the file meanwhile: an empty reference and
  // restart set.
  virtual TQLXBlockRef GetPageChecked(Int32 number, bool& restart) = 0;
  // As GetPageChecked, for the leaf a walk steps to over the link of leaf
  // self: a file may read the pages after it in the same read, for the
  // walk's next steps (each still checked when it gets there).
  virtual TQLXBlockRef GetLinkedLeafChecked(Int32 number, Int32 /*self*/, bool& restart) {
    return GetPageChecked(number, restart);
  }
  // The same without the change check, for the paths under the write lock.
  virtual TQLXBlockRef GetPage(Int32 number) = 0;
  // A cleared page of type, pinned; type 1 counts an internal page, types 2
  // and 3 a leaf page.
  virtual TQLXBlockRef AllocatePage(UInt8 type) = 0;
  // Puts the page on the free list and uncounts it (type 1 internal, types 2
  // and 3 leaf). The caller still releases its reference.
  virtual void FreePage(TQLXIndexPage& page) = 0;
};

// One level of the path from the root to a leaf: a pinned cache page and a
// cursor bound to it.
class TQLXIndexLevel {
 public:
  explicit TQLXIndexLevel(const TQLXIndexKeyLayout& layout);

  // Takes the page (validated; 601 for a malformed one) and puts the cursor
  // on First; an empty reference unbinds.
  void Bind(TQLXBlockRef page);
  // Unbinds and unpins.
  void Release();
  bool Bound() const { return static_cast<bool>(ref_); }
  // REQUIRES: Bound().
  TQLXIndexPage& Page() const { return *page_; }
  TQLXIndexKey& Cursor() const;

 private:
  // The key is made on first use: most work levels of a navigator that
  // only reads are never bound, and a navigator is made for every cursor.
  const TQLXIndexKeyLayout& layout_;
  TQLXBlockRef ref_;
  TQLXIndexPage* page_ = nullptr;
  mutable std::unique_ptr<TQLXIndexKey> cursor_;
};

using TQLXIndexLevels = std::vector<std::unique_ptr<TQLXIndexLevel>>;

class TQLXIndexNavigator : public TQLXNavigator {
 public:
  // REQUIRES: host outlives the navigator; index names an index of host.
  TQLXIndexNavigator(TQLXIndexTreeHost& host, Int32 index);
  ~TQLXIndexNavigator() override;

  // ----- TQLXNavigator ------------------------------------------------------

  // The index's leaf key count.
  Int32 GetRowCount() override;
  // The private leaf cleared, the current cursor on its (absent) first entry.
  void ClearCurrentRow() override;
  // Whether the current entry lies in the range and meets the key condition
  // (forward: before the range rejects, after it rejects and stops;
  // backward the other way round).
  bool IsRowAcceptable(Int32 row, Int32 direction, bool& stop) override;
  // The row number at the current entry; 0 without one.
  Int32 GetCurrentRow() override;
  // Consecutive row numbers from the current entry in direction, at most
  // maximum, within the private leaf; 1 without an entry or direction.
  Int32 GetReadAheadCount(Int32 row, Int32 direction, Int32 maximum) override;
  // Consecutive row numbers from the current entry in direction: all of
  // the run within the private leaf, and where it reaches the leaf's end
  // shorter than reach, on in the leaves linked after it up to reach (read
  // as GatherRows reads them; restart set, the count so far returned, when
  // another process changed the file).
  Int32 CountRunAhead(Int32 direction, Int32 reach, bool& restart);
  // Appends to rows the row numbers of the entries from the current one on
  // in direction, within the private leaf, up to the first entry beyond the
  // range or the key condition: those keep accepts, at most maximum of
  // them. The walk stays where it is. (Rows whose keys lie apart lie
  // anywhere in the rows file: gathered over several leaves they made a read
  // that spanned the file and a walk that lost them from the processor's
  // cache.)
  void GatherRows(Int32 direction, Int32 maximum, const std::function<bool(Int32)>& keep,
                  std::vector<Int32>& rows);
  // FindNearest over the first count values (all when count is 0 or more
  // than there are), the last by its text's length when partial; true when
  // the entry found equals them.
  bool FindRow(const TQLXKeyValues& values, Int32 count, bool& restart, bool partial) override;
  // Index order has no row numbers: nothing, no restart.
  void SetToRow(Int32 row, bool& restart) override;
  // GotoPosition.
  void SetToSequence(Int32 position, bool& restart) override;
  // True when positioned on an accepted entry.
  bool First(bool& restart) override;
  bool Last(bool& restart) override;
  // Moved when not restarted and the end flag of the direction is clear.
  void Next(bool& restart) override;
  void Prior(bool& restart) override;

  // The row of the entry after (direction forward) or before the current
  // one when it lies within the private leaf and is known to meet the range
  // without a comparison: no key condition, and either no range or the
  // entry within the inside run of the current RangeGeneration(). 0 (the
  // step must go the full way) otherwise. Nothing moves.
  Int32 PeekStepInLeaf(Int32 direction);
  // What bounds a step: whether HasRange(), and RangeGeneration() then.
  struct StepRange {
    bool active = false;
    UInt64 generation = 0;
  };
  // The same for a caller that knows the range already (a cursor asks its
  // filter levels, without the hooks' calls).
  Int32 PeekStepInLeaf(Int32 direction, const StepRange& range);
  // The key indexes of the private leaf a run of forward steps may take
  // with no comparison (PeekStepInLeaf's conditions, asked once for the
  // run): the whole leaf, or the inside run of range's generation. An empty
  // lane (last < first) where the steps must go the full way.
  struct LeafLane {
    Int32 first = 0;
    Int32 last = -1;
  };
  LeafLane OpenLeafLane(const StepRange& range);
  // PeekStepInLeaf forward within lane: the next entry's row when its key
  // index lies in lane (the entry left for TakeStepInLeaf), else 0.
  Int32 PeekStepInLane(const LeafLane& lane) {
    scratch_->CopyPosition(*current_);
    if (!scratch_->Next()) return 0;
    const Int32 at = scratch_->KeyIndex();
    return at < lane.first || at > lane.last ? 0 : scratch_->GetPointer();
  }
  // Where the walk stands, for a caller that must tell whether anything
  // moved the key between two of its steps: the private leaf's block and
  // the current entry (key and duplicate).
  struct KeyPlace {
    Int32 leaf = 0;
    Int32 key = -1;
    Int32 duplicate = 0;
    bool operator==(const KeyPlace&) const = default;
  };
  KeyPlace PlaceOfKey() const {
    return {leaf_->BlockNumber(), current_->KeyIndex(), current_->DuplicateIndex()};
  }
  // Moves the current entry to the one PeekStepInLeaf just answered for,
  // the flags left as Step leaves them after a step within the leaf.
  // REQUIRES: PeekStepInLeaf(direction) != 0, nothing moved since.
  void TakeStepInLeaf(Int32 direction);
  // The flags Step leaves when the entry next to the current one in
  // direction lies past the range (or there is none) and the current entry
  // is shown: the entry stays current, the end flag of direction is set and
  // the other cleared. For a caller that knows the range ends at the current
  // entry without a look at the next one.
  void EndStepAtCurrent(Int32 direction);
  // Where a table was written in key order, the entries of a leaf point to
  // consecutive rows, and the entry of a row within such a run lies at the
  // row's offset from the run's first entry: a walk that knows the row it
  // wants next reaches its entry without stepping over those between.
  // The last row (direction backward: the first) of the run of consecutive
  // rows the private leaf's entries point to from the current entry on in
  // direction; the current entry's own row where the run is that entry
  // alone. The run is found once and kept until the private leaf changes.
  // 0 without a current entry or in a layout with duplicates.
  Int64 RowRunEnd(Int32 direction);
  // Whether the run RowRunEnd(direction) just reported goes on to the
  // private leaf's last entry (backward: its first): the rows may well go
  // on in the leaf after it.
  bool RowRunReachesLeafEnd(Int32 direction) const {
    return direction == NAVIGATE_BACKWARD ? rowRun_.first == 0
                                          : rowRun_.last == leaf_->KeyCount() - 1;
  }
  // Moves the current entry to the entry of row, within the run RowRunEnd
  // just reported (nothing moved since), the flags left as a step within
  // the leaf leaves them. False, nothing moved, when the entry at row's
  // offset does not point to row.
  bool TakeRowInRun(Int64 row);
  // TakeRowInRun's look without its move: whether the entry at row's offset
  // in the run lies in it and points to row (that entry is left for
  // TakeStepInLeaf). Nothing moves.
  bool PeekRowInRun(Int64 row);

  // ----- Range hooks: none here; cursors and filters give them meaning ------

  virtual bool HasRange() { return false; }
  // The bounds First and Last search for; nullptr: none.
  virtual const TQLXKeyValues* GetRangeStart() { return nullptr; }
  virtual const TQLXKeyValues* GetRangeEnd() { return nullptr; }
  // -1 before the range, 0 inside, 1 after.
  virtual Int32 CompareWithRange(const TQLXKeyValues& /*key*/) { return 0; }
  virtual bool HasKeyCondition() { return false; }
  virtual Int32 CompareWithKeyCondition(const TQLXKeyValues& /*key*/) { return 0; }
  // A number that moves whenever the range's bounds may have changed; 0
  // (the default): unknown, every key is compared with the range. While it
  // stands still, a step inside the private leaf does not compare again a
  // key the run of keys already found inside the range covers.
  virtual UInt64 RangeGeneration() { return 0; }

  // ----- Reads ---------------------------------------------------------------

  // The entry of key's values and row identifier: -1, 0 or 1, the current
  // key compared with key's values; 1 for an empty index. A key outside the
  // range goes to First (-1) or Last (1).
  Int32 FindKey(const TQLXKeyValues& key, bool& restart);
  // The first entry whose key is at least search (exactly search, for the
  // primary key searched with every column); the result compares the
  // current key with search, the last value by partialLength when given.
  Int32 FindNearest(const TQLXKeyValues& search, Int32 partialLength, bool& restart,
                    bool ignoreCase);
  // FindNearest of the present INTEGER value on the unique index of that one
  // column, answered from the copies kept of the pages (the parent naming
  // the private leaf or a spare, else the private leaf alone) where their
  // stamps still hold: the row of the entry found equal, the navigator left
  // as FindNearest leaves it. 0 where the kept pages do not answer so (a
  // leaf not kept, a stamp that does not hold, a key not in the leaf):
  // FindNearest must; the navigator may stand on a spare leaf then, as
  // FindNearest would take it.
  Int32 FindKeptInteger(Int32 value);
  // FindKeptInteger's row where the leaf it would search is the private
  // leaf, a spare, or a small index's leaf mapped already or at hand, with
  // the navigator left as it stands (its current entry, its leaves): a
  // look-up for a caller that reads the row alone. 0 where FindKeptInteger
  // must answer.
  Int32 PeekKeptInteger(Int32 value);
  // About the number of entries before the first one >= search (lower) and
  // of entries <= search (upper), scaled from one page per level by the
  // header's averages. A restart returns what was reached.
  Int64 EstimateLowerKeyPosition(const TQLXKeyValues& search, Int32 partialLength, bool& restart,
                                 bool ignoreCase);
  Int64 EstimateUpperKeyPosition(const TQLXKeyValues& search, Int32 partialLength, bool& restart,
                                 bool ignoreCase);
  // About the position-th entry (1-based); beyond the last, the last.
  void GotoPosition(Int32 position, bool& restart);
  // Makes BOF and EOF exact around the current entry by stepping away and
  // back.
  void CheckBounds(bool checkStart, bool checkEnd, bool& restart);
  // The entry other (a navigator over the same index of the same file)
  // stands on becomes current as First would reach it were it the first
  // entry this navigator accepts: other's private leaf is taken over (the
  // two swap their leaves; other is left on no entry), no page is fetched
  // or copied; then BOF is set and the entry settled on as First settles.
  // False (nothing done) when other is over another index or file; true
  // otherwise, with the restart of the settling reported. inRange: the
  // caller knows the entry lies within this navigator's range (the range is
  // the entry's own key), which the settling then does not test again.
  bool TakeEntryFrom(TQLXIndexNavigator& other, bool& restart, bool inRange = false);

  // ----- Changes (under the write lock) -----------------------------------------

  // Whether the entry of key (values and row identifier) exists with pointer.
  bool HasEntry(const TQLXKeyValues& key, Int32 pointer);
  // Adds the entry. 601 for an entry that is there already (see
  // TQLXIndexPage::InsertEntry).
  virtual void InsertKey(const TQLXKeyValues& key, Int32 pointer);
  // Makes this navigator's index the file's current one; every public
  // operation does it first.
  virtual void SelectIndex();
  // Removes the entry. 601 "The index %s is missing a required key" when it
  // is not there, except in a text index, which ignores it.
  virtual void DeleteKey(const TQLXKeyValues& key);
  // Removes each entry of keys, given by their images (601 as DeleteKey for
  // one that is missing; not for a text index), leaf by leaf: the keys after
  // the first that its leaf holds are found there without a search from the
  // root and leave it in one pass, and the leaf is rebalanced once after
  // them by the rules a single delete follows. Keys that come out of the
  // index's order are taken in its order from there.
  void DeleteKeys(std::span<const TQLXKeyImage> keys);

  // ----- State -------------------------------------------------------------------

  Int32 IndexNumber() const { return index_; }
  const TQLXIndexKeyLayout& Layout() const { return *layout_; }
  TQLXIndexTreeHost& Host() const { return host_; }
  // The private leaf and the current entry on it (views of its bytes).
  const TQLXIndexPage& CurrentLeaf() const { return *leaf_; }
  TQLXIndexKey& CurrentKey() const { return *current_; }
  // A key buffer shaped like the index, for the navigator's users.
  TQLXContainedIndexKeyValues& SearchKey() const { return *searchKey_; }

 private:
  enum class SearchKind { Entry, Insert, Exact, Lower, Upper, Past, RangeStart, RangeEnd, First, Last };
  struct Search {
    SearchKind kind = SearchKind::First;
    const TQLXKeyValues* key = nullptr;
    // An entry search by a deferred key's image instead of key.
    const TQLXKeyImage* entry = nullptr;
    Int32 partialLength = 0;
    bool linear = false;
    bool ignoreCase = false;
    // The key's exact K-byte image, when the search has one: every page
    // search and test of the search compares page bytes with it.
    const UInt8* image = nullptr;
  };
  class PathGuard;

  TQLXTableFileManager& File() const { return file_; }
  // 601 through the index file (never returns).
  void RaiseCorrupt(const std::string& reason) const;
  TQLXIndexLevel& Level(Int32 depth) const { return *levels_[static_cast<std::size_t>(depth)]; }
  TQLXIndexLevel& CurrentLevel() const { return Level(depth_); }
  // 601 unless number names a block of the file other than self.
  void CheckPageNumber(Int32 number, Int32 self = 0) const;
  // 601 unless the page has the type its place demands.
  void CheckPageType(const TQLXIndexPage& page, bool root) const;
  void RaiseInvalidType(const TQLXIndexPage& page) const;
  // Fetches number into level (checked: with the change check); false on a
  // restart. linkedFrom: the leaf whose link leads to number (checked only).
  bool Fetch(TQLXIndexLevel& level, Int32 number, bool checked, bool& restart,
             Int32 linkedFrom = 0);
  // A leaf linked to the private leaf or to a path page: a non-empty leaf of
  // type 2; false on a restart.
  bool FetchLinkedLeaf(TQLXIndexLevel& level, Int32 number, Int32 self, bool checked,
                       bool& restart);
  // From the root to a leaf with search; the leaf's comparison result. With
  // estimate, p := p x (1 + average) + ordinal at every level.
  Int32 Descend(const Search& search, bool checked, bool& restart, Int64* estimate = nullptr);
  Int32 SearchPage(TQLXIndexPage& page, TQLXIndexKey& cursor, const Search& search) const;
  // After a leaf search that found every entry smaller: on to the next
  // entry, in the next leaf when needed; the comparison there.
  Int32 StepAndCompare(const Search& search, Int32 result, bool& restart);
  Int32 CompareCurrent(const TQLXIndexKey& cursor, const Search& search) const;
  // search with its key's image encoded into searchImage_ (none where no
  // image holds the key's values exactly).
  Search WithImage(const Search& search);
  // The path's leaf into the private leaf, the current cursor on the path
  // cursor's entry; then the path is released.
  void TakeLeaf();
  // The same without keeping the path's parent (a leaf found from the kept
  // parent, whose path holds the leaf alone).
  void TakePathLeaf();
  void ReleasePath();
  // The private leaf is a copy of the block leafStamp_ names, taken under
  // the stamp's root and the file's counts; it still is that leaf of the
  // index while they stand (see ShapeCount and EntryWriteCount).
  void StampLeaf();
  bool LeafStillLive() const;
  // What a copy of page is taken under now, and whether the copy stamped so
  // still is that page of the index.
  struct LeafStamp;
  LeafStamp StampOf(const TQLXIndexPage& page) const;
  bool StampHolds(const LeafStamp& stamp, const TQLXIndexPage& page) const;
  // The counts a stamp holds under (block 0), read once for several checks;
  // and whether a copy stamped with stamp still is page under them.
  LeafStamp Now() const;
  static bool StampMatches(const LeafStamp& stamp, const TQLXIndexPage& page, const LeafStamp& now);
  // Its counts alone (root, shape, writes) still those of now.
  static bool CountsMatch(const LeafStamp& stamp, const LeafStamp& now);
  // The child the kept parent (its copied entries, else its page) names
  // for an INTEGER value under now; false where it names none.
  bool KeptIntegerChild(Int32 value, const LeafStamp& now, Int32& child) const;
  // Whether the kept pages may answer a search of one INTEGER value (a
  // unique index of that column, no range, no key condition, not empty),
  // with the counts now they hold under; the index selected.
  bool KeptIntegerSearch(LeafStamp& now);
  // The searches a kept page may answer: those that halve their way to the
  // first entry at least the key (a range's start is such a search).
  static bool KeptPageSearch(const Search& search) {
    return (search.kind == SearchKind::Exact || search.kind == SearchKind::Lower ||
            search.kind == SearchKind::RangeStart) &&
           !search.linear;
  }
  // A key search answered by the private leaf, without a descent, when it
  // still is the leaf the key's entry lies in, or the leaf after it does
  // (fetched and taken as the private leaf): the current cursor on the
  // entry found and result the leaf search's. False (the current cursor
  // perhaps moved) when it cannot tell, or on a restart.
  bool SearchPrivateLeaf(const Search& search, Int32& result, bool& restart);
  // The same by way of the kept parent, a copy of the page above the leaves
  // that the last descent passed, still that page while its stamp stands:
  // one page search and one leaf fetch instead of a descent, when the key's
  // child lies strictly inside the parent (neither its first nor its last
  // child: every descent for the key passes the parent too). The leaf found
  // becomes the private leaf.
  // The child is taken from the spares (see TakeSpare) before it is
  // fetched; a leaf fetched is copied into the buffer of the spare whose
  // turn it is, the private leaf taking that spare's place.
  bool SearchFromParent(const Search& search, Int32& result, bool& restart);
  struct SpareLeaf;
  // The private leaf and spare change places, with their stamps; the
  // cursors are bound to the new private leaf, their positions left to be
  // set before they are read.
  void ExchangeWithSpare(SpareLeaf& spare);
  // The same, the current cursor then on the new private leaf's first entry.
  void SwapWithSpare(SpareLeaf& spare);
  // The spare copy of block becomes the private leaf when its stamp still
  // holds under the counts now; nothing changes otherwise.
  void TakeSpare(Int32 block, const LeafStamp& now);
  // The private leaf becomes a spare, in the place of the spare whose turn
  // it is, whose buffer the private leaf takes (to be filled at once: see
  // ExchangeWithSpare).
  void KeepAsSpare();
  // The current cursor on the leaf entry search finds, by the kept parent,
  // the private leaf or else a descent (a key search then goes on past a
  // leaf of smaller entries), result the leaf search's comparison there;
  // false on a restart.
  bool SeekLeafEntry(const Search& search, bool& restart, Int32& result);
  // The page above the path's leaf becomes the kept parent (none when the
  // leaf is the root).
  void KeepParent();
  bool ParentStillLive() const;
  // An empty index: private leaf cleared, BOF and EOF set.
  void ClearEmpty();
  bool HasCurrentEntry() const { return leaf_->KeyCount() > 0; }
  // The entry is after (direction 1) or before (2) the range or the key
  // condition.
  bool PastRange(const TQLXKeyValues& key, Int32 direction);
  // CompareWithRange of the current entry, answered without a comparison
  // where the private leaf's inside run covers it. A step (direction set)
  // that finds its entry inside learns how far the run goes on in its
  // direction: the leaf's last (first) entry compared once, and only where
  // that one lies beyond, a binary search between.
  Int32 CompareCurrentWithRange(Int32 direction);
  void LearnInsideRun(Int32 direction, UInt64 generation);
  // For a gather from the current entry: last, the entry furthest on in
  // direction up to which every entry from the current one lies inside the
  // range (the inside run learned where needed), or NO_ENTRY_INSIDE when
  // the current entry lies beyond it. False where that cannot be told
  // without testing entry by entry: no range, a key condition, a range
  // whose generation is unknown, or a current entry before the range.
  static constexpr Int32 NO_ENTRY_INSIDE = -1;
  bool InsideRunAhead(Int32 direction, Int32& last);
  // The private leaf changed: its inside run and its run of consecutive
  // rows are no longer known.
  void ForgetInsideRun() {
    inside_ = InsideRun();
    rowRun_ = RowRun();
  }
  Search NearestSearch(const TQLXKeyValues& search, Int32 partialLength, bool ignoreCase,
                       bool upper) const;
  Int64 Estimate(const Search& search, bool& restart);
  // First (forward) or Last (backward).
  bool GoToEdge(Int32 direction, bool& restart);
  // Next (forward) or Prior (backward).
  void Step(Int32 direction, bool& restart);
  // FindKey and FindNearest: the search, then the comparison of the entry
  // found with the search key.
  Int32 Find(const Search& search, bool& restart);
  // The entry after the range goes to First or Last; 0: inside or no range.
  Int32 RedirectOutsideRange(const TQLXKeyValues& key, bool& restart);

  // Key writes next to the last one (rows written in key order) skip the
  // descent: the leaf the last write ended on is kept while the index file's
  // shape count stands still, so the block is still the live leaf it was.
  // A write there is taken only when the leaf alone decides it: the entry
  // lies strictly inside the leaf's entries (or past the last of the last
  // leaf), not on its first entry, and the leaf neither overfills nor
  // underfills; otherwise the path is walked from the root as before.
  // With recorded false the leaf's pin records no before-image: the caller
  // records its change itself before it makes it.
  bool FetchFinger(bool recorded = true);
  // The kept leaf pinned, as FetchFinger checks it; empty where it fails.
  TQLXBlockRef FingerBlock(bool recorded);
  bool InsertAtFinger(const TQLXKeyValues& key, Int32 pointer);
  // Runs insert, the page's change by entry, logged for a savepoint as
  // the entry to take out again when the file logs it so.
  template <typename Insert>
  void InsertLogged(TQLXTableFileManager& file, TQLXIndexPage& page,
                    const TQLXTableFileManager::TQLXEntryInsert& entry, Insert&& insert);
  bool DeleteAtFinger(const TQLXKeyValues& key);
  // An underfull leaf that a delete would leave unmerged.
  bool StaysUnmerged(const TQLXIndexPage& page);
  // After a write from the root: the path's leaf at leafDepth is kept when
  // the write allocated and freed nothing (shape, the count before it).
  void KeepFinger(Int32 leafDepth, UInt64 shape);

  void PropagateChanges();
  void GrowRoot(TQLXIndexLevel& oldRoot, TQLXIndexLevel& newPage);
  // Underfull pages from the current depth up, after a delete.
  void RebalanceAfterDelete();
  void CollapseRoot(TQLXIndexLevel& root);
  // A leaf's neighbours linked to each other; prior, when given, is the
  // left one already at hand.
  void UnlinkLeaf(TQLXIndexPage& page, TQLXIndexPage* prior);
  // A new page of type from the index file into level.
  void BindNew(TQLXIndexLevel& level, UInt8 type);

  // The members from host_ to spares_ are those a join's repeated probe
  // (FindKeptInteger) reads or writes every time: together, its checks
  // read a few cache lines, not one for each.
  TQLXIndexTreeHost& host_;
  // The host's file, asked once: the stamps' counts are read at every step.
  TQLXTableFileManager& file_;
  Int32 index_;
  const TQLXIndexKeyLayout* layout_;
  std::unique_ptr<TQLXIndexPage> leaf_;
  std::unique_ptr<TQLXIndexKey> current_;
  std::unique_ptr<TQLXIndexKey> scratch_;
  // Whether the key is one INTEGER column of a unique index (a navigator's
  // layout stays its own).
  bool integerUnique_ = false;
  // The range test a step made of the key it moved onto, which the settling
  // that follows takes instead of comparing again; fresh only between the
  // step and that settling's first test.
  Int32 stepRangeResult_ = 0;
  bool stepRangeFresh_ = false;
  // Entries first..last of the private leaf lie inside the range of the
  // generation it names (keys are ordered, so every entry between two
  // inside ones is inside too).
  struct InsideRun {
    UInt64 generation = 0;
    Int32 first = 0;
    Int32 last = -1;
  };
  InsideRun inside_;
  // Entries first..last of the private leaf point to rows firstRow on, one
  // after another (see RowRunEnd).
  struct RowRun {
    Int32 first = 0;
    Int32 last = -1;
    Int64 firstRow = 0;
  };
  RowRun rowRun_;
  // What a kept page (the private leaf, the kept parent) was copied under
  // (block 0: nothing).
  struct LeafStamp {
    Int32 block = 0;
    Int32 root = 0;
    UInt64 shape = 0;
    UInt64 writes = 0;
  };
  LeafStamp leafStamp_;
  // The kept parent (see SearchFromParent), its buffer made on the first
  // descent past a root, and what it was copied under (block 0: none kept).
  std::unique_ptr<TQLXIndexPage> parent_;
  std::unique_ptr<TQLXIndexKey> parentCursor_;
  LeafStamp parentStamp_;
  // The kept parent's keys and children, copied with its stamp where the
  // key is one INTEGER column and they are few (-1: not copied): a join's
  // repeated probe (FindKeptInteger) searches them without the page.
  static constexpr std::size_t PARENT_ENTRIES = 8;
  Int32 parentEntryCount_ = -1;
  std::array<TQLXIndexPage::TIntegerEntry, PARENT_ENTRIES> parentEntries_;
  // Up to SPARE_LEAVES leaves held as the private leaf before the kept
  // parent led to another one, each with the stamp it was copied under
  // (block 0: none), their buffers all made on the first use of one (none
  // before); and the one whose buffer goes next.
  struct SpareLeaf {
    std::unique_ptr<TQLXIndexPage> page;
    LeafStamp stamp;
  };
  static constexpr std::size_t SPARE_LEAVES = 3;
  std::array<SpareLeaf, SPARE_LEAVES> spares_;
  std::size_t nextSpare_ = 0;
  // Leaves whose bytes were asked for whole as the kept parent's search
  // fetched them: the first few only, which a small index's probes come
  // back to; a large index's probes fetch a new leaf each time and read a
  // few of its lines.
  std::size_t leavesWarmed_ = 0;
  // The rows of the keys of the leaves PeekKeptInteger found its keys in or
  // mapped where they lay, for an index of at most KEY_MAP_KEYS keys, under
  // the counts of keyMapStamp_ (made at the first such leaf; see
  // TQLXIntegerKeyMap).
  static constexpr Int32 KEY_MAP_KEYS = 4096;
  std::unique_ptr<TQLXIntegerKeyMap> keyMap_;
  LeafStamp keyMapStamp_;
  // The leaf page just searched under now joins the key map.
  void MapLeafKeys(const TQLXIndexPage& page, const LeafStamp& now);
  // Leaf block, named by the kept parent under now and not held, joins the
  // key map from where it lies when a get would read nothing (the cache or
  // the read window): no copy is taken. False when it is not at hand, is
  // not a leaf or the index is too large for the map.
  bool MapLeafAtHand(Int32 block, const LeafStamp& now);
  TQLXIndexLevels levels_;
  Int32 depth_ = 0;
  // A level (of the path or a work level) may be bound: set by every bind,
  // cleared by ReleasePath.
  bool pathHeld_ = false;
  // Work levels outside the path.
  TQLXIndexLevel neighbour_;
  TQLXIndexLevel rootLevel_;
  TQLXIndexLevel split_;
  TQLXIndexLevel merge_;
  std::unique_ptr<TQLXContainedIndexKeyValues> searchKey_;
  // FindRow's view of the leading values it searches.
  std::unique_ptr<TQLXIndexKeyValues> findView_;
  // The image of the key Find searches (see WithImage).
  std::vector<UInt8> searchImage_;
  // The kept leaf (0: none), with the shape count and root it was kept at,
  // and the key index where the last write there left its cursor: the next
  // delete's search starts there (a guess only; any value is safe).
  Int32 fingerLeaf_ = 0;
  Int32 fingerSlot_ = 0;
  Int32 fingerRoot_ = 0;
  UInt64 fingerShape_ = 0;
  // The cursor an insert at the kept leaf searches and writes with, bound
  // to the leaf for that insert alone.
  std::unique_ptr<TQLXIndexKey> fingerCursor_;
};

}  // namespace qlx
