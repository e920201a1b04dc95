// Filters of a local cursor: each turns a condition on the cursor's rows into
// a bitmap of the row numbers that satisfy it.
//
// TQLXExprFilter holds a condition compiled from a filter text (or, as a
// TQLXQueryFilter, a statement's WHERE or join condition it borrows) whose
// nodes the optimiser annotates through TQLXFilterExpr's hooks; evaluation
// walks the annotated tree: index-optimised nodes through the index bitmap
// builders, the others row by row, AND as intersection and OR as union.
// A node that refers to a column but is none of the shapes the index can
// answer (a Boolean column on its own, say) is evaluated row by row too.
//
// The range filters bound the index walk of the cursor: a key range set by
// the client (TQLXRangeFilter), a range taken from a very selective result
// (TQLXExprRangeFilter) and the rows at a span of index positions
// (TQLXSeqRangeFilter). A range merged from several (the level's combined
// range) keeps the envelope of their keys and the intersection of their rows.
//
// TQLXLocalFilters is a level's list: it hands out handles and keeps its
// filters ordered by kind, then (when asked) by optimisation level, so that
// the index-only filters come first and every other filter tests only the
// rows the ones before it let through.
//
// Modes of Evaluate: 0 builds the bitmap from nothing; 2 (restrict) takes the
// bitmap as the candidates and removes the rows that fail.
//
// Thread safety: none; one cursor, one session's thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qlxbitmap.h"
#include "qlxcatexpr.h"
#include "qlxcursor.h"
#include "qlxexprtree.h"
#include "qlxfilterlevels.h"
#include "qlxindexkey.h"
#include "qlxjoinhash.h"
#include "qlxlocaleval.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXExprFilter;
class TQLXFilterIndexNavigator;
class TQLXFilterRowsetNavigator;
class TQLXIndexKeyLayout;
class TQLXIndexTreeHost;
class TQLXLocalFilter;

// Filter kinds, in the order a filter list keeps them.
constexpr Int32 FILTER_KIND_KEY_RANGE = 0;
constexpr Int32 FILTER_KIND_EXPRESSION = 1;
constexpr Int32 FILTER_KIND_EXPR_RANGE = 2;
constexpr Int32 FILTER_KIND_SEQ_RANGE = 3;

// Optimisation levels of a filter or node.
constexpr Int32 FILTER_LEVEL_ROW_SCAN = 0;
constexpr Int32 FILTER_LEVEL_PARTIAL = 1;
constexpr Int32 FILTER_LEVEL_INDEX = 2;

// Evaluation modes.
constexpr Int32 FILTER_MODE_BUILD = 0;
constexpr Int32 FILTER_MODE_RESTRICT = 2;

// Whether count of size row slots is under 2 percent (a result an indexed
// cursor turns into a key range); computed in 64 bits, so no table size
// overflows it.
bool IsVerySelective(Int64 count, Int64 size);

// Whether node compares a column with another column, either of them an
// outer table's (a join link's ON condition), or with a constant or a `?`
// marker (a lookup's WHERE): evaluating it reads values that already hold
// theirs and nothing of its context but the row it stands on, which it puts
// back.
inline bool ComparesPlainOperands(const TQLXExprToken* node) {
  if (node == nullptr || node->Kind != nkBinaryOperator || !IsComparisonOp(node->Op)) return false;
  // 2: a column, 1: a value that holds its own, 0: anything else.
  const auto plain = [](const TQLXExprToken* side) -> Int32 {
    if (side == nullptr) return 0;
    switch (side->Kind) {
      case nkColumn:
      case nkOuterColumn:
        return 2;
      case nkConstant:
      case nkDynamicParameter:
        return 1;
      default:
        return 0;
    }
  };
  const Int32 left = plain(node->Left());
  const Int32 right = plain(node->Right());
  return left != 0 && right != 0 && left + right >= 3;
}

