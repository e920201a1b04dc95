// Filters of a local cursor, their compiled conditions and their lists.
#include "qlxlocalfilter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qlxcolexpr.h"
#include "qlxcolumn.h"
#include "qlxcursorcol.h"
#include "qlxenv.h"
#include "qlxexprtree.h"
#include "qlxfilternav.h"
#include "qlxindex.h"
#include "qlxindexfile.h"
#include "qlxindexkey.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxstrutil.h"
#include "qlxschemaobj.h"
#include "qlxvtablemgr.h"

namespace qlx {

// The division drops the fraction, so the test means under two percent: 19 rows of 1000 give 1 and
// pass, 20 give 2 and do not. A size of zero or less answers false before the division is reached.
bool IsVerySelective(Int64 count, Int64 size) { return size > 0 && count * 100 / size < 2; }

namespace {

// These four operators need a text index; EstimateIndexed sends every other predicate to an
// ordinary column index.
bool IsTextSearch(const TQLXExprToken& node) {
  return node.Kind == nkPredicate && (node.Op == opContains || node.Op == opContainsAny ||
                                      node.Op == opNotContains || node.Op == opNotContainsAny);
}

// The column side of a condition node (comparisons have it on the left).
TQLXExprToken* ColumnSide(const TQLXExprToken& node) {
  return node.Kind == nkBinaryOperator ? node.Left() : node.Item(piSubject);
}

}  // namespace

// ----- TQLXFilterExpr -------------------------------------------------------------

TQLXFilterExpr::TQLXFilterExpr(TQLXExprFilter& filter, TQLXFilterOwner& owner)
    : TQLXCatalogExpr(nullptr, owner.FilterCatalog()), filter_(filter), owner_(owner) {}

// For a TQLXQueryFilterExpr the derived destructor has already run and dropped a borrowed tree, so
// FreeTree does not touch the query's nodes.
TQLXFilterExpr::~TQLXFilterExpr() { FreeTree(); }

// The catalog state of the previous text is reset before parsing starts. The result is null when
// BeginParse gives no parser.
TQLXExprTokenPtr TQLXFilterExpr::Parse() {
  ResetCatalog();
  TQLXExprParser* parser = BeginParse();
  return parser != nullptr ? parser->ParseExpression(pfContains) : nullptr;
}

void TQLXFilterExpr::Validate() { ValidateExpecting(DT_BOOLEAN, ST_NONE, true); }

void TQLXFilterExpr::TextChanged() { TQLXCompiledExpr::TextChanged(); }

// A filter condition has just one table to draw on, so the node does not matter and the cursor's
// virtual table is the answer.
std::string TQLXFilterExpr::GetColumnTableName(const TQLXExprToken& /*node*/) {
  return owner_.FilterManager().VirtualTable().Name();
}

// Columns are bound to the filter owner's own columns; names of any other kind are resolved by the
// base class.
void TQLXFilterExpr::ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  if (expectedKind == nkColumn) return BindOwnColumn(*this, node, owner_.FilterColumns());
  TQLXCatalogExpr::ResolveName(node, expectedKind);
}

bool TQLXFilterExpr::HasTextIndex(const TQLXExprToken& column) {
  return owner_.FilterIndexes().FindTextIndex(column) >= 0;
}

Int32 TQLXFilterExpr::GetRowCost() { return owner_.FilterManager().GetRowSize(); }

Int32 TQLXFilterExpr::GetRowCount() { return owner_.FilterManager().GetRowCount(); }

std::string TQLXFilterExpr::GetScanName() { return owner_.FilterManager().VirtualTable().Name(); }

// Handles a condition without columns that is a direct operand of AND. It is evaluated at once, so
// the evaluator must already be prepared. A true constant changes nothing and its node is left
// alone. A false, null or missing value, as in "x > 5 AND 1 = 0", is estimated by the base class
// without costs.
void TQLXFilterExpr::EstimateConstant(TQLXExprToken& node) {
  const TQLXExprToken* parent = node.Parent();
  if (parent == nullptr || parent->Kind != nkBinaryOperator || parent->Op != opAnd) return;
  filter_.Evaluator().Evaluate(node);
  const TQLXValue* value = node.Value();
  if (value != nullptr && !value->IsNull() && value->GetAsBoolean()) return;
  TQLXCompiledExpr::EstimateCondition(node, false);
  // No index stands behind a constant, so what the base estimate may have put into these two
  // fields is wiped.
  node.IndexNumber = -1;
  node.HintColumns.clear();
}

