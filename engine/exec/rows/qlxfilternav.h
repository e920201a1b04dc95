// The navigators a filter builds its bitmaps with.
//
// TQLXFilterRowsetNavigator reads rows in row-number order and evaluates a
// condition against each (every slot, or only the members of a bitmap in
// restrict mode), reading ahead over runs of candidates. It evaluates over
// the cached row block itself, so a pass copies no row.
//
// TQLXFilterIndexNavigator walks one index and collects the rows of the keys
// a condition node selects, without reading a row; it also estimates how many
// keys a node selects, for the optimiser. The walks compare keys with the
// node's evaluated operands (the caller evaluates them first) under the
// node's partial length and the column operand's case-insensitive mark, in
// index order: a descending first column turns the sense of every bound.
//
// Every builder starts again from the beginning when a read reports that
// another process changed the table, after the owner's change check.
//
// Standard NULL behaviour (the session's setting, copied at creation): a NULL
// comparison value or bound selects nothing, a NULL list value adds nothing,
// and keys with a NULL in the compared columns are never selected. Without
// it NULL is the lowest value and equals NULL.
//
// Thread safety: none; a navigator belongs to one filter.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qlxbitmap.h"
#include "qlxcontained.h"
#include "qlxindexnav.h"
#include "qlxinmembers.h"
#include "qlxquote.h"
#include "qlxrow.h"
#include "qlxrowsetnav.h"
#include "qlxvocab.h"

namespace qlx {

class TQLXExprFilter;
class TQLXExprToken;
class TQLXFilterOwner;
class TQLXLocalFilter;
class TQLXRangeFilter;
class TQLXSparseBitmap;
class TQLXValue;

// A condition a row scan answers from a row's values without the
// evaluator: an integer column compared with integer literals or `?`
// parameters (=, <>, <, <=, >, >=, BETWEEN, NOT BETWEEN), an integer column
// IN or NOT IN a sub-query's whole numbers (ForMembers), a Boolean column on
// its own, or (on row images only) an ANSI text column LIKE or NOT LIKE a
// text literal or parameter without ESCAPE, when the evaluator matches text
// as ANSI too. A row whose tested column is NULL is left to the evaluator
// and its NULL rules. Bound to a row layout, a stored column is
// read straight from a row block's image: no row copy and no value object
// per row.
class TQLXQuickRowTest {
 public:
  // Nothing when the node has another shape, or an operand is NULL or not
  // of the column's kind now. textSet: the evaluator's character set;
  // matcher: where a LIKE pattern is compiled (kept when compiled for it
  // already). REQUIRES: the literals' values are prepared; the operands
  // are read here, once, so a pass must not outlive them, nor the matcher.
  static std::optional<TQLXQuickRowTest> For(const TQLXExprToken& node, TQLXCharacterSet textSet,
                                             TQLXLikeMatcher<char>& matcher);
  // `column IN (sub-query)` or NOT IN for an integer column, through the
  // members the sub-query's value gave (TQLXInMembers). REQUIRES: node is
  // such (IntegerInSubqueryMembers); members outlive the test.
  static TQLXQuickRowTest ForMembers(const TQLXExprToken& node,
                                     const std::vector<Int64>& members);
  // Reads the column from images laid out as values' row: when it is a
  // stored column there (not computed, not beyond the row). REQUIRES:
  // values outlive the test.
  void BindImage(const TQLXRowValues& values);
  // 1 passes, 0 fails, -1 the evaluator must decide.
  Int32 Test(const TQLXRowValues& values) const;
  // The same on a row block's image; -1 also when not bound to images.
  Int32 TestImage(std::span<const UInt8> image) const;
  // Whether BindImage found the column in the images.
  bool TestsImage() const { return stored_ != nullptr; }

 private:
  enum class Kind { Compare, Between, NotBetween, Boolean, Like, NotLike, InMembers, NotInMembers };
  bool IsLike() const { return kind_ == Kind::Like || kind_ == Kind::NotLike; }
  // The answer for a non-NULL integer x.
  bool Passes(Int64 x) const;

