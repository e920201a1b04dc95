// The condition optimiser of TQLXCompiledExpr: annotates every condition of
// a prepared filter with how it can be answered and what that costs, moves
// the cheapest condition of each AND chain to the front and gives up index
// scans that cost more than reading the rows another condition selected.
//
// The filter layer supplies the estimates through four hooks (GetRowCost,
// GetRowCount, GetScanName, EstimateCondition); everything here is
// arithmetic on the node fields. Products and sums are 64-bit; row counts
// are 32-bit.
#include <cstdint>
#include <utility>
#include <vector>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxstring.h"

namespace qlx {

namespace {

constexpr Int32 kRowScan = 0;
constexpr Int32 kIndexScan = 2;

bool IsAndOr(const TQLXExprToken& node) {
  return node.Kind == nkBinaryOperator && (node.Op == opAnd || node.Op == opOr);
}

bool IsAnd(const TQLXExprToken& node) {
  return node.Kind == nkBinaryOperator && node.Op == opAnd;
}

// CONTAINS, CONTAINS ANY and their negations can be answered by a text index
// only partly when combined by OR with something else.
bool IsContainsFamily(const TQLXExprToken& node) {
  if (node.Kind != nkPredicate) return false;
  return node.Op == opContains || node.Op == opContainsAny || node.Op == opNotContains ||
         node.Op == opNotContainsAny;
}

bool ItemHasNoColumnRef(const TQLXExprToken& node, Int32 index) {
  return !ExprContainsColumnRef(node.Item(index));
}

// Whether a predicate has the shape an index can answer: columns tested
// against values.
bool PredicateIsEstimable(const TQLXExprToken& node) {
  if (!ExprIsColumnRefs(node.Item(piSubject))) return false;
  switch (node.Op) {
    case opBetween:
    case opNotBetween:
      return ItemHasNoColumnRef(node, piLowerBound) && ItemHasNoColumnRef(node, piUpperBound);
    case opIn:
    case opNotIn:
      for (Int32 i = piInValues; i < node.Count(); ++i)
        if (!ItemHasNoColumnRef(node, i)) return false;
      return true;
    case opIsNull:
    case opIsNotNull:
      return true;
    case opLike:
    case opNotLike:
    case opContains:
    case opContainsAny:
    case opNotContains:
    case opNotContainsAny:
      return ItemHasNoColumnRef(node, piPattern);
    default:
      return false;
  }
}

// Saturating sum of two costs: hook estimates are trusted, but a sum of
// huge ones must not wrap into a negative (cheap-looking) cost.
Int64 AddCosts(Int64 a, Int64 b) {
  Int64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

Int32 AddRowCounts(Int32 a, Int32 b) {
  Int32 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? INT32_MAX : INT32_MIN;
  return sum;
}

}  // namespace

// The AND and OR nodes that hold a column reference, gathered bottom-up in
// one pass: searching each node of a long chain afresh would walk the chain
// below it once per level.
TQLXCompiledExpr::TColumnConditions TQLXCompiledExpr::FindColumnConditions(TQLXExprToken& root) {
  TColumnConditions found;
  auto holdsColumn = [&found](const TQLXExprToken* operand) {
    if (operand == nullptr) return false;
    return IsAndOr(*operand) ? found.count(operand) != 0 : ExprContainsColumnRef(operand);
  };
  std::vector<std::pair<TQLXExprToken*, bool>> stack{{&root, false}};  // node, operands done
  while (!stack.empty()) {
    auto [node, operandsDone] = stack.back();
    stack.pop_back();
    ++OptimizeSteps_;
    if (!IsAndOr(*node)) continue;
    if (operandsDone) {
      if (holdsColumn(node->Left()) || holdsColumn(node->Right())) found.insert(node);
      continue;
    }
    stack.push_back({node, true});
    if (node->Left() != nullptr) stack.push_back({node->Left(), false});
    if (node->Right() != nullptr) stack.push_back({node->Right(), false});
  }
  return found;
}

void TQLXCompiledExpr::Optimize() {
  OptimizeSteps_ = 0;
  if (!Prepared() || Root() == nullptr) return;
  TColumnConditions columnConditions = FindColumnConditions(*Root());
  AnnotateConditions(*Root(), columnConditions);
  if (ReorderConjuncts(*Root())) {
    // Conditions changed places: the AND nodes above them hold others now.
    columnConditions = FindColumnConditions(*Root());
    AnnotateConditions(*Root(), columnConditions);
  }
  DropCostlyIndexScans(*Root(), columnConditions);
}

void TQLXCompiledExpr::AnnotateConditions(TQLXExprToken& node,
                                          const TColumnConditions& columnConditions) {
  ++OptimizeSteps_;
  // Until shown otherwise, a condition is a full scan of the table.
  node.OptimizeLevel = kRowScan;
  node.EliminatedLevel = 0;
  node.ScanName = GetScanName();
  node.IndexNumber = -1;
  if (UseCosts()) {
    node.RowCount = GetRowCount();
    node.Cost = static_cast<Int64>(GetRowCost()) * node.RowCount;
  }
  const bool holdsColumn =
      IsAndOr(node) ? columnConditions.count(&node) != 0 : ExprContainsColumnRef(&node);
  if (!holdsColumn) {
    EstimateCondition(node, UseCosts());
    return;
  }
  switch (node.Kind) {
    case nkBinaryOperator: {
      if (IsAndOr(node)) {
        TQLXExprToken* left = node.Left();
        TQLXExprToken* right = node.Right();
        if (left == nullptr || right == nullptr) return;
        AnnotateConditions(*left, columnConditions);
        AnnotateConditions(*right, columnConditions);
        MergeScanNames(node);
        if (node.Op == opAnd) {
          node.OptimizeLevel = CombineLevels(left->OptimizeLevel, right->OptimizeLevel);
        } else {
          node.OptimizeLevel =
              CombinePredicateLevels(left->OptimizeLevel, IsContainsFamily(*left),
                                     right->OptimizeLevel, IsContainsFamily(*right));
        }
        if (UseCosts()) {
          if (node.OptimizeLevel == kIndexScan)
            node.RowCount = AddRowCounts(left->RowCount, right->RowCount);
          node.Cost = AddCosts(left->Cost, right->Cost);
        }
      } else if (IsComparisonOp(node.Op)) {
        if (ExprIsColumnRefs(node.Left()) && !ExprContainsColumnRef(node.Right()))
          EstimateCondition(node, UseCosts());
      }
      return;
    }
    case nkPredicate:
      if (PredicateIsEstimable(node)) EstimateCondition(node, UseCosts());
      return;
    case nkFunction:
    case nkRowValue:
    case nkUnaryOperator:
      EstimateCondition(node, UseCosts());
      return;
    default:
      return;
  }
}

void TQLXCompiledExpr::MergeScanNames(TQLXExprToken& node) {
  const TQLXExprToken& left = *node.Left();
  const TQLXExprToken& right = *node.Right();
  if (left.OptimizeLevel != right.OptimizeLevel || !TextEquals(left.ScanName, right.ScanName)) {
    node.ScanName.clear();
    return;
  }
  if (left.EliminatedLevel != 0)
    node.EliminatedLevel = left.EliminatedLevel;
  else if (right.EliminatedLevel != 0)
    node.EliminatedLevel = right.EliminatedLevel;
  node.ScanName = left.ScanName;
  if (TextEquals(left.HintColumns, right.HintColumns) || right.HintColumns.empty())
    node.HintColumns = left.HintColumns;
  else if (left.HintColumns.empty())
    node.HintColumns = right.HintColumns;
  else
    node.HintColumns = left.HintColumns + "," + right.HintColumns;
}

bool TQLXCompiledExpr::ReorderConjuncts(TQLXExprToken& node) {
  ++OptimizeSteps_;
  node.OptimizeDepth = 1;
  if (!IsAnd(node) || node.Left() == nullptr || node.Right() == nullptr) return false;
  node.Left()->OptimizeDepth = 2;
  node.Right()->OptimizeDepth = 2;
  TQLXExprToken& a = CheapestConjunct(*node.Left());
  TQLXExprToken& b = CheapestConjunct(*node.Right());
  bool changed = false;
  if (&CheaperCondition(a, b) == &a) {
    // The cheapest already stands on the left; pull it up when it is deeper.
    if (a.OptimizeDepth > b.OptimizeDepth) {
      ExchangeNodes(a, b);
      SwapOperands(node);
      changed = true;
    }
  } else {
    if (b.OptimizeDepth > a.OptimizeDepth)
      ExchangeNodes(a, b);
    else
      SwapOperands(node);
    changed = true;
  }
  // Each operand is a chain of its own, with its own depth count.
  const bool leftChanged = ReorderConjuncts(*node.Left());
  const bool rightChanged = ReorderConjuncts(*node.Right());
  return changed || leftChanged || rightChanged;
}

TQLXExprToken& TQLXCompiledExpr::CheapestConjunct(TQLXExprToken& node) {
  ++OptimizeSteps_;
  if (!IsAnd(node) || node.Left() == nullptr || node.Right() == nullptr) return node;
  node.Left()->OptimizeDepth = node.OptimizeDepth + 1;
  node.Right()->OptimizeDepth = node.OptimizeDepth + 1;
  TQLXExprToken& left = CheapestConjunct(*node.Left());
  TQLXExprToken& right = CheapestConjunct(*node.Right());
  return CheaperCondition(left, right);
}

// Ties on cost go to the higher level, full ties to the second argument.
TQLXExprToken& TQLXCompiledExpr::CheaperCondition(TQLXExprToken& a, TQLXExprToken& b) const {
  if (UseCosts() && a.Cost != b.Cost) return a.Cost < b.Cost ? a : b;
  return a.OptimizeLevel > b.OptimizeLevel ? a : b;
}

void TQLXCompiledExpr::GiveUpIndexScan(TQLXExprToken& condition, Int32 rowCount, Int64 cost) {
  condition.EliminatedLevel = condition.OptimizeLevel;
  condition.OptimizeLevel = kRowScan;
  condition.ScanName = GetScanName();
  condition.HintColumns.clear();
  condition.RowCount = rowCount;
  condition.Cost = cost;
}

void TQLXCompiledExpr::DropCostlyIndexScans(TQLXExprToken& node,
                                            const TColumnConditions& columnConditions) {
  ++OptimizeSteps_;
  if (!IsAndOr(node) || node.Left() == nullptr || node.Right() == nullptr) return;
  if (columnConditions.count(&node) == 0) return;
  DropCostlyIndexScans(*node.Left(), columnConditions);
  DropCostlyIndexScans(*node.Right(), columnConditions);
  if (!UseCosts()) return;

  TQLXExprToken* left = node.Left();
  TQLXExprToken* right = node.Right();
  if (node.Op == opOr) {
    node.Cost = AddCosts(left->Cost, right->Cost);
    node.OptimizeLevel = CombinePredicateLevels(left->OptimizeLevel, IsContainsFamily(*left),
                                                right->OptimizeLevel, IsContainsFamily(*right));
    MergeScanNames(node);
    return;
  }
  // A text-index condition is never traded for a row scan.
  if (IsContainsFamily(*left) || IsContainsFamily(*right) || left->Cost == right->Cost) {
    node.Cost = AddCosts(left->Cost, right->Cost);
    node.OptimizeLevel = CombineLevels(left->OptimizeLevel, right->OptimizeLevel);
    MergeScanNames(node);
    return;
  }
  const Int64 rowCost = GetRowCost();
  if (left->Cost < right->Cost) {
    // Reading the rows the left condition selects beats the right's scan.
    const Int64 readLeftRows = rowCost * left->RowCount;
    if (readLeftRows >= right->Cost) return;
    GiveUpIndexScan(*right, left->RowCount, readLeftRows);
    node.RowCount = left->RowCount;
    node.Cost = AddCosts(left->Cost, right->Cost);
    node.OptimizeLevel = CombineLevels(left->OptimizeLevel, right->OptimizeLevel);
    MergeScanNames(node);
  } else {
    const Int64 readRightRows = rowCost * right->RowCount;
    if (left->Cost <= readRightRows) return;
    GiveUpIndexScan(*left, right->RowCount, readRightRows);
    node.RowCount = right->RowCount;
    node.Cost = AddCosts(left->Cost, right->Cost);
    node.OptimizeLevel = CombineLevels(left->OptimizeLevel, right->OptimizeLevel);
    SwapOperands(node);  // the cheaper condition first
    MergeScanNames(node);
  }
}

}  // namespace qlx