// Decides whether an index can answer the condition and, if so, marks the node with the index, its
// scan name and, when costs are wanted, the estimated keys and cost. A node that leaves early
// keeps its optimize level, which Optimize later reads from the root.
void TQLXFilterExpr::EstimateIndexed(TQLXExprToken& node, bool useCosts) {
  TQLXExprToken* column = ColumnSide(node);
  if (column == nullptr) return;
  // A sub-query's rows are not in any index: the row scan evaluates it.
  if (node.Kind == nkPredicate && (node.Op == opIn || node.Op == opNotIn) &&
      node.Item(piInValues) != nullptr && node.Item(piInValues)->Kind == nkQuery)
    return;
  TQLXCursorIndexes& indexes = owner_.FilterIndexes();
  // A negative index number means that no index fits the column.
  const Int32 index =
      IsTextSearch(node) ? indexes.FindTextIndex(*column) : indexes.FindIndexForColumns(*column);
  if (index < 0) {
    // Without an index the node only gets the column's text as a hint.
    node.HintColumns = GetSQLText(column, false, false, false);
    return;
  }
  // The pattern and search values read below, and the navigator's estimate, come from the
  // operands, so these are evaluated first.
  filter_.EvaluateOperands(node);
  TQLXFilterIndexNavigator& navigator = filter_.IndexNavigator(index);
  Int32 estimate = 0;
  if (node.Kind == nkPredicate && (node.Op == opLike || node.Op == opNotLike)) {
    // A prefix walk needs an order that a prefix keeps: the binary collation.
    const TQLXValue* pattern = node.Item(piPattern)->Value();
    const std::string text =
        pattern != nullptr && !pattern->IsNull() ? pattern->GetAsString() : std::string();
    // All four tests must hold. A null pattern was read as empty text above and is refused here by
    // the null test; a pattern such as "ab_%" is refused because of its underscore.
    const bool prefix = pattern != nullptr && !pattern->IsNull() &&
                        CollationLocale(column->Collation) == 0 &&
                        text.find('_') == std::string::npos && IsPrefixPattern(text, '%', '\0');
    node.ExactLookup = prefix;
    node.PartialLength = 0;
    if (prefix) {
      // The wildcards are stripped from a copy; only the returned length is kept on the node.
      std::string stripped = text;
      node.PartialLength = StripTrailingWildcards(stripped, '%', '\0');
    }
  }
  if (IsTextSearch(node)) {
    const TQLXValue* search = node.Item(piPattern)->Value();
    TQLXIndex& textIndex = *indexes.GetItem(index);
    const std::string text =
        search != nullptr && !search->IsNull() ? search->GetAsString() : std::string();
    std::unique_ptr<TQLXWordList> words = textIndex.GetWords(text, true);
    std::vector<std::string> list;
    for (Int32 i = 0; i < words->Count(); ++i) list.push_back(words->Word(i).Text());
    // Words that cannot be found by lookup force a walk over the whole index, which is why the
    // estimate below then counts all keys.
    const bool exact = words->SearchesByLookup(column->Collation);
    node.ExactLookup = exact;
    if (useCosts) {
      estimate = exact ? navigator.EstimateWordKeys(node, list) : navigator.EstimateAllKeys();
    }
  } else if (useCosts) {
    estimate = navigator.EstimateKeyCount(node);
  }
  // The node counts as answered by the index from here on, even when useCosts is false and
  // RowCount and Cost stay as they were.
  node.OptimizeLevel = FILTER_LEVEL_INDEX;
  node.IndexNumber = index;
  node.ScanName = GetScanName() + "." + indexes.GetItem(index)->Name();
  node.HintColumns.clear();
  if (useCosts) {
    node.RowCount = estimate;
    node.Cost = navigator.KeysCost(estimate);
    // Negated text searches also pay the row cost for each estimated key. The cast widens before
    // multiplying: 100000 keys at a row cost of 30000 make 3000000000, which no longer fits an
    // Int32.
    if (node.Op == opNotContains || node.Op == opNotContainsAny)
      node.Cost += static_cast<Int64>(estimate) * GetRowCost();
  }
}

// Splits conditions three ways: those without columns go to EstimateConstant, comparisons and
// predicates to EstimateIndexed, and the rest stay untouched. AND and OR are binary operators too,
// but they are not comparisons and so return unchanged.
void TQLXFilterExpr::EstimateCondition(TQLXExprToken& condition, bool useCosts) {
  if (!ExprContainsColumnRef(&condition)) return EstimateConstant(condition);
  switch (condition.Kind) {
    case nkBinaryOperator:
      if (IsComparisonOp(condition.Op)) EstimateIndexed(condition, useCosts);
      return;
    case nkPredicate:
      EstimateIndexed(condition, useCosts);
      return;
    default:
      // Functions, row values and other operators are answered row by row.
      return;
  }
}

// The base class estimates the tree first, because the root's level is then copied to the filter.
// TQLXLocalFilters::EvaluateFilter uses that level to choose between a build from the index and a
// test of the rows left by earlier filters. Without a tree the filter counts as a row scan.
void TQLXFilterExpr::Optimize() {
  TQLXCatalogExpr::Optimize();
  filter_.SetLevel(Root() != nullptr ? Root()->OptimizeLevel : FILTER_LEVEL_ROW_SCAN);
}

TQLXQueryFilterExpr::~TQLXQueryFilterExpr() {
  // A borrowed tree is the query's: only forgotten here.
  if (!ownsTree_) SetTree(nullptr);
}