  Kind kind_ = Kind::Compare;
  TQLXOperationId op_ = opNone;
  Int32 column_ = 0;
  Int64 low_ = 0;
  Int64 high_ = 0;
  // LIKE's pattern, compiled.
  const TQLXLikeMatcher<char>* like_ = nullptr;
  // IN's members, ascending.
  const std::vector<Int64>* members_ = nullptr;
  // The column's value in the bound layout; nullptr: not bound.
  const TQLXStaticRowValue* stored_ = nullptr;
  // Where its bytes lie in an image, their width and type, as they stood at
  // the bind: a pass reads them from every row it probes.
  Int32 imageOffset_ = 0;
  Int32 imageWidth_ = 0;
  Int32 imageType_ = 0;
};

class TQLXFilterRowsetNavigator : public TQLXRowsetNavigator {
 public:
  // REQUIRES: the owner's table is open while the navigator is used.
  TQLXFilterRowsetNavigator(TQLXLocalFilter& filter, TQLXFilterOwner& owner);
  ~TQLXFilterRowsetNavigator() override;

  // Mode 2: every member up to the row-slot count is read and kept only when
  // it is live and the node is true for it; other modes: the bitmap becomes
  // the live rows for which the node is true. The filter's context must be
  // installed; its current row is set to each row in turn and put back.
  void EvaluateRows(TQLXSparseBitmap& bitmap, Int32 mode, TQLXExprFilter& filter,
                    TQLXExprToken& node);
  // Mode 2 only: every member is read and kept when it is live and the
  // node's value (a column, say) is not NULL for it.
  void DropNullRows(TQLXSparseBitmap& bitmap, TQLXExprFilter& filter, TQLXExprToken& node);
  // The smallest (startKey) and greatest (endKey) key for index among the
  // live members; both untouched when there is none. False when no member
  // is live.
  bool GetKeyRange(TQLXSparseBitmap& bitmap, Int32 index, TQLXIndexKeyValues& endKey,
                   TQLXIndexKeyValues& startKey);
  // Mode 2: deleted members go; other modes: the bitmap becomes every live row.
  void MarkLiveRows(TQLXSparseBitmap& bitmap, Int32 mode);
  // visit(rowNumber, values) for every live row from 1 to size; after a
  // restart begin() runs and the pass starts again. skip(image), when given,
  // sees each live row's cached block first: true passes the row over
  // without copying it or calling visit.
  void VisitLiveRows(Int32 size, const std::function<void()>& begin,
                     const std::function<void(Int32, TQLXRowValues&)>& visit,
                     const std::function<bool(std::span<const UInt8>)>& skip = {});
  // passed := those of rows (ascending; numbers above size or the row-slot
  // count are skipped) that are live and for which the node is true, read one
  // by one: the work follows the list, not the table. The filter's context
  // must be installed. False when a read asked for a restart (the owner's
  // change check has run; passed is then incomplete).
  bool EvaluateListedRows(const std::vector<Int32>& rows, Int32 size, TQLXExprFilter& filter,
                          TQLXExprToken& node, std::vector<Int32>& passed);

  // Rows read by this navigator since creation, and those of them copied
  // out of the cache into the current row (tests count the work).
  UInt64 RowsRead() const { return rowsRead_; }
  UInt64 RowsCopied() const { return rowsCopied_; }

 private:
  // Reads every member (restrict) or every slot from 1 (build) and calls
  // visit(rowNumber, values) for each live one; visit answers whether the
  // row stays (restrict) or is set (build); deleted rows go. After a
  // restart everything runs again from begin().
  // probe(image), when given, sees each live row's block first: 1 or 0
  // decides without copying the row or calling visit, -1 goes on. A probe
  // that answers for most rows looks InPlace: a row the read window shows
  // is probed there, without a buffer of the cache taken and given back
  // for it; a probe that answers for none would only look twice.
  enum class TProbeLook { Buffered, InPlace };
  template <typename Begin, typename OnRow,
            typename Probe = Int32 (*)(std::span<const UInt8>)>
  void Pass(TQLXSparseBitmap& bitmap, bool restrict, Begin begin, OnRow visit,
            Probe probe = [](std::span<const UInt8>) -> Int32 { return -1; },
            TProbeLook look = TProbeLook::Buffered);
  // A pass that evaluates node for each row with the filter's context
  // installed: quickImage(image) on the block, then quick(values) on the
  // row copy, answer 1 or 0 without the evaluator, -1 to evaluate; holds()
  // then reads the evaluated node.
  template <typename Quick, typename QuickImage, typename Holds>
  void PassEvaluating(TQLXSparseBitmap& bitmap, Int32 mode, TQLXExprFilter& filter,
                      TQLXExprToken& node, Quick quick, QuickImage quickImage, Holds holds,
                      TProbeLook look);
  // A restricting pass over a bitmap of a few members, walked one by one;
  // false (nothing done) when there are more.
  template <typename Begin, typename VisitRow>
  bool PassFewMembers(TQLXSparseBitmap& bitmap, Begin& begin, VisitRow& visitRow,
                      Int32 defaultReadAhead);