// The compiled condition of an expression filter; its names bind to the
// filter's cursor columns and its estimates come from the cursor's table and
// indexes.
class TQLXFilterExpr : public TQLXCatalogExpr {
 public:
  // REQUIRES: filter outlives the expression.
  TQLXFilterExpr(TQLXExprFilter& filter, TQLXFilterOwner& owner);
  ~TQLXFilterExpr() override;

  TQLXExprFilter& Filter() const { return filter_; }
  TQLXFilterOwner& Owner() const { return owner_; }

  std::string GetDescription() const override { return "filter expression"; }
  // One expression in the filter grammar.
  TQLXExprTokenPtr Parse() override;
  // Validated as a filter: a Boolean condition over the cursor's columns.
  void Validate() override;
  void TextChanged() override;
  bool AllowTableQualifier() const override { return true; }
  std::string GetColumnTableName(const TQLXExprToken& node) override;
  // A column name binds to the cursor column of that name.
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) override;
  // A text index of the cursor's on the column.
  bool HasTextIndex(const TQLXExprToken& column) override;
  // The table's row size, live row count and name.
  Int32 GetRowCost() override;
  Int32 GetRowCount() override;
  std::string GetScanName() override;
  // The index, row estimate and cost of one condition node.
  void EstimateCondition(TQLXExprToken& condition, bool useCosts) override;
  // The base optimisation; the root's level becomes the filter's.
  void Optimize() override;

 private:
  // The index, estimate and cost of a comparison or predicate on columns.
  void EstimateIndexed(TQLXExprToken& node, bool useCosts);
  // A constant condition that is not true under an AND: no scan at all.
  void EstimateConstant(TQLXExprToken& node);

  TQLXExprFilter& filter_;
  TQLXFilterOwner& owner_;
};

// The condition of a query filter: the query's own tree, borrowed unless it
// was handed over.
class TQLXQueryFilterExpr : public TQLXFilterExpr {
 public:
  using TQLXFilterExpr::TQLXFilterExpr;
  ~TQLXQueryFilterExpr() override;

  bool OwnsTree() const override { return ownsTree_; }
  void SetOwnsTree(bool value) { ownsTree_ = value; }

 private:
  bool ownsTree_ = false;
};

class TQLXLocalFilter : public TQLXFilter {
 public:
  TQLXLocalFilter(TQLXFilterOwner& owner, Int32 kind, Int32 level);
  ~TQLXLocalFilter() override;

  TQLXFilterOwner& Owner() const { return owner_; }
  Int32 Kind() const { return kind_; }
  Int32 Level() const { return level_; }
  void SetLevel(Int32 level) { level_ = level; }
  Int32 Position() const { return position_; }
  bool Dependents() const { return dependents_; }
  bool Active() const { return active_; }
  // The rows that pass; a point lookup's one row (or none), or a join
  // hash's few, are written in when first asked for.
  TQLXSparseBitmap& Bitmap() {
    WriteUnwrittenRow();
    bitmapEmpty_ = false;
    return bitmap_;
  }
  const TQLXSparseBitmap& Bitmap() const {
    WriteUnwrittenRow();
    return bitmap_;
  }
  // The bitmap's size, set without writing an unwritten row.
  Int32 BitmapSize() const { return bitmap_.Size(); }
  void SetBitmapSize(Int32 size) { bitmap_.SetSize(size); }
  // The rows the last build left out of the bitmap (see LeaveRowsUnwritten),
  // which are its members once written; false when the bitmap is written.
  // Good until the filter changes.
  bool UnwrittenRows(std::span<const Int32>& rows) const {
    if (!unwritten_) return false;
    rows = unwrittenRows_;
    return true;
  }
  // The row ids of the index entries UnwrittenRows' rows were found by, in
  // the same order, when the build knew them (0: the entry carries none);
  // empty otherwise.
  std::span<const Int32> UnwrittenRowIds() const {
    return unwritten_ ? std::span<const Int32>(unwrittenRowIds_) : std::span<const Int32>();
  }

