// An expression filter's condition evaluated into a bitmap: index-optimised
// nodes through the index builders, the others row by row, AND as
// intersection and OR as union.
#include <memory>
#include <string>
#include <vector>

#include "qlxcursorcol.h"
#include "qlxexprtree.h"
#include "qlxfilternav.h"
#include "qlxindex.h"
#include "qlxinmembers.h"
#include "qlxindexkey.h"
#include "qlxlocalfilter.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

bool IsTrueValue(const TQLXValue* value) {
  return value != nullptr && !value->IsNull() && value->GetAsBoolean();
}

bool IsAndOr(const TQLXExprToken& node, TQLXOperationId op) {
  return node.Kind == nkBinaryOperator && node.Op == op;
}

bool IsTextSearchNode(const TQLXExprToken& node) {
  return node.Kind == nkPredicate && (node.Op == opContains || node.Op == opContainsAny ||
                                      node.Op == opNotContains || node.Op == opNotContainsAny);
}

bool IsExtreme(const TQLXExprToken& node) {
  return node.Kind == nkFunction && (node.Op == fnMin || node.Op == fnMax);
}

// The shapes an index walk answers: comparisons and the predicates on a
// column.
bool IsIndexShape(const TQLXExprToken& node) {
  if (node.Kind == nkBinaryOperator) return IsComparisonOp(node.Op);
  if (node.Kind != nkPredicate) return false;
  switch (node.Op) {
    case opBetween:
    case opNotBetween:
    case opIn:
    case opNotIn:
    case opIsNull:
    case opIsNotNull:
    case opLike:
    case opNotLike:
      return true;
    default:
      return false;
  }
}

TQLXExprToken* ColumnSideOf(const TQLXExprToken& node) {
  if (node.Kind == nkBinaryOperator) return node.Left();
  return node.Item(0);
}

}  // namespace

void TQLXExprFilter::EvaluateOperands(TQLXExprToken& node) {
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  const auto evaluate = [&](TQLXExprToken* operand) {
    // A sub-query operand is a value like any other: its result gives it.
    if (operand == nullptr || ExprContainsColumnRef(operand)) return;
    if (operand->Kind == nkRowValue) {
      for (Int32 i = 0; i < operand->Count(); ++i)
        if (TQLXExprToken* item = operand->Item(i)) evaluator.Evaluate(*item);
      return;
    }
    evaluator.Evaluate(*operand);
  };
  if (node.Kind == nkBinaryOperator) return evaluate(node.Right());
  for (Int32 i = 1; i < node.Count(); ++i) evaluate(node.Item(i));
}

Int32 TQLXExprFilter::IndexFor(TQLXExprToken& node) {
  if (node.IndexNumber >= 0) return node.IndexNumber;
  const TQLXExprToken* column = ColumnSideOf(node);
  if (column == nullptr) return -1;
  TQLXCursorIndexes& indexes = Owner().FilterIndexes();
  node.IndexNumber =
      IsTextSearchNode(node) ? indexes.FindTextIndex(*column) : indexes.FindIndexForColumns(*column);
  return node.IndexNumber;
}

void TQLXExprFilter::EvaluateNode(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  if (bitmap.Size() <= 0) return;
  if (IsExtreme(node)) return EvaluateExtreme(bitmap, node, mode);
  if (!ExprContainsColumnRef(&node)) return EvaluateConstant(bitmap, node, mode);
  if (IsAndOr(node, opAnd)) return EvaluateAnd(bitmap, node, mode);
  if (IsAndOr(node, opOr)) return EvaluateOr(bitmap, node, mode);
  if (IsTextSearchNode(node) && node.OptimizeLevel != FILTER_LEVEL_ROW_SCAN)
    return EvaluateTextSearch(bitmap, node, mode);
  if (IsIndexShape(node) && node.OptimizeLevel != FILTER_LEVEL_ROW_SCAN)
    return EvaluateIndexed(bitmap, node, mode);
  if (node.Op == opIn && IntegerInSubqueryMembers(node) != nullptr &&
      EvaluateInMembers(bitmap, node, mode))
    return;
  // Row-scan conditions, function calls and whatever else refers to a column
  // (a Boolean column on its own, say): the condition as the evaluator sees
  // it, row by row.
  EvaluateRowByRow(bitmap, node, mode);
}