  TQLXLocalFilter& filter_;
  TQLXFilterOwner& owner_;
  TQLXBitmap scratch_;
  std::vector<Int64> members_;
  std::vector<char> gone_;
  UInt64 rowsRead_ = 0;
  UInt64 rowsCopied_ = 0;
  // The quick row test's LIKE pattern, kept for the next pass.
  TQLXLikeMatcher<char> likeMatcher_;
  // GetKeyRange's key buffer, kept for the next evaluation over the same
  // index layout.
  std::unique_ptr<TQLXContainedIndexKeyValues> rangeKey_;
  const TQLXIndexKeyLayout* rangeKeyLayout_ = nullptr;
};

class TQLXFilterIndexNavigator : public TQLXIndexNavigator {
 public:
  TQLXFilterIndexNavigator(TQLXLocalFilter& filter, TQLXFilterOwner& owner,
                           TQLXIndexTreeHost& tree, Int32 index);
  ~TQLXFilterIndexNavigator() override;

  // The number of key columns the column operand uses: its items for a row
  // value, else 1 (never more than the index has).
  void SetKeyColumnCount(const TQLXExprToken& operand);
  // The search key: the operand's value, or each item's value of a row value.
  void LoadSearchKey(const TQLXExprToken& operand);
  // value := the LIKE pattern without its trailing "%" (escape: the first
  // character of the ESCAPE operand). False when the pattern is NULL.
  bool SetLikePrefix(const TQLXExprToken& like, TQLXValue& value);
  // value := word without its trailing "*"; the node's partial length is the
  // length left (0 when the word had no "*").
  void SetWord(TQLXExprToken& node, TQLXValue& value, const std::string& word);

  // Keys the node selects, by the estimated key positions; never negative.
  // REQUIRES: the node's constant operands are evaluated.
  Int32 EstimateKeyCount(TQLXExprToken& node);
  Int32 EstimateWordKeys(TQLXExprToken& node, const std::vector<std::string>& words);
  Int32 EstimateAllKeys();