// ----- TQLXLocalFilter ------------------------------------------------------------

TQLXLocalFilter::TQLXLocalFilter(TQLXFilterOwner& owner, Int32 kind, Int32 level)
    : owner_(owner), kind_(kind), level_(level), bitmap_(true, false) {}

TQLXLocalFilter::~TQLXLocalFilter() = default;

// Writes rows that an evaluation left in a list into the bitmap, on first need. The bitmap may
// still hold an earlier build, so it is cleared before the bits are set. Further calls do nothing
// until rows are left unwritten again.
void TQLXLocalFilter::WriteUnwrittenRow() const {
  if (!unwritten_) return;
  bitmapEmpty_ = false;
  bitmap_.ClearKeepingNodes();
  for (const Int32 row : unwrittenRows_) bitmap_.SetBit(row);
  unwritten_ = false;
}

// Switching off throws away the result: rows not yet written are dropped, the bitmap is cleared
// and the key span forgotten. The bitmapEmpty_ flag spares a second clearing, and bitmapClears_
// counts those really done. Switching on only sets the flag; the rows come from a later
// evaluation.
void TQLXLocalFilter::SetActive(bool flag) {
  active_ = flag;
  if (!flag) {
    unwritten_ = false;
    if (!bitmapEmpty_) {
      bitmap_.ClearAll();
      bitmapEmpty_ = true;
      ++bitmapClears_;
    }
    ForgetSpan();
  }
}

bool TQLXLocalFilter::RowPasses(TQLXRowValues& /*values*/) { return true; }

// The bitmap only ever grows here; a smaller row number leaves its size alone.
void TQLXLocalFilter::GrowTo(Int32 rowNumber) {
  if (rowNumber > bitmap_.Size()) bitmap_.SetSize(rowNumber);
}

// Pending rows are written first, or the later write would clear the bitmap and lose this change.
// The key span described the rows as last evaluated and may not cover the changed row, so it is
// forgotten.
void TQLXLocalFilter::UpdateRow(Int32 rowNumber, TQLXRowValues& values) {
  WriteUnwrittenRow();
  ForgetSpan();
  GrowTo(rowNumber);
  if (RowPasses(values)) {
    // The flag must drop before a bit is set; otherwise SetActive(false) would skip the clearing
    // and leave the bit behind.
    bitmapEmpty_ = false;
    bitmap_.SetBit(rowNumber);
  } else {
    bitmap_.ClearBit(rowNumber, false);
  }
}

// Sets the bit without any test. The expression and range filters call this first for the
// bookkeeping and then clear the bit again if the row fails their own condition.
void TQLXLocalFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues& /*values*/) {
  WriteUnwrittenRow();
  ForgetSpan();
  GrowTo(rowNumber);
  bitmapEmpty_ = false;
  bitmap_.SetBit(rowNumber);
}

void TQLXLocalFilter::RemoveRow(Int32 rowNumber) {
  WriteUnwrittenRow();
  ForgetSpan();
  GrowTo(rowNumber);
  bitmap_.ClearBit(rowNumber, false);
}

TQLXFilterRowsetNavigator& TQLXLocalFilter::RowsetNavigator() {
  if (!rowsetNavigator_) rowsetNavigator_ = std::make_unique<TQLXFilterRowsetNavigator>(*this, owner_);
  return *rowsetNavigator_;
}

// Navigators are made on first use, one for each index, and share a single tree over the index
// file. The index must not be negative, since the cast would turn it into a huge slot number.
TQLXFilterIndexNavigator& TQLXLocalFilter::IndexNavigator(Int32 index) {
  const auto slot = static_cast<std::size_t>(index);
  if (slot >= indexNavigators_.size()) indexNavigators_.resize(slot + 1);
  if (!indexNavigators_[slot]) {
    if (!tree_)
      tree_ = std::make_unique<TQLXIndexFileTree>(*owner_.FilterManager().GetIndexFile());
    indexNavigators_[slot] =
        std::make_unique<TQLXFilterIndexNavigator>(*this, owner_, *tree_, index);
  }
  return *indexNavigators_[slot];
}

// Gives the bounds of the last evaluation, either the borrowed keys or the filter's own copies.
// Both pointers may name the same key object when the span is a single key. On false the arguments
// are left untouched.
bool TQLXLocalFilter::KeySpan(Int32& index, const TQLXKeyValues*& start,
                              const TQLXKeyValues*& end) const {
  if (spanIndex_ < 0) return false;
  index = spanIndex_;
  if (keptStart_ != nullptr) {
    start = keptStart_;
    end = keptEnd_;
    return true;
  }
  start = spanStart_.get();
  end = spanEndIsStart_ ? spanStart_.get() : spanEnd_.get();
  return true;
}

TQLXFilterIndexNavigator* TQLXLocalFilter::PointLookup(Int32& row) const {
  if (point_ == nullptr || point_->OneKeyRow() < 0) return nullptr;
  row = point_->OneKeyRow();
  return point_;
}

