// Filters of a local cursor and their lists.
#include "qlxlocalfilter.h"

#include "qlxfilternav.h"
#include "qlxindexkey.h"

namespace qlx {

TQLXFilterExpr::TQLXFilterExpr(TQLXLocalFilter& filter, TQLXFilterOwner& owner)
    : TQLXCatalogExpr(nullptr, owner.FilterCatalog()), filter_(filter), owner_(owner) {}
TQLXFilterExpr::~TQLXFilterExpr() = default;
TQLXExprTokenPtr TQLXFilterExpr::Parse() { return TQLXCatalogExpr::Parse(); }
void TQLXFilterExpr::Validate() { TQLXCatalogExpr::Validate(); }
// The prepared state belongs to the old text, so it is dropped as soon as the text changes.
void TQLXFilterExpr::TextChanged() { Unprepare(); }
std::string TQLXFilterExpr::GetColumnTableName(const TQLXExprToken&) { return std::string(); }
void TQLXFilterExpr::ResolveName(TQLXExprToken& node, TQLXExprTokenKind kind) {
  TQLXCatalogExpr::ResolveName(node, kind);
}
void TQLXFilterExpr::BindName(TQLXExprToken& node, TQLXExprTokenKind kind) {
  TQLXCatalogExpr::BindName(node, kind);
}
Int32 TQLXFilterExpr::GetRowCost() { return 0; }
Int32 TQLXFilterExpr::GetRowCount() { return 0; }
std::string TQLXFilterExpr::GetScanName() { return std::string(); }
void TQLXFilterExpr::EstimateCondition(TQLXExprToken& condition, bool useCosts) {
  TQLXCatalogExpr::EstimateCondition(condition, useCosts);
}
void TQLXFilterExpr::Optimize() { TQLXCatalogExpr::Optimize(); }
TQLXQueryFilterExpr::~TQLXQueryFilterExpr() = default;

// Each filter keeps its own bitmap, in which the bit of a row number tells whether that row
// passes.
TQLXLocalFilter::TQLXLocalFilter(TQLXFilterOwner& owner, Int32 kind, Int32 level)
    : owner_(owner), kind_(kind), level_(level), bitmap_(true, false) {}
TQLXLocalFilter::~TQLXLocalFilter() = default;
// Switching off also empties the bitmap, so no old result survives. Switching on does not fill it
// again: the rows must be evaluated or added afterwards.
void TQLXLocalFilter::SetActive(bool flag) {
  active_ = flag;
  if (!flag) bitmap_.ClearAll();
}
bool TQLXLocalFilter::RowPasses(TQLXRowValues&) { return true; }
// Only ever enlarges the bitmap, and treats size n as enough to hold bit n. With size 100, row 120
// makes it 120, while row 80 changes nothing.
void TQLXLocalFilter::GrowTo(Int32 rowNumber) {
  if (rowNumber > bitmap_.Size()) bitmap_.SetSize(rowNumber);
}
// Sets or clears the bit, so a row that passed before and fails with its new values is taken out.
// Growing comes first because either branch may touch a row number beyond the present end.
void TQLXLocalFilter::UpdateRow(Int32 rowNumber, TQLXRowValues& values) {
  GrowTo(rowNumber);
  if (RowPasses(values))
    bitmap_.SetBit(rowNumber);
  else
    bitmap_.ClearBit(rowNumber, false);
}
// Sets the bit without asking RowPasses: the caller must already know that the row belongs. Use
// UpdateRow when that is still open.
void TQLXLocalFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues&) {
  GrowTo(rowNumber);
  bitmap_.SetBit(rowNumber);
}
// A row beyond the end enlarges the bitmap too, so that its bit exists before it is cleared.
void TQLXLocalFilter::RemoveRow(Int32 rowNumber) {
  GrowTo(rowNumber);
  bitmap_.ClearBit(rowNumber, false);
}
// Dereferences the pointer without a test, so the navigator must exist before this is called.
TQLXFilterRowsetNavigator& TQLXLocalFilter::RowsetNavigator() { return *rowsetNavigator_; }
// The index is used directly as the subscript and must have a navigator. A negative one such as -1
// would turn into a huge std::size_t.
TQLXFilterIndexNavigator& TQLXLocalFilter::IndexNavigator(Int32 index) {
  return *indexNavigators_[static_cast<std::size_t>(index)];
}

TQLXExprFilter::TQLXExprFilter(TQLXFilterOwner& owner, const TQLXLocalEvaluatorContext& context)
    : TQLXLocalFilter(owner, FILTER_KIND_EXPRESSION, FILTER_LEVEL_ROW_SCAN), context_(context) {}