  // The bitmap becomes the rows of the keys the node selects. mayLeaveRow:
  // where the build is a point lookup (OneKeyRow() not negative after it),
  // its row is not written into the bitmap, nor are an equality's few rows
  // (LeftRows); the caller keeps them.
  // REQUIRES: the node's constant operands are evaluated.
  void BuildRangeBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node, bool mayLeaveRow = false);
  // The bitmap becomes the rows whose key's first column equals one of the
  // members (ascending whole numbers) as a value of the integer column's
  // type: one walk per member, as IN over a list of values walks them.
  void BuildMembersBitmap(TQLXSparseBitmap& bitmap, const TQLXExprToken& column,
                          const std::vector<Int64>& members);
  // Walks every key: LIKE and NOT LIKE without a prefix, NOT IN, MIN, MAX.
  void BuildScanBitmap(TQLXSparseBitmap& bitmap, Int32 mode, TQLXExprToken& node);
  // Text index: the rows holding the words (all of them, or any for the ANY
  // forms); words taken as patterns with "*" by the second.
  void BuildWordsBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                        const std::vector<std::string>& words);
  void BuildWordPatternsBitmap(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                               const std::vector<std::string>& words);
  void BuildAllKeysBitmap(TQLXSparseBitmap& bitmap);
  // The rows whose key lies from the range's start key to its end key.
  void BuildKeyRangeBitmap(TQLXSparseBitmap& bitmap, TQLXRangeFilter& range);

  // The run of keys in index order the last build's rows lie in, when the
  // build was one walk that collected some: the first key collected (its
  // first row's entry) and the last (its last row's entry). False after a
  // build of several walks, or of one that collected nothing, and on an
  // owner in row order, which reads no span.
  bool HasKeySpan() const {
    return spanWalks_ == 1 && spanStarted_ && spanKept_ && !spanEndBehind_;
  }
  const TQLXKeyValues& SpanStart() const { return *spanStart_; }
  const TQLXKeyValues& SpanEnd() const { return spanEndIsStart_ ? *spanStart_ : *spanEnd_; }

  // After a build that was one walk to the one key an equality on every
  // column of a unique index names: the row it found (0: none), and the
  // navigator stands on that row's entry; -1 after any other build.
  Int32 OneKeyRow() const { return oneKeyRow_; }
  // BuildRangeBitmap's point lookup for node (that equality, built last on
  // this navigator with a bitmap of size rows) made again for its operand
  // as it now stands, its rows kept out of the bitmap: the walk, counts and
  // state the build leaves, without the build's choice of a way. The row
  // (OneKeyRow); -1 where the build would take another way (a NULL
  // operand), nothing changed then, and -1 with restart set where a read
  // asked for a restart (the owner's change check has not run).
  // REQUIRES: the node's operands are evaluated.
  Int32 RepeatPointLookup(const TQLXExprToken& node, Int32 size, bool& restart);
  // RepeatPointLookup's short way for a key of one INTEGER column: the
  // operand's value as it now stands, when node is the node that lookup
  // last made and the value is a present INTEGER (key: it), read in place.
  // REQUIRES: the filter's context is installed.
  bool RepeatedIntegerKey(const TQLXExprToken& node, Int32& key) const;
  // Then the lookup of key, where the index's kept pages find its entry
  // (FindKeptInteger): the walk, counts and state RepeatPointLookup leaves,
  // and its row. 0, nothing of the build's changed, where they do not.
  Int32 RepeatIntegerLookup(Int32 key, Int32 size);
  // After a build that left an equality's rows (distinct, within the
  // bitmap's size) out of the bitmap: those rows, until the next build.
  bool LeftRows(std::span<const Int32>& rows) const {
    if (!rowsLeft_) return false;
    rows = collectedRows_;
    return true;
  }
  // The row ids of LeftRows' entries, in the same order (0: the entry
  // carries none).
  std::span<const Int32> LeftRowIds() const { return collectedRowIds_; }

  bool StandardNulls() const { return standardNulls_; }
  // Keys visited by the builders since creation (tests count the work).
  UInt64 KeysVisited() const { return keysVisited_; }
  // Keys compared with a bound of a walk since creation.
  UInt64 BoundTests() const { return boundTests_; }
  // Keys a walk placed one by one since creation; the others it took with
  // a run of their leaf known to be in.
  UInt64 KeysPlaced() const { return keysPlaced_; }
  // The index pages one key count spans, times the page size; at least one page.
  Int64 KeysCost(Int64 keys);

 private:
  // Where a key stands relative to what a walk collects; Last: in, and no
  // key after it can be (the walk stops on it, reading nothing further).
  enum class Place { Skip, In, Stop, Last };
  // One bound of a walk in value order: the key view, the columns compared,
  // the partial length of the last, inclusive or not.
  struct Bound {
    const TQLXKeyValues* key = nullptr;
    Int32 partialLength = 0;
    bool inclusive = true;
  };

  // The walks collect rows into a flat scratch bitmap of the target's size
  // (set out of order, it costs one word each), which goes into the target
  // in one pass at the end.
  void StartCollecting(const TQLXSparseBitmap& bitmap) { StartCollecting(bitmap.Size()); }
  void StartCollecting(Int32 size);
  // StartCollecting's reset of the rows collected, the bitmap's size kept.
  void ForgetCollected();
  // After a walk of the one key an equality names: OneKeyRow's answer.
  void NoteOneKeyRow() {
    if (collectedRows_.size() > 1) return;
    const Int32 row = collectedRows_.empty() ? 0 : collectedRows_.front();
    // The walk ends on the key it found, where the cursor may take it from.
    if (row == 0 || GetCurrentRow() == row) oneKeyRow_ = row;
  }
  // The target becomes the rows collected.
  void Collect(TQLXSparseBitmap& bitmap);
  // rowId: the entry's (0 in the unique layout, which carries none).
  void NoteCollected(Int32 row, Int32 rowId) {
    collectedLowest_ = std::min(collectedLowest_, row);
    collectedHighest_ = std::max(collectedHighest_, row);
    if (collectedMany_) return;
    if (collectedRows_.size() < kFewCollectedRows) {
      collectedRows_.push_back(row);
      collectedRowIds_.push_back(rowId);
    } else {
      collectedMany_ = true;
    }
  }
  // Runs build until it completes without a restart, then collects (unless
  // told not to: the caller collects or keeps the rows itself).
  template <typename Build>
  void Rebuild(TQLXSparseBitmap& bitmap, Build build, bool collect = true);
  // From First, or from the search of from (in index order), while place
  // answers Skip or In, collecting the rows of In keys. False on a restart.
  // After an In key, runEnd() names the last entry of the leaf known to be
  // In as well (-1: none), except one holding a NULL under standard NULLs,
  // which place decides.
  struct NoRun {
    Int32 operator()() const { return -1; }
  };
  template <typename Classify, typename RunEnd = NoRun>
  bool Walk(const Bound* from, Classify place, RunEnd runEnd = {});
  // The keys between lo and hi in value order (nil: unbounded).
  bool WalkInterval(const Bound* lo, const Bound* hi);
  // Whether value names one key at most: every column of a primary key,
  // none NULL, compared whole and with the index's own case. nullsChecked:
  // the caller found none NULL already.
  bool NamesOneKey(const std::vector<const TQLXValue*>& values, Int32 partialLength,
                   bool nullsChecked = false) const;
  // The one key equal to value: one descent, no step past it.
  bool WalkOneKey(const Bound& value);
  // The same walk for a build that is the walk alone (RepeatPointLookup):
  // the search, counts, span and rows WalkOneKey leaves, without the
  // general walk's steps.
  bool ProbeOneKey(const Bound& value);
  // A walk's collection of row, found at key.
  void CollectRow(Int32 row, const TQLXIndexKey& key) {
    if (row < 1 || row > collected_.Size()) return;
    collected_.SetBit(row);
    // The entry's row id comes along: a cursor ordered on the row id bounds
    // its walk with the rows' keys without reading the rows.
    NoteCollected(row, key.GetRowId());
  }
  // The keys equal to values (one key when they name one).
  bool WalkEqualKeys(const std::vector<const TQLXValue*>& values);
  // The current key (key) against bound over the columns in use: -1, 0 or
  // 1 in value order.
  Int32 CompareValue(const Bound& bound) { return CompareValue(CurrentKey(), bound); }
  Int32 CompareValue(const TQLXKeyValues& key, const Bound& bound);
  // Whether key lies on the inner side of bound, the lower (lower) or the
  // upper one.
  bool WithinBound(const TQLXKeyValues& key, const Bound& bound, bool lower);
  // The same for c, a key compared with bound.
  static bool Within(Int32 c, const Bound& bound, bool lower);
  // Whether the current key is known to lie on the inner side of stop, the
  // bound the walk ends at: the keys come in order, so those within are the
  // first ones of a leaf, found once per leaf (false: compare it).
  bool KnownWithinStop(const Bound& stop, bool lower);
  bool KeyHasNull();
  bool Descending() const;
  // The span's bookkeeping in a walk: a key collected; the walk standing on
  // key, which it does not collect, at its first entry (the entry before is
  // the last collected while the end key lags); key's entry the last
  // collected (the walk ends there, or leaves key's leaf from it).
  void SpanKeyIn(const TQLXIndexKey& key);
  void SpanPassesKey(TQLXIndexKey& key);
  void SpanEndsOn(const TQLXIndexKey& key);
  // A key view over values (nil items: NULL). A view already over the same
  // value objects is kept: a build again (a join's inner side per outer row,
  // a prepared run) finds its operands where they were, only their contents
  // new.
  TQLXIndexKeyValues& View(Int32 slot, const std::vector<const TQLXValue*>& values);
  // View(0, {value}) for a value not nil, without the list.
  TQLXIndexKeyValues& OneValueView(const TQLXValue* value);
  // The values of an operand: its own, or its items' for a row value.
  std::vector<const TQLXValue*> OperandValues(const TQLXExprToken* operand);
  // The same into values, whose room stays for the next evaluation.
  void OperandValuesInto(const TQLXExprToken* operand, std::vector<const TQLXValue*>& values);
  bool AnyNull(const std::vector<const TQLXValue*>& values) const;
  // Upper(v) - Lower(v) style counts through the index's estimates.
  Int64 Lower(const TQLXKeyValues& key, Int32 partialLength);
  Int64 Upper(const TQLXKeyValues& key, Int32 partialLength);
  Int64 Total();
  // The rows of every key for which match() holds.
  template <typename Match>
  bool WalkMatching(Match match, bool skipNulls);
  std::string KeyText();
  // Each word's rows collected by walkWord(word), intersected (united for
  // the ANY forms) into bitmap.
  template <typename WalkWord>
  void CollectWords(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                    const std::vector<std::string>& words, WalkWord walkWord);

  TQLXFilterOwner& owner_;
  // Views of evaluated values as keys of the index (bounds, values, NULL).
  std::vector<std::unique_ptr<TQLXIndexKeyValues>> views_;
  // A comparison's operand values (see OperandValuesInto).
  std::vector<const TQLXValue*> comparedValues_;
  std::unique_ptr<TQLXContainedValue> nullValue_;
  std::unique_ptr<TQLXContainedValue> prefix_;
  // A member of BuildMembersBitmap, typed as the column.
  std::unique_ptr<TQLXContainedValue> member_;
  // The members from collected_ to repeatInteger_ are those a join's
  // repeated probe (RepeatIntegerLookup) reads or writes every time:
  // together, a few cache lines.
  TQLXBitmap collected_;
  // What collected_ holds: its rows while they are few, and the span they
  // lie in (none: lowest > highest).
  static constexpr std::size_t kFewCollectedRows = 512;
  std::vector<Int32> collectedRows_;
  // The row ids of their entries, while the rows are few.
  std::vector<Int32> collectedRowIds_;
  bool collectedMany_ = false;
  // The few rows collected were noted without their bits in collected_ (a
  // repeated point lookup's one row): the next start has none to clear.
  // Nothing reads the bits of a few rows before that start.
  bool collectedUnmarked_ = false;
  Int32 collectedLowest_ = std::numeric_limits<Int32>::max();
  Int32 collectedHighest_ = 0;
  Int32 keyColumnCount_ = 1;
  bool ignoreCase_ = false;
  bool standardNulls_ = true;
  UInt64 keysVisited_ = 0;
  UInt64 boundTests_ = 0;
  UInt64 keysPlaced_ = 0;
  // The start key of a walk compared with the bound it searched for
  // (bound nil: none), in value order; it answers CompareValue for that key
  // until the walk moves on.
  struct Searched {
    const Bound* bound = nullptr;
    Int32 result = 0;
  };
  Searched searched_;
  // The last build's walks, whether a key was collected, whether the end
  // key still lags the last key collected (the span's keys: spanStart_,
  // spanEnd_ below).
  Int32 spanWalks_ = 0;
  Int32 oneKeyRow_ = -1;
  bool rowsLeft_ = false;
  bool spanStarted_ = false;
  // The span's keys are copied (the cursor is in index order; see SpanKeyIn).
  bool spanKept_ = false;
  bool spanEndBehind_ = false;
  // The span is the one key it started on, kept once (spanEnd_ unused).
  bool spanEndIsStart_ = false;
  // The node RepeatPointLookup last found to name one key (nil: none), its
  // key's columns and case, and whether its operand is one value (not a
  // row value).
  const TQLXExprToken* repeatNode_ = nullptr;
  Int32 repeatKeyColumns_ = 1;
  bool repeatIgnoreCase_ = false;
  bool repeatOneValue_ = true;
  // The key is that one value, and one INTEGER column of the index
  // (RepeatedIntegerKey).
  bool repeatInteger_ = false;
  // The reference the operand's value last was and the column value it
  // stood for, found to describe the datum alike (see OperandValueOf):
  // the same pair again needs no comparison of their descriptions.
  mutable const TQLXValue* repeatReference_ = nullptr;
  mutable const TQLXValue* repeatTarget_ = nullptr;
  // The keys of a leaf a walk compares with its stop bound one by one
  // before it searches for the leaf's edge (KnownWithinStop).
  static constexpr Int32 kStopTestsPerLeaf = 2;
  // The leaf KnownWithinStop last searched (its block number, 0: none), its
  // last entry found within the stop bound, and the key it reads entries with.
  Int32 edgeLeaf_ = 0;
  Int32 edgeInside_ = -1;
  std::unique_ptr<TQLXIndexKey> leafEdge_;
  // The keys of the last build's span (HasKeySpan).
  std::unique_ptr<TQLXContainedIndexKeyValues> spanStart_;
  std::unique_ptr<TQLXContainedIndexKeyValues> spanEnd_;
};

}  // namespace qlx