bool TQLXExprFilter::EvaluateInMembers(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                                       Int32 mode) {
  // Without standard NULL behaviour a NULL may equal a NULL member: the
  // evaluator's rules decide.
  if (!Owner().FilterStandardNulls()) return false;
  TQLXExprToken& column = *node.Item(piSubject);
  TQLXExprToken& query = *node.Item(piInValues);
  const Int32 index = Owner().FilterIndexes().FindIndexForColumns(column);
  if (index < 0) return false;
  // A walk per member costs about what a few rows cost, and each key it
  // collects less than a row: it wins unless the members are many for the
  // rows it would replace (a restriction to a few candidates, a set about
  // as large as the table).
  const Int64 slots = bitmap.Size();
  const Int64 candidates = mode == FILTER_MODE_RESTRICT ? bitmap.Count() : slots;
  if (candidates * 4 < slots) return false;
  Evaluator().Evaluate(query);
  const std::vector<Int64>* members =
      IntegerInSubqueryMembers(node)->WholeNumberMembers(column.DataType());
  if (members == nullptr) return false;
  if (static_cast<Int64>(members->size()) * 8 > candidates) return false;
  if (mode != FILTER_MODE_RESTRICT) {
    IndexNavigator(index).BuildMembersBitmap(bitmap, column, *members);
    return true;
  }
  TQLXSparseBitmap found(true, false);
  found.SetSize(bitmap.Size());
  IndexNavigator(index).BuildMembersBitmap(found, column, *members);
  bitmap.AndBitmap(found);
  return true;
}

void TQLXExprFilter::EvaluateRowByRow(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  RowsetNavigator().EvaluateRows(bitmap, mode, *this, node);
}

void TQLXExprFilter::SelectAllRows(TQLXSparseBitmap& bitmap) {
  TQLXCursorIndexes& indexes = Owner().FilterIndexes();
  Int32 index = indexes.FindIndexOfType(INDEX_TYPE_PRIMARY_KEY);
  for (Int32 i = 0; index < 0 && i < indexes.Count(); ++i)
    if (indexes.GetItem(i)->IndexType() != INDEX_TYPE_TEXT) index = i;
  if (index >= 0) return IndexNavigator(index).BuildAllKeysBitmap(bitmap);
  RowsetNavigator().MarkLiveRows(bitmap, FILTER_MODE_BUILD);
}

void TQLXExprFilter::EvaluateConstant(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  Evaluator().Evaluate(node);
  if (!IsTrueValue(node.Value())) return bitmap.ClearAll();
  if (mode != FILTER_MODE_RESTRICT) SelectAllRows(bitmap);
}

void TQLXExprFilter::EvaluateAnd(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  TQLXExprToken* left = node.Left();
  TQLXExprToken* right = node.Right();
  if (node.OptimizeLevel == FILTER_LEVEL_ROW_SCAN || left == nullptr || right == nullptr)
    return EvaluateRowByRow(bitmap, node, mode);
  // The left side (the cheaper one) first; the right side then tests only
  // the rows it let through.
  TQLXSparseBitmap work(true, false);
  work.SetSize(bitmap.Size());
  if (left->OptimizeLevel == FILTER_LEVEL_ROW_SCAN && mode == FILTER_MODE_RESTRICT) {
    work.Assign(bitmap);
    EvaluateNode(work, *left, FILTER_MODE_RESTRICT);
    work.AndBitmap(bitmap);
  } else {
    EvaluateNode(work, *left, mode);
  }
  bitmap.Assign(work);
  EvaluateNode(bitmap, *right, FILTER_MODE_RESTRICT);
  bitmap.AndBitmap(work);
}

void TQLXExprFilter::EvaluateOr(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  TQLXExprToken* left = node.Left();
  TQLXExprToken* right = node.Right();
  if (node.OptimizeLevel == FILTER_LEVEL_ROW_SCAN || left == nullptr || right == nullptr)
    return EvaluateRowByRow(bitmap, node, mode);
  TQLXSparseBitmap work(true, false);
  work.SetSize(bitmap.Size());
  EvaluateNode(work, *left, FILTER_MODE_BUILD);
  bitmap.ClearAll();
  EvaluateNode(bitmap, *right, FILTER_MODE_BUILD);
  bitmap.OrBitmap(work);
}

