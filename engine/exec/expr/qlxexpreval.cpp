// The evaluator's frame: value classes, handler table, dispatch, the tree
// walks and the base behaviour of the virtual operations.
#include "qlxexpreval.h"

namespace qlx {

// ----- TQLXInContainedValue ----------------------------------------------------

TQLXInContainedValue::TQLXInContainedValue(TQLXCharacterSet characterSet)
    : TQLXContainedValue(characterSet), List_(TQLXValues::Create<TQLXInValues>(characterSet)) {}

TQLXInContainedValue::~TQLXInContainedValue() = default;

// The list refers to the items' own value objects instead of copying them, so those objects must
// outlive its use. It also means that a new parameter value appears inside the sorted list at once
// and can break its order. For that reason a change calls for another Fill, which starts over from
// empty lists.
void TQLXInContainedValue::Fill(const TQLXExprToken& predicate, bool keepNulls, Int32 collation) {
  List_->FreeValues();
  // An upper bound: nil items, and NULL ones when keepNulls is off, take no place. The items
  // before piInValues are not part of the list.
  List_->SetCapacity(predicate.Count() - piInValues);
  Parameters_.clear();
  Seen_.clear();
  for (Int32 i = piInValues; i < predicate.Count(); ++i) {
    const TQLXExprToken* item = predicate.Item(i);
    if (item == nullptr) continue;
    TQLXValue& value = *item->Value();
    // A parameter is recorded even when it is NULL and so may stay out of the list, because its
    // change to a value later must also cause a refill. Constants need no record, as their literal
    // is set once.
    if (item->Kind == nkDynamicParameter) {
      Parameters_.push_back(&value);
      // A separate copy is needed because the parameter's own object is overwritten by its next
      // value. The copy is typed like the parameter first, as ParametersChanged compares data
      // types as well as contents.
      auto copy = TQLXContainedValue::Create(CharacterSet());
      copy->SetDataType(value.DataType());
      copy->SetSubType(value.SubType());
      copy->SetLength(value.GetLength());
      copy->SetScale(value.Scale());
      copy->SetCollation(value.Collation());
      copy->SetTruncationCheck(false);
      copy->Assign(value);
      Seen_.push_back(std::move(copy));
    }
    // With keepNulls off, the items 3, NULL, 1 give a list of two values, which the sort below
    // turns into 1, 3.
    if (keepNulls || !value.IsNull()) List_->Add(value);
  }
  List_->Sort(collation);
  Filled_ = true;
}

// Parameters_ and Seen_ run in step: entry i of one is the live value, entry i of the other its
// copy from the last Fill. Before the first Fill both are empty and the answer is false, so a
// caller must test Filled as well.
bool TQLXInContainedValue::ParametersChanged() const {
  for (std::size_t i = 0; i < Parameters_.size(); ++i) {
    const TQLXValue& now = *Parameters_[i];
    const TQLXContainedValue& seen = *Seen_[i];
    // NULL state and type are settled first, so Compare only meets two non-NULL values of one
    // type. NULL then and now counts as unchanged; 5 at the fill and 7 now reaches Compare and
    // counts as changed.
    if (now.IsNull() != seen.IsNull() || now.DataType() != seen.DataType()) return true;
    if (!now.IsNull() && seen.Compare(now) != 0) return true;
  }
  return false;
}

// ----- Construction and dispatch ----------------------------------------------------

TQLXExprEvaluator::TQLXExprEvaluator(TQLXCharacterSet characterSet, bool standardNullBehavior)
    : CharacterSet_(characterSet), StandardNullBehavior_(standardNullBehavior) {
  BindHandlers();
}

TQLXExprEvaluator::~TQLXExprEvaluator() = default;

// Packs three separate id ranges into one array by giving each its own shift; function id 51, for
// instance, lands on entry 62. An id outside its kind's range gives -1, which must be tested
// before it is used as an index. Widening a range means checking the shifts and HandlerCount
// together, or entries overlap or leave the array.
Int32 TQLXExprEvaluator::HandlerIndex(UInt8 kind, TQLXOperationId id) {
  Int32 index = -1;
  switch (kind) {
    case nkBinaryOperator:
    case nkUnaryOperator:
      if (id >= opAdd && id <= opIntervalDifference) index = id - 1;
      break;
    case nkPredicate:
      if (id >= opBetween && id <= opNotLike) index = id - 94;
      break;
    case nkFunction:
      if (id >= FirstFunctionId && id <= LastFunctionId) index = id + 11;
      break;
    default:
      break;
  }
  return index;
}

void TQLXExprEvaluator::BindHandlers() {
  // The index is not tested here, so every id in the tables below must lie in the range
  // HandlerIndex accepts for its kind; a -1 would turn into a huge unsigned index.
  auto bind = [this](UInt8 kind, TQLXOperationId id, THandler handler) {
    Handlers_[static_cast<std::size_t>(HandlerIndex(kind, id))] = handler;
  };
  using E = TQLXExprEvaluator;
  // The six comparisons share one handler, which receives the node and so can tell them apart by
  // its Op.
  const struct {
    TQLXOperationId Id;
    THandler Handler;
  } operators[] = {
      {opAdd, &E::HandleAdd},
      {opAnd, &E::HandleAnd},
      {opDivide, &E::HandleDivide},
      {opEqual, &E::HandleComparison},
      {opGreaterOrEqual, &E::HandleComparison},
      {opGreater, &E::HandleComparison},
      {opLessOrEqual, &E::HandleComparison},
      {opLess, &E::HandleComparison},
      {opMod, &E::HandleMod},
      {opMultiply, &E::HandleMultiply},
      {opNotEqual, &E::HandleComparison},
      {opNegate, &E::HandleNegate},
      {opNot, &E::HandleNot},
      {opOr, &E::HandleOr},
      {opSubtract, &E::HandleSubtract},
      {opIntervalDifference, &E::HandleIntervalDifference},
  };
  // Binding under the binary kind also serves the unary operators, since HandlerIndex maps both
  // kinds to the same entries.
  for (const auto& entry : operators) bind(nkBinaryOperator, entry.Id, entry.Handler);
  // A predicate and its negation share a handler, except IN and NOT IN, which have one each.
  const struct {
    TQLXOperationId Id;
    THandler Handler;
  } predicates[] = {
      {opBetween, &E::HandleBetween},     {opContains, &E::HandleContains},
      {opContainsAny, &E::HandleContains}, {opIn, &E::HandleIn},
      {opIsNotNull, &E::HandleIsNull},     {opIsNull, &E::HandleIsNull},
      {opLike, &E::HandleLike},            {opNotBetween, &E::HandleBetween},
      {opNotContains, &E::HandleContains}, {opNotContainsAny, &E::HandleContains},
      {opNotIn, &E::HandleNotIn},          {opNotLike, &E::HandleLike},
  };
  for (const auto& entry : predicates) bind(nkPredicate, entry.Id, entry.Handler);
  // Ids 26, 27 (the CASE lists), 51 (EXTRACT's name) and 103 (TRIM's name)
  // stay empty: no valid tree reaches them. An entry bound to a virtual
  // operation calls the deriving evaluator's override.
  const struct {
    TQLXOperationId Id;
    THandler Handler;
  } functions[] = {
      {fnAborted, &E::EvaluateAborted},
      {fnAbs, &E::HandleAbs},
      {fnAcos, &E::HandleFloatFunction},
      {fnAsin, &E::HandleFloatFunction},
      {fnAtan, &E::HandleFloatFunction},
      {fnAtan2, &E::HandleAtan2},
      {fnAvg, &E::HandleAvg},
      {fnBof, &E::EvaluateCursorFunction},
      {fnCardinality, &E::EvaluateCardinality},
      {fnCast, &E::HandleCast},
      {fnCeiling, &E::HandleCeilFloor},
      {fnCoalesce, &E::HandleCoalesce},
      {fnColumnCount, &E::EvaluateCursorFunction},
      {fnColumnName, &E::EvaluateCursorFunction},
      {fnConcat, &E::HandleConcat},
      {fnCos, &E::HandleFloatFunction},
      {fnCot, &E::HandleFloatFunction},
      {fnCount, &E::AccumulateCount},
      {fnCurrentComputer, &E::EvaluateCurrentComputer},
      {fnCurrentDatabase, &E::EvaluateCurrentDatabase},
      {fnCurrentDate, &E::HandleCurrentDatetime},
      {fnCurrentGuid, &E::HandleCurrentGuid},
      {fnCurrentTime, &E::HandleCurrentDatetime},
      {fnCurrentTimestamp, &E::HandleCurrentDatetime},
      {fnCurrentUser, &E::EvaluateCurrentUser},
      {fnCurrentVersion, &E::EvaluateCurrentVersion},
      {fnDegrees, &E::HandleFloatFunction},
      {fnEof, &E::EvaluateCursorFunction},
      {fnErrorCode, &E::EvaluateErrorFunction},
      {fnErrorMsg, &E::EvaluateErrorFunction},
      {fnExists, &E::HandleExists},
      {fnExp, &E::HandleFloatFunction},
      {fnExtractDay, &E::HandleExtract},
      {fnExtractDayOfWeek, &E::HandleExtract},
      {fnExtractDayOfYear, &E::HandleExtract},
      {fnExtractHour, &E::HandleExtract},
      {fnExtractMinute, &E::HandleExtract},
      {fnExtractMonth, &E::HandleExtract},
      {fnExtractMSecond, &E::HandleExtract},
      {fnExtractSecond, &E::HandleExtract},
      {fnExtractWeek, &E::HandleExtract},
      {fnExtractYear, &E::HandleExtract},
      {fnFloor, &E::HandleCeilFloor},
      {fnCase, &E::HandleCaseWhen},
      {fnIfNull, &E::HandleIfNull},
      {fnIf, &E::HandleIf},
      {fnInTransaction, &E::EvaluateInTransaction},
      {fnLastIdentity, &E::EvaluateLastIdentity},
      {fnLeft, &E::HandleLeftRight},
      {fnLength, &E::HandleLength},
      {fnList, &E::AccumulateList},
      {fnLoadingUpdates, &E::EvaluateLoadingUpdates},
      {fnLn, &E::HandleFloatFunction},
      {fnLog10, &E::HandleFloatFunction},
      {fnLower, &E::HandleCase},
      {fnMax, &E::AccumulateMax},
      {fnMin, &E::AccumulateMin},
      {fnNullIf, &E::HandleNullIf},
      {fnOccurs, &E::HandlePositionOccurs},
      {fnOperation, &E::EvaluateOperation},
      {fnPi, &E::HandlePi},
      {fnPosition, &E::HandlePositionOccurs},
      {fnPower, &E::HandlePower},
      {fnQuotedStr, &E::HandleQuotedStr},
      {fnRadians, &E::HandleFloatFunction},
      {fnRand, &E::HandleRand},
      {fnRepeat, &E::HandleRepeat},
      {fnReplace, &E::HandleReplace},
      {fnRight, &E::HandleLeftRight},
      {fnRound, &E::HandleRoundTrunc},
      {fnRowCount, &E::EvaluateCursorFunction},
      {fnRowsAffected, &E::EvaluateStatementFunction},
      {fnRunSum, &E::HandleRunSum},
      {fnSensitive, &E::EvaluateCursorFunction},
      {fnSign, &E::HandleSign},
      {fnSin, &E::HandleFloatFunction},
      {fnSqrt, &E::HandleFloatFunction},
      {fnStdDev, &E::HandleStdDev},
      {fnStmtResult, &E::EvaluateStatementResult},
      {fnSubstring, &E::HandleSubstring},
      {fnSum, &E::AccumulateSum},
      {fnSumSquare, &E::AccumulateSumOfSquares},
      {fnTan, &E::HandleFloatFunction},
      {fnAllTrim, &E::HandleTrim},
      {fnLTrim, &E::HandleTrim},
      {fnRTrim, &E::HandleTrim},
      {fnTrunc, &E::HandleRoundTrunc},
      {fnUserFunction, &E::EvaluateRoutineCall},
      {fnUpper, &E::HandleCase},
  };
  // Binding is a plain store: an id listed twice keeps the later handler, and an id left out keeps
  // a null entry, whose nodes evaluate to NULL without an error.
  for (const auto& entry : functions) bind(nkFunction, entry.Id, entry.Handler);
}

void TQLXExprEvaluator::EvaluateNode(TQLXExprToken& node) {
  // Lets a tree be evaluated without PrepareExpr, each node getting its value on first use. A leaf
  // comes here only for this step, as Evaluate returns early once it has a value.
  if (node.Value() == nullptr) PrepareTokenValue(node);
  switch (node.Kind) {
    case nkBinaryOperator:
    case nkUnaryOperator:
    case nkPredicate:
    case nkFunction: {
      const Int32 index = HandlerIndex(node.Kind, node.Op);
      const THandler handler =
          index >= 0 ? Handlers_[static_cast<std::size_t>(index)] : THandler{};
      if (handler != nullptr) {
        (this->*handler)(node);
      } else {
        // Without a handler the result is still written, so the node cannot show a value left from
        // an earlier row.
        SetNullResult(node);
      }
      break;
    }
    case nkQuery:
      EvaluateQuery(node);
      break;
    case nkRowValue:
      EvaluateRowValue(node);
      break;
    case nkTableReference:
      EvaluateTableReference(node);
      break;
    default:
      // Constants, column and variable references and parameters already
      // hold (or forward to) their value.
      break;
  }
}

void TQLXExprEvaluator::EvaluateIfAssigned(TQLXExprToken* node) {
  if (node != nullptr) Evaluate(*node);
}

// The answer refers to scratch itself and holds only until that scratch is used again, so two
// operands needed at the same time must be read into two different scratch texts.
const std::string& TQLXExprEvaluator::ReadText(const TQLXValue& value, std::string& scratch) {
  if (value.DataType() == DT_CHAR ||
      (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB)) {
    value.GetNativeString(scratch);
  } else {
    scratch = value.GetAsString();
  }
  return scratch;
}

// The type of the scratch selects the overload, so generic work run by WithTexts reads code-page
// bytes or UTF-16 units without testing the character set itself.
const std::u16string& TQLXExprEvaluator::ReadText(const TQLXValue& value,
                                                  std::u16string& scratch) {
  if (value.DataType() == DT_CHAR ||
      (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB)) {
    scratch.clear();  // a value without text leaves it as it was
    value.GetNativeWideString(scratch);
  } else {
    scratch = value.GetAsWideString();
  }
  return scratch;
}

// ----- Tree walks -------------------------------------------------------------------

void TQLXExprEvaluator::PrepareExpr(TQLXExprToken* root) {
  if (root != nullptr) PrepareTokenTree(*root);
}

void TQLXExprEvaluator::UnprepareExpr(TQLXExprToken* root) {
  if (root != nullptr) UnprepareTokenTree(*root);
}

// Children come first, so the PrepareToken hook of a node finds the values of its whole sub-tree
// in place. The recursion goes as deep as the tree.
void TQLXExprEvaluator::PrepareTokenTree(TQLXExprToken& node) {
  if (node.Left() != nullptr) PrepareTokenTree(*node.Left());
  if (node.Right() != nullptr) PrepareTokenTree(*node.Right());
  for (Int32 i = 0; i < node.Count(); ++i)
    if (TQLXExprToken* item = node.Item(i)) PrepareTokenTree(*item);
  // Does nothing for a node that already has a value: preparing a tree twice does not pick up a
  // changed type or literal unless UnprepareExpr ran in between.
  PrepareTokenValue(node);
  PrepareToken(node);
}

// The items' values are freed before the value of the IN predicate above them, whose sorted list
// still refers to them; that list must not be read during this walk.
void TQLXExprEvaluator::UnprepareTokenTree(TQLXExprToken& node) {
  if (node.Left() != nullptr) UnprepareTokenTree(*node.Left());
  if (node.Right() != nullptr) UnprepareTokenTree(*node.Right());
  for (Int32 i = 0; i < node.Count(); ++i)
    if (TQLXExprToken* item = node.Item(i)) UnprepareTokenTree(*item);
  UnprepareToken(node);
}

void TQLXExprEvaluator::PrepareToken(TQLXExprToken&) {}

void TQLXExprEvaluator::UnprepareToken(TQLXExprToken& node) {
  node.SetValue(nullptr);
}

std::unique_ptr<TQLXValue> TQLXExprEvaluator::CreateTokenValue(const TQLXExprToken& node) {
  std::unique_ptr<TQLXContainedValue> value;
  // Only a CAST with a declared length gets the cutting class: a length of 10 does, a length of 0
  // falls through to the plain one.
  if (node.Kind == nkFunction && node.Op == fnCast && node.Length() > 0) {
    value = TQLXContainedValue::Create<TQLXCastContainedValue>(CharacterSet_);
  } else if (node.Kind == nkPredicate && node.Op == opIn) {
    // A sorted list pays off only if its items stay the same from row to row. So 1, 2 and a
    // parameter qualify, while a single column reference or computed item rules the list out and
    // ends the loop. Nil items are accepted, as Fill skips them. NOT IN is not tested here and
    // gets the plain class.
    bool fixedList = true;
    for (Int32 i = piInValues; i < node.Count() && fixedList; ++i) {
      const TQLXExprToken* item = node.Item(i);
      fixedList = item == nullptr || item->Kind == nkConstant || item->Kind == nkDynamicParameter;
    }
    if (fixedList) value = TQLXContainedValue::Create<TQLXInContainedValue>(CharacterSet_);
  }
  if (value == nullptr) value = TQLXContainedValue::Create(CharacterSet_);
  value->SetTruncationCheck(false);
  return value;
}

// The type properties are set before the literal, so that SetAsString converts the text to the
// node's type: the text 42 of an INTEGER constant is stored as a number. This happens once per
// preparation, and rows then read the constant without converting it again.
void TQLXExprEvaluator::PrepareTokenValue(TQLXExprToken& node) {
  if (node.Value() != nullptr) return;
  std::unique_ptr<TQLXValue> value = CreateTokenValue(node);
  value->SetDataType(node.DataType());
  value->SetSubType(node.SubType());
  value->SetLength(node.Length());
  value->SetScale(node.Scale());
  value->SetCollation(node.Collation);
  // Untyped constants (NULL, and keyword markers such as UTC) stay NULL.
  if (node.Kind == nkConstant && node.DataType() != DT_NONE) {
    value->SetAsString(node.Text);
  } else {
    value->ClearData();
  }
  // Handed over last: if converting the literal raises, the node still has no value, and the
  // unfinished one is freed with the local pointer.
  node.SetValue(std::move(value));
}

// Every member is evaluated, even after a non-NULL one has settled the flag, because the row's
// contents live in the members' values. The node's own value carries only the NULL flag.
void TQLXExprEvaluator::EvaluateRowValue(TQLXExprToken& node) {
  bool allNull = true;
  for (Int32 i = 0; i < node.Count(); ++i) {
    if (TQLXExprToken* member = node.Item(i)) {
      Evaluate(*member);
      if (!member->Value()->IsNull()) allNull = false;
    }
  }
  // With standard NULL behaviour, (1, NULL) is not NULL, while (NULL, NULL) and a row without
  // members are. In the other model the flag is set whatever the members hold, so code that needs
  // to know must look at the members.
  ValueOf(node).SetNullFlag(StandardNullBehavior_ ? allNull : true);
}

// ----- Base behaviour of the session-bound operations ----------------------------------

void TQLXExprEvaluator::EvaluateQuery(TQLXExprToken&) {}
// The empty bodies in this group write nothing, so in the base class such a node keeps the NULL it
// was prepared with. An override must assign the value on every path, or the previous row's result
// stays visible.
void TQLXExprEvaluator::EvaluateTableReference(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateRoutineCall(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateCount(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateList(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateMax(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateMin(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateSum(TQLXExprToken&) {}
void TQLXExprEvaluator::AccumulateSumOfSquares(TQLXExprToken&) {}
// Only brings the sub-query up to date; the predicate's value is left as it was, so storing the
// answer is up to the override.
void TQLXExprEvaluator::EvaluateInQuery(TQLXExprToken&, Int32, TQLXExprToken&,
                                        TQLXExprToken& subQuery) {
  Evaluate(subQuery);
}
void TQLXExprEvaluator::EvaluateExists(TQLXExprToken&, TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateContainsAll(TQLXExprToken&, TQLXExprToken&, TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateContainsAny(TQLXExprToken&, TQLXExprToken&, TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateErrorFunction(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateAborted(TQLXExprToken& function) {
  ValueOf(function).SetAsBoolean(false);
}
void TQLXExprEvaluator::EvaluateCursorFunction(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateStatementFunction(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateCardinality(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateCurrentComputer(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateCurrentDatabase(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateCurrentUser(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateCurrentVersion(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateInTransaction(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateLastIdentity(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateLoadingUpdates(TQLXExprToken&) {}
void TQLXExprEvaluator::EvaluateOperation(TQLXExprToken&) {}
// One override of EvaluateStatementFunction thus serves both function ids, and must tell them
// apart by the node's Op.
void TQLXExprEvaluator::EvaluateStatementResult(TQLXExprToken& function) {
  EvaluateStatementFunction(function);
}

}  // namespace qlx