// A first span is kept by address, without copying, so the caller's keys must stay alive and
// unchanged until the span is forgotten or narrowed. A second span narrows the first.
void TQLXLocalFilter::KeepSpan(Int32 index, const TQLXKeyValues& start,
                               const TQLXKeyValues& end) {
  if (spanIndex_ >= 0) return NarrowSpan(index, start, end);
  spanIndex_ = index;
  keptStart_ = &start;
  keptEnd_ = &end;
}

// Intersects the span with another range on the same index: 10 to 50 narrowed by 20 to 90 becomes
// 20 to 50. A range on a different index is ignored, because its keys cannot be compared with
// these; the span then stays wider but still holds.
void TQLXLocalFilter::NarrowSpan(Int32 index, const TQLXKeyValues& start,
                                 const TQLXKeyValues& end) {
  if (spanIndex_ >= 0 && spanIndex_ != index) return;
  const TQLXIndexKeyLayout& layout = KeyLayout(index);
  // The filter's own keys are reused as long as they were made for this very layout object.
  if (!spanStart_ || &spanStart_->Layout() != &layout) {
    spanStart_ = TQLXContainedIndexKeyValues::Create(layout);
    spanEnd_ = TQLXContainedIndexKeyValues::Create(layout);
  }
  if (keptStart_ != nullptr) {
    // Narrowed further: the kept keys become the filter's own first.
    spanStart_->Assign(*keptStart_);
    spanEndIsStart_ = keptStart_ == keptEnd_;
    if (!spanEndIsStart_) spanEnd_->Assign(*keptEnd_);
    keptStart_ = nullptr;
    keptEnd_ = nullptr;
  }
  if (spanIndex_ < 0) {
    spanStart_->Assign(start);
    // One key (a point lookup's): kept once.
    spanEndIsStart_ = &start == &end;
    if (!spanEndIsStart_) spanEnd_->Assign(end);
    spanIndex_ = index;
    return;
  }
  // One key serves as both bounds here. The end needs its own copy before narrowing, or raising
  // the start would move the end as well.
  if (spanEndIsStart_) {
    spanEnd_->Assign(*spanStart_);
    spanEndIsStart_ = false;
  }
  // Ranges that do not meet leave the start above the end: 10 to 20 narrowed by 30 to 40 gives 30
  // to 20.
  if (start.Compare(*spanStart_) > 0) spanStart_->Assign(start);
  if (end.Compare(*spanEnd_) < 0) spanEnd_->Assign(end);
}

// An existing navigator already knows its layout. Otherwise the index is selected in the index
// file, which changes the file's current index as a side effect.
const TQLXIndexKeyLayout& TQLXLocalFilter::KeyLayout(Int32 index) {
  const auto slot = static_cast<std::size_t>(index);
  if (slot < indexNavigators_.size() && indexNavigators_[slot])
    return indexNavigators_[slot]->Layout();
  TQLXIndexManager& file = *owner_.FilterManager().GetIndexFile();
  file.SelectIndexForSearch(index);
  return file.CurrentKeyLayout();
}

UInt64 TQLXLocalFilter::RowsRead() const {
  return rowsetNavigator_ ? rowsetNavigator_->RowsRead() : 0;
}

// Slots of indexes that were never navigated are null and add nothing.
UInt64 TQLXLocalFilter::SumOverIndexNavigators(
    UInt64 (TQLXFilterIndexNavigator::*count)() const) const {
  UInt64 sum = 0;
  for (const auto& navigator : indexNavigators_)
    if (navigator) sum += ((*navigator).*count)();
  return sum;
}

UInt64 TQLXLocalFilter::KeysVisited() const {
  return SumOverIndexNavigators(&TQLXFilterIndexNavigator::KeysVisited);
}

UInt64 TQLXLocalFilter::BoundTests() const {
  return SumOverIndexNavigators(&TQLXFilterIndexNavigator::BoundTests);
}

UInt64 TQLXLocalFilter::KeysPlaced() const {
  return SumOverIndexNavigators(&TQLXFilterIndexNavigator::KeysPlaced);
}

// ----- TQLXExprFilter --------------------------------------------------------------

std::unique_ptr<TQLXExprFilter> CreateTextFilter(TQLXFilterOwner& owner,
                                                 const TQLXLocalEvaluatorContext& context,
                                                 const std::string& text, bool caseInsensitive,
                                                 bool estimate, bool noPartialCompare,
                                                 Int32 levelIndex) {
  // The order matters: Create makes the expression that takes the text, and Prepare readies the
  // tree for the evaluator before Optimize, which evaluates constants and operands while it
  // estimates.
  auto filter = std::make_unique<TQLXExprFilter>(owner, context);
  filter->Create();
  TQLXFilterExpr& expression = filter->Expression();
  expression.SetText(text);
  expression.Prepare();
  expression.SetUseCosts(estimate);
  expression.PrepareFilter(caseInsensitive, noPartialCompare);
  filter->Prepare(levelIndex);
  filter->Optimize();
  return filter;
}