  // Inactive empties the bitmap.
  virtual void SetActive(bool flag);
  void SetPosition(Int32 n) { position_ = n; }
  void SetDependents(bool flag) { dependents_ = flag; }
  virtual void Prepare(Int32 /*index*/) {}
  virtual void Unprepare() {}
  virtual void Optimize() {}
  virtual void Merge(TQLXLocalFilter& /*other*/) {}
  // Builds (mode 0) or restricts (mode 2) the bitmap; index: the level's.
  virtual void Evaluate(Int32 mode, Int32 index) = 0;
  virtual bool RowPasses(TQLXRowValues& values);
  // Grows the size to rowNumber; the bit follows RowPasses.
  void UpdateRow(Int32 rowNumber, TQLXRowValues& values);
  virtual void AddRowChecked(Int32 rowNumber, TQLXRowValues& values);
  void RemoveRow(Int32 rowNumber);

  // The navigators, made on first use.
  TQLXFilterRowsetNavigator& RowsetNavigator();
  TQLXFilterIndexNavigator& IndexNavigator(Int32 index);
  // The key layout of index, selected as a navigator selects it; no
  // navigator is made for it (a range filter that only holds keys needs none).
  const TQLXIndexKeyLayout& KeyLayout(Int32 index);
  // Rows read, index keys visited, keys compared with a walk's bounds and
  // keys placed one by one (the rest a walk took a leaf's run at a time)
  // by this filter's builders so far.
  UInt64 RowsRead() const;
  UInt64 KeysVisited() const;
  UInt64 BoundTests() const;
  UInt64 KeysPlaced() const;
  // How many times switching the filter off cleared a bitmap that may have
  // held rows.
  UInt64 BitmapClears() const { return bitmapClears_; }
  // When every row of the bitmap lies in one run of keys of an index, as the
  // last build's index walks found them: that index and the run's first and
  // last key. False when not known: no such walk bounded the build, or rows
  // changed since.
  bool KeySpan(Int32& index, const TQLXKeyValues*& start, const TQLXKeyValues*& end) const;
  // When the last build was one walk to the one key an equality on every
  // column of a unique index names (a point lookup): that index's
  // navigator, which stands on the row's entry when it found one, and the
  // row (0: none). Nothing when not known, or rows changed since.
  TQLXFilterIndexNavigator* PointLookup(Int32& row) const;
  // The navigator the last build noted as its point lookup's (nil: none).
  TQLXFilterIndexNavigator* PointNavigator() const { return point_; }

 protected:
  void GrowTo(Int32 rowNumber);
  // No span known (KeySpan false).
  void ForgetSpan() {
    spanIndex_ = -1;
    spanEndIsStart_ = false;
    keptStart_ = nullptr;
    keptEnd_ = nullptr;
    point_ = nullptr;
  }
  // The build's rows lie in the keys of index from start to end, as well as
  // in the span known so far (on another index: that span stays).
  void NarrowSpan(Int32 index, const TQLXKeyValues& start, const TQLXKeyValues& end);
  // The same for keys that stay as they are until the filter's next build
  // (a navigator of this filter's, after the build's last walk): with no
  // span known yet they are the span, not copied.
  void KeepSpan(Int32 index, const TQLXKeyValues& start, const TQLXKeyValues& end);
  // The build was navigator's point lookup (see PointLookup).
  void NotePointLookup(TQLXFilterIndexNavigator& navigator) { point_ = &navigator; }
  // The bitmap a build fills from nothing: rows left unwritten by the build
  // before are dropped, not written.
  TQLXSparseBitmap& BuildTarget() {
    unwritten_ = false;
    bitmapEmpty_ = false;
    return bitmap_;
  }
  bool IsOwnBitmap(const TQLXSparseBitmap& bitmap) const { return &bitmap == &bitmap_; }
  // The build's result is row alone (0: none), left out of the bitmap until
  // the bitmap is asked for: a point lookup built again and again (a join's
  // inner side once per outer row) spares the bitmap's clearing and setting.
  // Inlined always: once per outer row of a join, and the call cost more
  // than the steps.
  [[gnu::always_inline]] void LeaveRowUnwritten(Int32 row) {
    unwrittenRows_.clear();
    unwrittenRowIds_.clear();
    if (row > 0) unwrittenRows_.push_back(row);
    unwritten_ = true;
  }
  // The same for the build's result rows (distinct, at most the bitmap's
  // size): a join hash's few rows per outer row; rowIds, when given, those
  // of the index entries the rows were found by (see UnwrittenRowIds).
  void LeaveRowsUnwritten(std::span<const Int32> rows, std::span<const Int32> rowIds = {}) {
    unwrittenRows_.assign(rows.begin(), rows.end());
    if (rowIds.size() == rows.size()) unwrittenRowIds_.assign(rowIds.begin(), rowIds.end());
    else unwrittenRowIds_.clear();
    unwritten_ = true;
  }