void TQLXExprFilter::EvaluateIndexed(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  const Int32 index = IndexFor(node);
  if (index < 0) return EvaluateRowByRow(bitmap, node, mode);
  EvaluateOperands(node);
  TQLXFilterIndexNavigator& navigator = IndexNavigator(index);
  const bool like = node.Kind == nkPredicate && (node.Op == opLike || node.Op == opNotLike);
  if ((node.Kind == nkPredicate && node.Op == opNotIn) || (like && !node.ExactLookup)) {
    navigator.BuildScanBitmap(bitmap, mode, node);
  } else {
    // The filter's own build from nothing at its root may keep a point
    // lookup's row, or an equality's few rows, out of the bitmap.
    const bool mayLeaveRow =
        mode == FILTER_MODE_BUILD && &node == Expression().Root() && IsOwnBitmap(bitmap);
    navigator.BuildRangeBitmap(bitmap, node, mayLeaveRow);
    std::span<const Int32> rows;
    if (mayLeaveRow && navigator.OneKeyRow() >= 0) {
      LeaveRowUnwritten(navigator.OneKeyRow());
    } else if (mayLeaveRow && navigator.LeftRows(rows)) {
      LeaveRowsUnwritten(rows, navigator.LeftRowIds());
    }
    // The filter's rows are among this node's where ANDs alone lead to it.
    // The root's walk is the build's last on its navigator, whose span keys
    // then stay until this filter builds again: they are kept, not copied.
    if (navigator.HasKeySpan() && &node == Expression().Root())
      KeepSpan(index, navigator.SpanStart(), navigator.SpanEnd());
    else if (navigator.HasKeySpan() && OnAndSpine(Expression().Root(), node))
      NarrowSpan(index, navigator.SpanStart(), navigator.SpanEnd());
    if (&node == Expression().Root() && navigator.OneKeyRow() >= 0)
      NotePointLookup(navigator);
  }
}

Int32 TQLXExprFilter::RepeatPointLookup(Int32 size, bool& restart) {
  restart = false;
  TQLXFilterIndexNavigator* const navigator = PointNavigator();
  TQLXExprToken* const root = Expression().Root();
  if (navigator == nullptr || root == nullptr || size <= 0) return -1;
  // The build's steps from Evaluate to EvaluateIndexed, where the choices
  // made on the way (the root an equality an index answers alone, its walk
  // a point lookup on this navigator) were the last build's and hold for
  // every build of the same condition.
  // What InOwnContext and EvaluateOperands find of the condition, found
  // once for it.
  if (repeatRoot_ != root) {
    repeatPlain_ = ComparesPlainOperands(root);
    repeatEvaluates_ = root->Kind == nkBinaryOperator && root->Right() != nullptr &&
                       root->Right()->Kind != nkRowValue && !ExprContainsColumnRef(root->Right());
    repeatRoot_ = root;
  }
  Int32 row = -1;
  WithRepeatOperand(*root, [&] { row = navigator->RepeatPointLookup(*root, size, restart); });
  if (row < 0) {
    // The walk may have moved the navigator: the next build notes anew.
    ForgetSpan();
    return -1;
  }
  NoteRepeatedLookup(*navigator, size, row);
  return row;
}

Int32 TQLXExprFilter::RepeatIntegerLookup(Int32 size) {
  TQLXFilterIndexNavigator* const navigator = PointNavigator();
  TQLXExprToken* const root = Expression().Root();
  // Only once RepeatPointLookup has judged the condition, and only for an
  // operand that holds its value (a column of the outer side, a constant,
  // a `?`): the general way that follows where this one does not apply
  // evaluates the operand again, which must compute nothing twice.
  if (navigator == nullptr || root == nullptr || size <= 0 || repeatRoot_ != root ||
      !repeatPlain_)
    return 0;
  Int32 key = 0;
  bool integral = false;
  try {
    WithRepeatOperand(*root, [&] { integral = navigator->RepeatedIntegerKey(*root, key); });
  } catch (...) {
    // Nothing is built yet: the general way meets the same failure and
    // answers for it as its own.
    return 0;
  }
  if (!integral) return 0;
  const Int32 row = navigator->RepeatIntegerLookup(key, size);
  if (row <= 0) return 0;
  NoteRepeatedLookup(*navigator, size, row);
  return row;
}