TQLXExprFilter::TQLXExprFilter(TQLXFilterOwner& owner, const TQLXLocalEvaluatorContext& context)
    : TQLXLocalFilter(owner, FILTER_KIND_EXPRESSION, FILTER_LEVEL_ROW_SCAN), context_(context) {}

TQLXExprFilter::~TQLXExprFilter() = default;

// Kept out of the constructor because a virtual call there would not reach TQLXQueryFilter, which
// makes its own kind of expression.
void TQLXExprFilter::Create() { expression_ = CreateExpression(); }

std::unique_ptr<TQLXFilterExpr> TQLXExprFilter::CreateExpression() {
  return std::make_unique<TQLXFilterExpr>(*this, Owner());
}

TQLXLocalExprEvaluator& TQLXExprFilter::Evaluator() const { return Owner().FilterEvaluator(); }

void TQLXExprFilter::Prepare(Int32 /*index*/) {
  if (expression_->Root() == nullptr) return;
  TQLXLocalContextScope scope(Evaluator(), context_);
  Evaluator().PrepareExpr(expression_->Root());
}

// A borrowed tree is left prepared, since it belongs to the query.
void TQLXExprFilter::Unprepare() {
  if (expression_->OwnsTree() && expression_->Root() != nullptr)
    Evaluator().UnprepareExpr(expression_->Root());
}

// Estimating evaluates parts of the condition, so the filter's own context has to be in place for
// the whole call.
void TQLXExprFilter::Optimize() {
  TQLXLocalContextScope scope(Evaluator(), context_);
  expression_->Optimize();
}

void TQLXExprFilter::Evaluate(Int32 mode, Int32 /*index*/) {
  // The old span goes before any return, so that it never outlives the evaluation it described.
  ForgetSpan();
  TQLXExprToken* root = expression_->Root();
  if (BitmapSize() <= 0) return;
  // A build starts from nothing; a restriction from the rows as they stand.
  TQLXSparseBitmap& bitmap = mode == FILTER_MODE_RESTRICT ? Bitmap() : BuildTarget();
  InOwnContext([&](TQLXLocalExprEvaluator& evaluator) {
    // Evaluated on a query walk's row (a join's inner side, once per outer
    // row), the walk's column values it looks up are the walk's own.
    TQLXStableColumnsScope walk(evaluator, TQLXStableWalk::Carried);
    // When restricting, the rows already in the bitmap are the answer and nothing needs doing.
    if (root == nullptr) {
      // No condition: every row passes.
      if (mode != FILTER_MODE_RESTRICT) SelectAllRows(bitmap);
      return;
    }
    EvaluateNode(bitmap, *root, mode);
  });
}

// Tests one row by making it the context's current row. As in an SQL WHERE clause, a null result
// does not pass.
bool TQLXExprFilter::RowPasses(TQLXRowValues& values) {
  TQLXExprToken* root = expression_->Root();
  if (root == nullptr) return true;
  TQLXLocalContextScope scope(Evaluator(), context_);
  scope.Context().CurrentRow = &values;
  Evaluator().Evaluate(*root);
  const TQLXValue* value = root->Value();
  return value != nullptr && !value->IsNull() && value->GetAsBoolean();
}

void TQLXExprFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues& values) {
  TQLXLocalFilter::AddRowChecked(rowNumber, values);
  if (!RowPasses(values)) Bitmap().ClearBit(rowNumber, false);
}

TQLXQueryFilter::~TQLXQueryFilter() = default;

void TQLXQueryFilter::UseJoinHash() { joinHash_ = TQLXJoinHash::For(*this); }

// A join hash that returns false from its Evaluate, or none at all, leads to the ordinary
// evaluation of the condition.
void TQLXQueryFilter::Evaluate(Int32 mode, Int32 index) {
  ForgetSpan();
  // The hash's rows stay out of the bitmap: the cursor sets them into its
  // own when this is its sole filter, and the bitmap is written only when
  // something asks for it.
  if (joinHash_ != nullptr && joinHash_->Evaluate(mode)) {
    LeaveRowsUnwritten(joinHash_->Rows());
    return;
  }
  TQLXExprFilter::Evaluate(mode, index);
}

// The cast holds because CreateExpression makes no other type for this filter.
TQLXQueryFilterExpr& TQLXQueryFilter::QueryExpression() const {
  return static_cast<TQLXQueryFilterExpr&>(Expression());
}

std::unique_ptr<TQLXFilterExpr> TQLXQueryFilter::CreateExpression() {
  return std::make_unique<TQLXQueryFilterExpr>(*this, Owner());
}

// ----- Range filters ----------------------------------------------------------------

TQLXRangeFilter::TQLXRangeFilter(TQLXFilterOwner& owner, Int32 kind, Int32 level)
    : TQLXLocalFilter(owner, kind, level) {}

TQLXRangeFilter::~TQLXRangeFilter() = default;