 private:
  // A count of the builders summed over the index navigators made.
  UInt64 SumOverIndexNavigators(UInt64 (TQLXFilterIndexNavigator::*count)() const) const;

  TQLXFilterOwner& owner_;
  Int32 kind_;
  Int32 level_;
  Int32 position_ = 0;
  bool dependents_ = false;
  bool active_ = false;
  Int32 spanIndex_ = -1;
  std::unique_ptr<TQLXContainedIndexKeyValues> spanStart_;
  std::unique_ptr<TQLXContainedIndexKeyValues> spanEnd_;
  // The span is one key, kept once in spanStart_ (spanEnd_ unused).
  bool spanEndIsStart_ = false;
  // The span's keys where KeepSpan left them (nil: in spanStart_, spanEnd_).
  const TQLXKeyValues* keptStart_ = nullptr;
  const TQLXKeyValues* keptEnd_ = nullptr;
  TQLXFilterIndexNavigator* point_ = nullptr;
  void WriteUnwrittenRow() const;
  // The rows the bitmap holds once written, while unwritten_.
  mutable bool unwritten_ = false;
  std::vector<Int32> unwrittenRows_;
  std::vector<Int32> unwrittenRowIds_;
  mutable TQLXSparseBitmap bitmap_;
  // No member was set since the bitmap was last cleared: a filter switched
  // off again and again without a build (a cursor's range filters, reset
  // on every build of a join's inner side) skips clearing it.
  mutable bool bitmapEmpty_ = true;
  UInt64 bitmapClears_ = 0;
  std::unique_ptr<TQLXFilterRowsetNavigator> rowsetNavigator_;
  std::unique_ptr<TQLXIndexTreeHost> tree_;
  std::vector<std::unique_ptr<TQLXFilterIndexNavigator>> indexNavigators_;
};

class TQLXExprFilter : public TQLXLocalFilter {
 public:
  // The context is copied; call Create (or CreateQuery) next.
  TQLXExprFilter(TQLXFilterOwner& owner, const TQLXLocalEvaluatorContext& context);
  ~TQLXExprFilter() override;

  // Makes the expression (two steps: the kind of expression is virtual).
  void Create();
  TQLXFilterExpr& Expression() const { return *expression_; }
  TQLXLocalEvaluatorContext& Context() { return context_; }
  TQLXLocalExprEvaluator& Evaluator() const;

  void Prepare(Int32 index) override;
  void Unprepare() override;
  void Optimize() override;
  void Evaluate(Int32 mode, Int32 index) override;
  bool RowPasses(TQLXRowValues& values) override;
  void AddRowChecked(Int32 rowNumber, TQLXRowValues& values) override;