TQLXExprFilter::~TQLXExprFilter() = default;
// A step of its own after construction, because TQLXQueryFilter supplies another CreateExpression
// and a virtual call made in this class's constructor would not reach it. Call it before using the
// expression.
void TQLXExprFilter::Create() { expression_ = CreateExpression(); }
std::unique_ptr<TQLXFilterExpr> TQLXExprFilter::CreateExpression() {
  return std::make_unique<TQLXFilterExpr>(*this, Owner());
}
TQLXLocalExprEvaluator& TQLXExprFilter::Evaluator() const { return Owner().FilterEvaluator(); }
void TQLXExprFilter::Prepare(Int32) {}
void TQLXExprFilter::Unprepare() {}
void TQLXExprFilter::Optimize() {}
void TQLXExprFilter::Evaluate(Int32, Int32) {}
bool TQLXExprFilter::RowPasses(TQLXRowValues&) { return true; }
void TQLXExprFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues& values) {
  TQLXLocalFilter::AddRowChecked(rowNumber, values);
}
void TQLXExprFilter::EvaluateNode(TQLXSparseBitmap&, TQLXExprToken&, Int32) {}

TQLXQueryFilter::~TQLXQueryFilter() = default;
// The cast is valid because CreateExpression of this class makes a TQLXQueryFilterExpr. A change
// of the type made there must be matched here.
TQLXQueryFilterExpr& TQLXQueryFilter::QueryExpression() const {
  return static_cast<TQLXQueryFilterExpr&>(Expression());
}
std::unique_ptr<TQLXFilterExpr> TQLXQueryFilter::CreateExpression() {
  return std::make_unique<TQLXQueryFilterExpr>(*this, Owner());
}

TQLXRangeFilter::TQLXRangeFilter(TQLXFilterOwner& owner, Int32 kind, Int32 level)
    : TQLXLocalFilter(owner, kind, level) {}
TQLXRangeFilter::~TQLXRangeFilter() = default;
// Besides emptying the bitmap, switching off forgets that another filter was merged in. Switching
// on leaves merged_ as it is.
void TQLXRangeFilter::SetActive(bool flag) {
  TQLXLocalFilter::SetActive(flag);
  if (!flag) merged_ = false;
}
void TQLXRangeFilter::Prepare(Int32 index) { index_ = index; }
// Drops both bounds but keeps index_. StartKey and EndKey must not be called until new keys exist.
void TQLXRangeFilter::Unprepare() {
  start_.reset();
  end_.reset();
}
void TQLXRangeFilter::Merge(TQLXLocalFilter&) {}
void TQLXRangeFilter::Evaluate(Int32, Int32) {}
bool TQLXRangeFilter::RowPasses(TQLXRowValues&) { return true; }
void TQLXRangeFilter::AddRowChecked(Int32 rowNumber, TQLXRowValues& values) {
  TQLXLocalFilter::AddRowChecked(rowNumber, values);
}
// Answers a reference into the filter's own key, which Unprepare destroys; do not keep it across
// that call.
TQLXContainedIndexKeyValues& TQLXRangeFilter::StartKey() { return *start_; }
TQLXContainedIndexKeyValues& TQLXRangeFilter::EndKey() { return *end_; }

// Shares all of the range handling and differs in its kind and in its row scan level; the sequence
// range below uses the index level instead.
TQLXExprRangeFilter::TQLXExprRangeFilter(TQLXFilterOwner& owner)
    : TQLXRangeFilter(owner, FILTER_KIND_EXPR_RANGE, FILTER_LEVEL_ROW_SCAN) {}
void TQLXExprRangeFilter::Evaluate(Int32, Int32) {}
TQLXSeqRangeFilter::TQLXSeqRangeFilter(TQLXFilterOwner& owner)
    : TQLXRangeFilter(owner, FILTER_KIND_SEQ_RANGE, FILTER_LEVEL_INDEX) {}
void TQLXSeqRangeFilter::Evaluate(Int32, Int32) {}

TQLXLocalFilters::TQLXLocalFilters(TQLXFilterOwner& owner) : owner_(owner) {}
TQLXLocalFilters::~TQLXLocalFilters() = default;
// Takes ownership and numbers the filter before storing it. The answered reference points at the
// filter itself, not at its slot in the list, so adding more filters does not disturb it.
TQLXLocalFilter& TQLXLocalFilters::AddFilter(std::unique_ptr<TQLXLocalFilter> filter, bool) {
  filter->SetHandle(++lastHandle_);
  filters_.push_back(std::move(filter));
  return *filters_.back();
}
void TQLXLocalFilters::RemoveFilter(TQLXLocalFilter&) {}
TQLXLocalFilter* TQLXLocalFilters::FindFilter(Int32) { return nullptr; }
bool TQLXLocalFilters::HasActiveFilter() const { return false; }
bool TQLXLocalFilters::RowPasses(TQLXRowValues&) { return true; }
void TQLXLocalFilters::UpdateRow(Int32, TQLXRowValues&) {}
void TQLXLocalFilters::RemoveRow(Int32) {}
void TQLXLocalFilters::EvaluateFilter(TQLXLocalFilter&, Int32, Int32) {}
void TQLXLocalFilters::EvaluateFrom(Int32, Int32, Int32) {}
void TQLXLocalFilters::CombineInto(TQLXSparseBitmap&, TQLXRangeFilter&, bool&, bool&, bool&) {}
// Destroys the filters, so references that AddFilter answered earlier become invalid. The handle
// counter is not reset: if the last handle was 3, the next filter gets 4, and an old handle is not
// given to a new filter.
void TQLXLocalFilters::Clear() { filters_.clear(); }

}  // namespace qlx