// Once merged_ is off, the next Merge copies its first range instead of combining it with old
// bounds.
void TQLXRangeFilter::SetActive(bool flag) {
  TQLXLocalFilter::SetActive(flag);
  if (!flag) merged_ = false;
}

// Calling this again for the same index keeps the keys and their values. A change of index
// replaces both, as keys are tied to the layout of one index.
void TQLXRangeFilter::Prepare(Int32 index) {
  if (KeysAllocated() && index == index_) return;
  const TQLXIndexKeyLayout& layout = KeyLayout(index);
  start_ = TQLXContainedIndexKeyValues::Create(layout);
  end_ = TQLXContainedIndexKeyValues::Create(layout);
  endIsStart_ = false;
  index_ = index;
}

// Sets the bounds without building a bitmap. The same object passed for both is recognised by its
// address, and the end is then shared with the start instead of copied.
void TQLXRangeFilter::SetKeysOnly(Int32 index, const TQLXKeyValues& start,
                                  const TQLXKeyValues& end) {
  Prepare(index);
  start_->Assign(start);
  endIsStart_ = &end == &start;
  if (!endIsStart_) end_->Assign(end);
  SetActive(true);
  merged_ = true;
}

// Resetting the index number along with the keys makes the next Prepare allocate again.
void TQLXRangeFilter::Unprepare() {
  start_.reset();
  end_.reset();
  rowKey_.reset();
  endIsStart_ = false;
  index_ = -1;
}

// Gives a shared end its own copy of the start. This has to happen before either bound is written
// alone, which is why StartKey and EndKey both call it.
void TQLXRangeFilter::PartEnd() {
  if (!endIsStart_) return;
  end_->Assign(*start_);
  endIsStart_ = false;
}

TQLXContainedIndexKeyValues& TQLXRangeFilter::StartKey() {
  PartEnd();
  return *start_;
}

TQLXContainedIndexKeyValues& TQLXRangeFilter::EndKey() {
  PartEnd();
  return *end_;
}

void TQLXRangeFilter::Merge(TQLXLocalFilter& other) {
  auto* range = dynamic_cast<TQLXRangeFilter*>(&other);
  // Filters of other kinds, inactive ones and those without keys contribute nothing.
  if (range == nullptr || !range->Active() || !range->KeysAllocated()) return;
  Prepare(range->Index());
  // The first range is copied whole, because there is no earlier result yet to combine it with.
  if (!merged_) {
    start_->Assign(range->StartBound());
    end_->Assign(range->EndBound());
    endIsStart_ = false;
    Bitmap().Assign(range->Bitmap());
    merged_ = true;
    return;
  }
  PartEnd();
  if (range->StartBound().Compare(*start_) < 0) start_->Assign(range->StartBound());
  if (range->EndBound().Compare(*end_) > 0) end_->Assign(range->EndBound());
  Bitmap().AndBitmap(range->Bitmap());
}

void TQLXRangeFilter::Evaluate(Int32 /*mode*/, Int32 index) {
  Prepare(index);
  IndexNavigator(index).BuildKeyRangeBitmap(Bitmap(), *this);
}

// Builds the row's key for this index and compares it with both bounds, which are inclusive. Each
// comparison is limited to the columns its bound holds: with an end of just (5) on a two-column
// index, a row with (5, 9) still passes. A bound with no columns leaves its side open.
bool TQLXRangeFilter::RowPasses(TQLXRowValues& values) {
  if (!KeysAllocated()) return true;
  // The row key is kept between calls and remade only when the layout has changed.
  if (!rowKey_ || &rowKey_->Layout() != &start_->Layout())
    rowKey_ = TQLXContainedIndexKeyValues::Create(start_->Layout());
  TQLXContainedIndexKeyValues* key = rowKey_.get();
  Owner().FilterLoadIndexKey(values, index_, *key);
  TQLXListCompareOptions options;
  options.ColumnCount = start_->Count();
  if (start_->Count() > 0 && key->Compare(*start_, options) < 0) return false;
  const TQLXKeyValues& end = EndBound();
  options.ColumnCount = end.Count();
  return end.Count() == 0 || key->Compare(end, options) <= 0;
}

void TQLXRangeFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues& values) {
  TQLXLocalFilter::AddRowChecked(rowNumber, values);
  if (!RowPasses(values)) Bitmap().ClearBit(rowNumber, false);
}

TQLXExprRangeFilter::TQLXExprRangeFilter(TQLXFilterOwner& owner)
    : TQLXRangeFilter(owner, FILTER_KIND_EXPR_RANGE, FILTER_LEVEL_ROW_SCAN) {}

void TQLXExprRangeFilter::Evaluate(Int32 /*mode*/, Int32 index) {
  Prepare(index);
  RowsetNavigator().GetKeyRange(Bitmap(), index, EndKey(), StartKey());
}