  // The node into bitmap (mode 0 or 2); the context is pushed by Evaluate.
  void EvaluateNode(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  // A build from nothing (Evaluate, mode 0, the bitmap's size size) where
  // the last build was a point lookup and found its key again by the
  // condition's operand as it now stands: what that build leaves, made by
  // the lookup alone. The row found (0: none); -1, nothing changed, where
  // the build would take another way (a NULL operand, say); -1 with restart
  // set where a read asked for a restart (the filter's point lookup is then
  // forgotten, its walk half made: only a build follows).
  Int32 RepeatPointLookup(Int32 size, bool& restart);
  // RepeatPointLookup's short way, where the condition's operand is an
  // outer column holding a present INTEGER, the index's key is that one
  // column and its kept pages find the key's entry: the same state, the row
  // found. 0, nothing of the build's changed, where it does not apply
  // (RepeatPointLookup must follow).
  Int32 RepeatIntegerLookup(Int32 size);
  // The row RepeatIntegerLookup would find for its operand as it now
  // stands, where that operand is an outer column read in place (no
  // context installed: a join's walk reads its FROM items as the filter
  // does), with none of the build's state written: the filter still shows
  // the last build's row, and its index walk stays where it stood unless
  // the leaves it holds could not answer (it stands on the row found then).
  // 0 where the short way does not apply or finds no row within size.
  Int32 PeekIntegerLookup(Int32 size);
  // Evaluates the node's operands that hold no column (comparison values,
  // bounds, list values, patterns). REQUIRES: the context is installed.
  void EvaluateOperands(TQLXExprToken& node);
  // The index for the node's column operand: the node's own, else the one
  // found for the column (stored in the node); -1 when none fits.
  Int32 IndexFor(TQLXExprToken& node);
  // Runs evaluate(evaluator) with the filter's context installed, no
  // current row in it. A condition that compares a column with a column, a
  // constant or a `?` (a join's ON condition, evaluated once per outer row;
  // a lookup, once per run) changes nothing in its context: the filter's
  // own is installed in place of a copy of it.
  template <typename Evaluate>
  decltype(auto) InOwnContext(Evaluate evaluate) {
    return InContext(Evaluator(), ComparesPlainOperands(expression_->Root()), evaluate);
  }
  // Row-by-row evaluations since creation (tests count the work).
  UInt64 RowEvaluations() const { return rowEvaluations_; }
  void CountRowEvaluation() { ++rowEvaluations_; }

 protected:
  virtual std::unique_ptr<TQLXFilterExpr> CreateExpression();

 private:
  // InOwnContext on evaluator, with the condition's operands plain (the
  // context installed in place) or not.
  template <typename Evaluate>
  decltype(auto) InContext(TQLXLocalExprEvaluator& evaluator, bool plainOperands,
                           Evaluate evaluate) {
    if (plainOperands) {
      TQLXLocalContextInPlace scope(evaluator, context_, nullptr);
      return evaluate(evaluator);
    }
    TQLXLocalContextScope scope(evaluator, context_);
    scope.Context().CurrentRow = nullptr;
    return evaluate(evaluator);
  }
  // read() with the operand of the condition root evaluated as
  // RepeatPointLookup evaluates it, in the filter's context.
  template <typename Read>
  void WithRepeatOperand(TQLXExprToken& root, Read read);
  // What a repeated point lookup that found row (0: none) leaves of the build.
  void NoteRepeatedLookup(TQLXFilterIndexNavigator& navigator, Int32 size, Int32 row);
  void EvaluateRowByRow(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  void EvaluateConstant(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  void EvaluateAnd(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  void EvaluateOr(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  void EvaluateIndexed(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  // An integer column IN an uncorrelated sub-query, with an index on the
  // column: one index walk per member of the result, when that reads less
  // than the row scan would; false (nothing done) when the row scan must
  // answer.
  bool EvaluateInMembers(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  // Whether node is from, or reached from it through ANDs evaluated by parts.
  static bool OnAndSpine(const TQLXExprToken* from, const TQLXExprToken& node);
  void EvaluateExtreme(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  void EvaluateTextSearch(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode);
  // The rows of some index of the cursor (primary key first), else every
  // live row.
  void SelectAllRows(TQLXSparseBitmap& bitmap);

  // The expression and the repeat's judgements (read by a join's every
  // repeated probe) come before the context, whose size would put them on
  // lines of their own.
  std::unique_ptr<TQLXFilterExpr> expression_;
  UInt64 rowEvaluations_ = 0;
  // What RepeatPointLookup found of the condition it last made a lookup
  // for (nil: none yet): its operands plain, its compared operand one to
  // evaluate (a value, not a column).
  const TQLXExprToken* repeatRoot_ = nullptr;
  bool repeatPlain_ = false;
  bool repeatEvaluates_ = false;
  TQLXLocalEvaluatorContext context_;
};

// A new inactive expression filter over context for a filter text: parsed
// and validated (compile errors pass as 700), prepared as a filter with the
// flags, prepared for evaluation and optimised (estimates when asked) for
// the level's index.
std::unique_ptr<TQLXExprFilter> CreateTextFilter(TQLXFilterOwner& owner,
                                                 const TQLXLocalEvaluatorContext& context,
                                                 const std::string& text, bool caseInsensitive,
                                                 bool estimate, bool noPartialCompare,
                                                 Int32 levelIndex);

// A filter over a statement's condition tree, which the query keeps.
class TQLXQueryFilter : public TQLXExprFilter {
 public:
  using TQLXExprFilter::TQLXExprFilter;
  ~TQLXQueryFilter() override;
  TQLXQueryFilterExpr& QueryExpression() const;

  // A join filter evaluated once per outer row: when no index answers it and
  // its condition holds an equality the join hash keys, its evaluations go
  // through the hash (qlxjoinhash.h).
  void UseJoinHash();
  bool HasJoinHash() const { return joinHash_ != nullptr; }
  void Evaluate(Int32 mode, Int32 index) override;

 protected:
  std::unique_ptr<TQLXFilterExpr> CreateExpression() override;

 private:
  std::unique_ptr<TQLXJoinHash> joinHash_;
};

// A key range over one index: rows whose key lies from start to end.
class TQLXRangeFilter : public TQLXLocalFilter {
 public:
  explicit TQLXRangeFilter(TQLXFilterOwner& owner, Int32 kind = FILTER_KIND_KEY_RANGE,
                           Int32 level = FILTER_LEVEL_INDEX);
  ~TQLXRangeFilter() override;

  // Inactive also clears the merged flag.
  void SetActive(bool flag) override;
  // Key buffers for index (once; again when the index changed).
  void Prepare(Int32 index) override;
  void Unprepare() override;
  void Merge(TQLXLocalFilter& other) override;
  void Evaluate(Int32 mode, Int32 index) override;
  bool RowPasses(TQLXRowValues& values) override;
  void AddRowChecked(Int32 rowNumber, TQLXRowValues& values) override;

  // Active and merged over index from start to end, its bitmap left empty:
  // a range that only bounds an index walk (a point lookup's one key). One
  // key given as both bounds is copied once and serves as both.
  void SetKeysOnly(Int32 index, const TQLXKeyValues& start, const TQLXKeyValues& end);
  bool KeysAllocated() const { return start_ != nullptr; }
  Int32 Index() const { return index_; }
  bool Merged() const { return merged_; }
  // The bounds to write into: an end that is the start's key gets its own
  // copy first. REQUIRES: KeysAllocated().
  TQLXContainedIndexKeyValues& StartKey();
  TQLXContainedIndexKeyValues& EndKey();
  // The bounds to read (the end may be the start's key). REQUIRES:
  // KeysAllocated().
  const TQLXKeyValues& StartBound() const { return *start_; }
  const TQLXKeyValues& EndBound() const { return endIsStart_ ? *start_ : *end_; }

 protected:
  // The start key to write a range of one key into, the end left as it is
  // (not copied first as StartKey copies it); SetEndIsStart then makes that
  // key both bounds. REQUIRES: KeysAllocated().
  TQLXContainedIndexKeyValues& UnpartedStartKey() { return *start_; }
  void SetEndIsStart() { endIsStart_ = true; }

 private:
  void PartEnd();

  Int32 index_ = -1;
  bool merged_ = false;
  // The end bound is the start key (end_ is stale meanwhile).
  bool endIsStart_ = false;
  std::unique_ptr<TQLXContainedIndexKeyValues> start_;
  std::unique_ptr<TQLXContainedIndexKeyValues> end_;
  // A row's key, loaded by the owner for the range test.
  std::unique_ptr<TQLXContainedIndexKeyValues> rowKey_;
};

// The key range of the rows a very selective result holds, or of the run of
// keys the filters' index walks found them in (its bitmap is a copy of the
// cursor bitmap when the general combination builds it; empty after a point
// lookup's, which needs only the keys).
class TQLXExprRangeFilter : public TQLXRangeFilter {
 public:
  explicit TQLXExprRangeFilter(TQLXFilterOwner& owner);
  void Evaluate(Int32 mode, Int32 index) override;
  // The same range for the rows whose index entries carried rowIds, with the
  // keys the owner makes of the ids (FilterRowIdKey) instead of reading the
  // rows; false, the bounds left as they were, where it makes none or an id
  // is 0.
  bool EvaluateRowIds(Int32 index, std::span<const Int32> rowIds);

 private:
  std::unique_ptr<TQLXContainedIndexKeyValues> idKey_;
};

// The rows at index positions First..Last of the visible rows.
class TQLXSeqRangeFilter : public TQLXRangeFilter {
 public:
  explicit TQLXSeqRangeFilter(TQLXFilterOwner& owner);
  Int32 First() const { return first_; }
  Int32 Last() const { return last_; }
  void SetSpan(Int32 first, Int32 last) {
    first_ = first;
    last_ = last;
  }
  void Evaluate(Int32 mode, Int32 index) override;

 private:
  Int32 first_ = 0;
  Int32 last_ = 0;
};

// A level's filter list; it owns its filters.
class TQLXLocalFilters {
 public:
  explicit TQLXLocalFilters(TQLXFilterOwner& owner);
  ~TQLXLocalFilters();
  TQLXLocalFilters(const TQLXLocalFilters&) = delete;
  TQLXLocalFilters& operator=(const TQLXLocalFilters&) = delete;

  Int32 Count() const { return static_cast<Int32>(filters_.size()); }
  TQLXLocalFilter& Item(Int32 i) const { return *filters_[static_cast<std::size_t>(i)]; }
  Int32 LastHandle() const { return lastHandle_; }

  // Takes filter, gives it the next handle and answers it.
  TQLXLocalFilter& AddFilter(std::unique_ptr<TQLXLocalFilter> filter, bool sorted);
  // Removes and frees filter.
  void RemoveFilter(TQLXLocalFilter& filter);
  // The filter with handle, its position and dependents flag recorded; nil
  // when none.
  TQLXLocalFilter* FindFilter(Int32 handle);
  bool HasActiveFilter() const;
  bool RowPasses(TQLXRowValues& values);
  void UpdateRow(Int32 rowNumber, TQLXRowValues& values);
  void RemoveRow(Int32 rowNumber);
  void EvaluateFilter(TQLXLocalFilter& filter, Int32 size, Int32 index);
  void EvaluateFrom(Int32 position, Int32 size, Int32 index);
  // Each active filter into bitmap: expression kinds set expressionsUsed,
  // ranges merge into range and set rangesUsed; the first combined is
  // assigned, later ones intersected.
  void CombineInto(TQLXSparseBitmap& bitmap, TQLXRangeFilter& range, bool& combined,
                   bool& rangesUsed, bool& expressionsUsed);
  void Clear();

 private:
  Int32 lastHandle_ = 0;
  std::vector<std::unique_ptr<TQLXLocalFilter>> filters_;
};

}  // namespace qlx