Int32 TQLXExprFilter::PeekIntegerLookup(Int32 size) {
  TQLXFilterIndexNavigator* const navigator = PointNavigator();
  const TQLXExprToken* const root = Expression().Root();
  // Only the operand that evaluating leaves as it is (a column of the
  // outer side, whose value forwards to its row): nothing to compute.
  if (navigator == nullptr || root == nullptr || size <= 0 || repeatRoot_ != root ||
      !repeatPlain_ || root->Right() == nullptr || root->Right()->Kind != nkOuterColumn)
    return 0;
  Int32 key = 0;
  try {
    if (!navigator->RepeatedIntegerKey(*root, key)) return 0;
  } catch (...) {
    // The general way meets the same failure and answers for it.
    return 0;
  }
  // Where the kept leaves hold the key, the walk is not moved at all.
  Int32 row = navigator->PeekKeptInteger(key);
  if (row <= 0) row = navigator->FindKeptInteger(key);
  return row > 0 && row <= size ? row : 0;
}

template <typename Read>
void TQLXExprFilter::WithRepeatOperand(TQLXExprToken& root, Read read) {
  InContext(Evaluator(), repeatPlain_, [&](TQLXLocalExprEvaluator& evaluator) {
    TQLXStableColumnsScope walk(evaluator, TQLXStableWalk::Carried);
    if (repeatEvaluates_) {
      evaluator.Evaluate(*root.Right());
    } else {
      EvaluateOperands(root);
    }
    read();
  });
}

void TQLXExprFilter::NoteRepeatedLookup(TQLXFilterIndexNavigator& navigator, Int32 size,
                                        Int32 row) {
  SetBitmapSize(size);
  ForgetSpan();
  BuildTarget();
  LeaveRowUnwritten(row);
  if (navigator.HasKeySpan())
    KeepSpan(navigator.IndexNumber(), navigator.SpanStart(), navigator.SpanEnd());
  NotePointLookup(navigator);
}

bool TQLXExprFilter::OnAndSpine(const TQLXExprToken* from, const TQLXExprToken& node) {
  if (from == &node) return true;
  if (from == nullptr || !IsAndOr(*from, opAnd) || from->OptimizeLevel == FILTER_LEVEL_ROW_SCAN)
    return false;
  return OnAndSpine(from->Left(), node) || OnAndSpine(from->Right(), node);
}

void TQLXExprFilter::EvaluateExtreme(TQLXSparseBitmap& bitmap, TQLXExprToken& node, Int32 mode) {
  TQLXExprToken* argument = node.Item(0);
  Int32 index = node.IndexNumber;
  if (index < 0 && argument != nullptr) {
    index = Owner().FilterIndexes().FindIndexForColumns(*argument);
    node.IndexNumber = index;
  }
  // Without an index there is no order to take the first key from: the
  // candidates stay (every live row when building).
  if (index < 0) {
    if (mode != FILTER_MODE_RESTRICT) RowsetNavigator().MarkLiveRows(bitmap, FILTER_MODE_BUILD);
    return;
  }
  IndexNavigator(index).BuildScanBitmap(bitmap, mode, node);
}

void TQLXExprFilter::EvaluateTextSearch(TQLXSparseBitmap& bitmap, TQLXExprToken& node,
                                        Int32 mode) {
  const Int32 index = IndexFor(node);
  if (index < 0) return EvaluateRowByRow(bitmap, node, mode);
  EvaluateOperands(node);
  const TQLXValue* search = node.Item(piPattern) != nullptr ? node.Item(piPattern)->Value() : nullptr;
  const std::string text = search != nullptr && !search->IsNull() ? search->GetAsString() : "";
  std::unique_ptr<TQLXWordList> words = Owner().FilterIndexes().GetItem(index)->GetWords(text, true);
  std::vector<std::string> list;
  for (Int32 i = 0; i < words->Count(); ++i) list.push_back(words->Word(i).Text());
  TQLXFilterIndexNavigator& navigator = IndexNavigator(index);
  if (node.ExactLookup) {
    navigator.BuildWordsBitmap(bitmap, node, list);
  } else {
    navigator.BuildWordPatternsBitmap(bitmap, node, list);
  }
  if (node.Op == opNotContains || node.Op == opNotContainsAny) {
    bitmap.NotBitmap();
    // The index holds no words for a NULL text: under standard NULL
    // behaviour such a row is not TRUE for DOES NOT CONTAIN either (the
    // predicate is NULL there), so it must not come back with the rows
    // the words missed.
    TQLXExprToken* column = node.Item(piSubject);
    if (Owner().FilterStandardNulls() && column != nullptr)
      RowsetNavigator().DropNullRows(bitmap, *this, *column);
    else
      RowsetNavigator().MarkLiveRows(bitmap, FILTER_MODE_RESTRICT);
  }
}

}  // namespace qlx