// Turns a list of row ids into the lowest and highest key among them. An empty list or an id of 0
// gives false before any key is touched.
bool TQLXExprRangeFilter::EvaluateRowIds(Int32 index, std::span<const Int32> rowIds) {
  if (rowIds.empty() || std::find(rowIds.begin(), rowIds.end(), 0) != rowIds.end()) return false;
  Prepare(index);
  // One row's key is both bounds, written once. The owner leaves the key
  // untouched when it makes none: the start a shared end reads stays.
  if (rowIds.size() == 1) {
    if (!Owner().FilterRowIdKey(index, rowIds.front(), UnpartedStartKey())) return false;
    SetEndIsStart();
    return true;
  }
  TQLXContainedIndexKeyValues& start = StartKey();
  if (!Owner().FilterRowIdKey(index, rowIds.front(), start)) return false;
  TQLXContainedIndexKeyValues& end = EndKey();
  end.Assign(start);
  if (!idKey_ || &idKey_->Layout() != &start.Layout())
    idKey_ = TQLXContainedIndexKeyValues::Create(start.Layout());
  // Both bounds start at the first id's key. Keys 7, 3, 9 run from 7 to 7, then 3 to 7, then 3 to
  // 9. The start is never above the end, so a key below the start need not be tested against the
  // end.
  for (const Int32 id : rowIds.subspan(1)) {
    Owner().FilterRowIdKey(index, id, *idKey_);
    if (idKey_->Compare(start) < 0) start.Assign(*idKey_);
    else if (idKey_->Compare(end) > 0) end.Assign(*idKey_);
  }
  return true;
}

TQLXSeqRangeFilter::TQLXSeqRangeFilter(TQLXFilterOwner& owner)
    : TQLXRangeFilter(owner, FILTER_KIND_SEQ_RANGE, FILTER_LEVEL_INDEX) {}

// Collects the rows at positions first_ to last_ in index order and records the first and last key
// as bounds. Whenever the navigator reports a restart, the attempt is dropped and the walk begins
// again.
void TQLXSeqRangeFilter::Evaluate(Int32 /*mode*/, Int32 index) {
  Prepare(index);
  for (;;) {
    // Bits set by an abandoned attempt must not survive into the next one.
    Bitmap().ClearAll();
    bool restart = false;
    Owner().FilterGoToSequence(index, first_, restart);
    TQLXIndexNavigator& navigator = Owner().FilterIndexNavigator(index);
    // The index has no row at the first position: the bitmap stays empty and both bounds become
    // null.
    if (!restart && (navigator.IsEOF() || navigator.GetCurrentRow() == 0)) {
      StartKey().SetAllNull();
      EndKey().SetAllNull();
      return;
    }
    if (!restart) StartKey().Assign(navigator.CurrentKey());
    // The end key follows each row, so it is right even if the index ends early. With first_ 3 and
    // last_ 5, at most three rows are set.
    for (Int32 position = first_; !restart && position <= last_; ++position) {
      Bitmap().SetBit(navigator.GetCurrentRow());
      EndKey().Assign(navigator.CurrentKey());
      navigator.Next(restart);
      if (navigator.IsEOF()) break;
    }
    if (!restart) return;
    Owner().FilterRestart();
  }
}

// ----- TQLXLocalFilters ------------------------------------------------------------

TQLXLocalFilters::TQLXLocalFilters(TQLXFilterOwner& /*owner*/) {}

TQLXLocalFilters::~TQLXLocalFilters() = default;

TQLXLocalFilter& TQLXLocalFilters::AddFilter(std::unique_ptr<TQLXLocalFilter> filter,
                                             bool sorted) {
  // Handles count upwards and go back to 1 after the largest Int32, which avoids an overflow.
  lastHandle_ = lastHandle_ == std::numeric_limits<Int32>::max() ? 1 : lastHandle_ + 1;
  filter->SetHandle(lastHandle_);
  // Filters are ordered by rising kind, and a new one goes behind its equals. With sorted set, it
  // also moves ahead of equals with a lower level: a level 3 filter added to levels 5 and 2 lands
  // between them.
  std::size_t position = filters_.size();
  while (position > 0 && filters_[position - 1]->Kind() > filter->Kind()) --position;
  while (sorted && position > 0 && filters_[position - 1]->Kind() == filter->Kind() &&
         filters_[position - 1]->Level() < filter->Level())
    --position;
  TQLXLocalFilter& added = *filter;
  filters_.insert(filters_.begin() + static_cast<std::ptrdiff_t>(position), std::move(filter));
  for (std::size_t i = position; i < filters_.size(); ++i)
    filters_[i]->SetPosition(static_cast<Int32>(i));
  return added;
}

// A filter not in the list is ignored. One that is found is freed here, so the caller's reference
// is dead afterwards.
void TQLXLocalFilters::RemoveFilter(TQLXLocalFilter& filter) {
  const auto found = std::find_if(filters_.begin(), filters_.end(),
                                  [&](const auto& item) { return item.get() == &filter; });
  if (found == filters_.end()) return;
  // The filter leaves the list before it is freed.
  std::unique_ptr<TQLXLocalFilter> removed = std::move(*found);
  const auto position = found - filters_.begin();
  filters_.erase(found);
  for (auto i = static_cast<std::size_t>(position); i < filters_.size(); ++i)
    filters_[i]->SetPosition(static_cast<Int32>(i));
}

// Besides finding the filter, this refreshes its position and its dependents flag. The search for
// dependents starts at the filter itself, so it counts too if it is active and not at index level.
TQLXLocalFilter* TQLXLocalFilters::FindFilter(Int32 handle) {
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    TQLXLocalFilter& filter = *filters_[i];
    if (filter.Handle() != handle) continue;
    filter.SetPosition(static_cast<Int32>(i));
    const bool dependents =
        std::any_of(filters_.begin() + static_cast<std::ptrdiff_t>(i), filters_.end(),
                    [](const auto& other) {
                      return other->Active() && other->Level() != FILTER_LEVEL_INDEX;
                    });
    filter.SetDependents(dependents);
    return &filter;
  }
  return nullptr;
}

bool TQLXLocalFilters::HasActiveFilter() const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [](const auto& filter) { return filter->Active(); });
}

// Inactive filters do not take part, so a list with no active filter passes every row.
bool TQLXLocalFilters::RowPasses(TQLXRowValues& values) {
  return std::all_of(filters_.begin(), filters_.end(), [&](const auto& filter) {
    return !filter->Active() || filter->RowPasses(values);
  });
}

// Unlike RowPasses this does not stop at a failing filter, because each active bitmap must stay in
// step with the row.
void TQLXLocalFilters::UpdateRow(Int32 rowNumber, TQLXRowValues& values) {
  for (const auto& filter : filters_)
    if (filter->Active()) filter->UpdateRow(rowNumber, values);
}

void TQLXLocalFilters::RemoveRow(Int32 rowNumber) {
  for (const auto& filter : filters_)
    if (filter->Active()) filter->RemoveRow(rowNumber);
}

// Filters at index level are built from the index alone. The others start from the rows shared by
// all active filters before them: with rows 1, 2, 5 and 2, 5, 9 from two filters, just 2 and 5 are
// tested. With no active filter in front, a full build is done.
void TQLXLocalFilters::EvaluateFilter(TQLXLocalFilter& filter, Int32 size, Int32 index) {
  if (size <= 0 || !filter.Active()) return;
  if (filter.Level() == FILTER_LEVEL_INDEX) {
    filter.SetBitmapSize(size);
    return filter.Evaluate(FILTER_MODE_BUILD, index);
  }
  // The bitmap is asked for only when seeded: a build from nothing drops
  // what the last build left unwritten instead of writing it.
  filter.SetBitmapSize(size);
  // Only the rows the filters before it let through are tested.
  bool seeded = false;
  for (const auto& before : filters_) {
    if (before.get() == &filter) break;
    if (!before->Active()) continue;
    TQLXSparseBitmap& bitmap = filter.Bitmap();
    if (!seeded) {
      // The size is set again after the copy, so the bitmap has the requested size whatever the
      // copied one had.
      bitmap.Assign(before->Bitmap());
      bitmap.SetSize(size);
      seeded = true;
    } else {
      bitmap.AndBitmap(before->Bitmap());
    }
  }
  filter.Evaluate(seeded ? FILTER_MODE_RESTRICT : FILTER_MODE_BUILD, index);
}

// Runs in list order, since a later filter may start from the bitmaps of the earlier ones. A
// negative position means the beginning.
void TQLXLocalFilters::EvaluateFrom(Int32 position, Int32 size, Int32 index) {
  for (std::size_t i = static_cast<std::size_t>(std::max(position, 0)); i < filters_.size(); ++i)
    EvaluateFilter(*filters_[i], size, index);
}

// Intersects the active filters' bitmaps into one and merges key ranges into the given range
// filter. The three flags are only ever set, never cleared, so the caller must initialise them;
// combined already true means the bitmap holds rows to be intersected.
void TQLXLocalFilters::CombineInto(TQLXSparseBitmap& bitmap, TQLXRangeFilter& range,
                                   bool& combined, bool& rangesUsed, bool& expressionsUsed) {
  for (const auto& filter : filters_) {
    if (!filter->Active()) continue;
    if (filter->Kind() != FILTER_KIND_KEY_RANGE) {
      expressionsUsed = true;
    } else {
      range.Merge(*filter);
      rangesUsed = true;
    }
    if (!combined) {
      // The target's size is saved because the copy may bring another one.
      const Int32 size = bitmap.Size();
      bitmap.Assign(filter->Bitmap());
      bitmap.SetSize(size);
      combined = true;
    } else {
      bitmap.AndBitmap(filter->Bitmap());
    }
  }
}

// Frees all filters but leaves lastHandle_ as it is, so the next filter does not get the handle of
// one just freed.
void TQLXLocalFilters::Clear() { filters_.clear(); }

}  // namespace qlx
