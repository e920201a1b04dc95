/*
 * Runs expressions for a session against a stack of installed contexts, and moves values between
 * expression nodes, the query's current result row and routine parameters. A push fills the slot
 * at depth_ and makes it current; a pop empties that slot and brings back the context below, so
 * callers must pop in reverse order. Nodes get their value objects from CreateLocalValue first and
 * from the base evaluator's rules otherwise. The Accumulate methods add one input row's argument
 * to a running result, in which NULL means that nothing has been counted or added yet.
 */
#include "qlxlocaleval.h"

#include <stdexcept>

#include "qlxcatexpr.h"
#include "qlxdbmgr.h"
#include "qlxlocalvalues.h"

namespace qlx {

namespace {

// Item positions under an aggregate node: the value to accumulate, then LIST's optional separator.
constexpr Int32 kArgument = 0;
constexpr Int32 kListSeparator = 1;
// The cardinality expression's slot in an array's declaration.
constexpr Int32 kArrayCardinality = 2;

// COUNT(*) arrives as a column node named "*". It has no value to evaluate, so AccumulateCount
// takes neither the NULL test nor the DISTINCT test for it.
bool IsCountWildcard(const TQLXExprToken* argument) {
  return argument != nullptr && argument->Kind == nkColumn && argument->Name == "*";
}

// The node must be prepared and be one that IsAggregate accepts, because CreateLocalValue gives
// exactly those this value class; the cast itself checks neither.
TQLXAggregateFunctionReferenceValue& AggregateValue(TQLXExprToken& node) {
  return static_cast<TQLXAggregateFunctionReferenceValue&>(*node.Value());
}

}  // namespace

// ----- Context -----------------------------------------------------------------

TQLXLocalEvaluatorContext::TQLXLocalEvaluatorContext(const TQLXLocalEvaluatorContext& other)
    : TQLXEvaluatorContext(other), DebugHook(other.DebugHook), HandledError(other.HandledError) {
  CopyPlainExecutionFields(other);
  // HandledError was copied into an object of its own, so a pointer into source's error has to be
  // moved to that copy, which lives as long as this context.
  FollowHandledError(other);
}

TQLXLocalEvaluatorContext::TQLXLocalEvaluatorContext(const TQLXEvaluatorContext& storage,
                                                     const TQLXLocalEvaluatorContext& execution)
    : TQLXEvaluatorContext(storage), DebugHook(execution.DebugHook) {
  // HandledError stays empty here, so CurrentError is left as the storage part's copy set it and
  // needs no redirecting.
  CopyPlainExecutionFields(execution);
}

void TQLXLocalEvaluatorContext::Assign(const TQLXLocalEvaluatorContext& source) {
  if (&source == this) return;
  // The cast selects the base class's assignment. Without it this would call the derived
  // operator=, which calls Assign again without end.
  static_cast<TQLXEvaluatorContext&>(*this) = source;
  DebugHook = source.DebugHook;
  HandledError = source.HandledError;
  CopyPlainExecutionFields(source);
  FollowHandledError(source);
}

// A new plain field must be added here, since both copying constructors and Assign rely on this
// list; a field left out would have its default value in every installed copy. DebugHook and
// HandledError are left to the callers.
void TQLXLocalEvaluatorContext::CopyPlainExecutionFields(const TQLXLocalEvaluatorContext& source) {
  HomeDatabaseManager = source.HomeDatabaseManager;
  CurrentDatabaseManager = source.CurrentDatabaseManager;
  Debugging = source.Debugging;
  VerifyResult = source.VerifyResult;
  // A snapshot: a later Store on source does not reach this copy.
  RunState = source.RunState;
  CurrentResultRow = source.CurrentResultRow;
  CurrentResultRowNumber = source.CurrentResultRowNumber;
  ResultLastRowNumber = source.ResultLastRowNumber;
  CurrentTableReference = source.CurrentTableReference;
}

// Compares addresses, not contents, so a CurrentError that points anywhere else stays as it is.
// Call it only after HandledError was copied from source, as that guarantees an error to point at.
void TQLXLocalEvaluatorContext::FollowHandledError(const TQLXLocalEvaluatorContext& source) {
  if (source.CurrentError != nullptr && source.HandledError &&
      source.CurrentError == &*source.HandledError)
    CurrentError = &*HandledError;
}

void TQLXLocalEvaluatorContext::RestoreDatabaseManager() {
  // Kept aside because the switch comes before the close: an exception out of Close then finds
  // home already current.
  TQLXDatabaseManager* used = CurrentDatabaseManager;
  CurrentDatabaseManager = HomeDatabaseManager;
  if (used != nullptr && used != HomeDatabaseManager) used->Close(false);
}

// ----- Evaluator ---------------------------------------------------------------

TQLXLocalExprEvaluator::TQLXLocalExprEvaluator(TQLXCharacterSet characterSet,
                                               bool standardNullBehavior)
    : TQLXExprEvaluator(characterSet, standardNullBehavior) {}

TQLXLocalExprEvaluator::~TQLXLocalExprEvaluator() = default;

std::optional<TQLXLocalEvaluatorContext>& TQLXLocalExprEvaluator::NextSlot() {
  // True only when every slot is in use. After two pushes and one pop, depth_ is 1 and the size 2,
  // so the next push reuses slot 1. Both vectors grow together, so installed_ has an entry for
  // every slot.
  if (depth_ == contexts_.size()) {
    contexts_.push_back(std::make_unique<std::optional<TQLXLocalEvaluatorContext>>());
    installed_.push_back(nullptr);
  }
  return *contexts_[depth_];
}

// Runs after the slot was filled. If copying the context throws, depth_ and current_ are untouched
// and the previous context is still the current one.
void TQLXLocalExprEvaluator::Installed() {
  current_ = &**contexts_[depth_];
  installed_[depth_] = current_;
  ++depth_;
  ++contextInstalls_;
}

void TQLXLocalExprEvaluator::Dropped() {
  if (depth_ == 0) return;
  // Destroys the copy, so pointers to it from CurrentContext end here; what a caller needs from it
  // must be read before the pop.
  contexts_[--depth_]->reset();
  // Read from installed_, not from the slot: the context below may have been installed in place,
  // and its slot is then empty.
  current_ = depth_ == 0 ? nullptr : installed_[depth_ - 1];
}

TQLXLocalEvaluatorContext* TQLXLocalExprEvaluator::PushContext(
    const TQLXLocalEvaluatorContext& context) {
  TQLXLocalEvaluatorContext* previous = CurrentContext();
  NextSlot().emplace(context);
  Installed();
  return previous;
}

void TQLXLocalExprEvaluator::PopContext(TQLXLocalEvaluatorContext* previous) {
  // Contexts pop in the order they were pushed, so previous is the one
  // below the current.
  Dropped();
  (void)previous;
}

void TQLXLocalExprEvaluator::PushContext(const TQLXEvaluatorContext& context) {
  // The storage fields of context, the execution fields of the context
  // below (defaults when none).
  static const TQLXLocalEvaluatorContext defaults;
  // current_ still names the context below while the new copy is built from it. Growing contexts_
  // moves only the owning pointers, not the contexts, so the reference stays valid.
  NextSlot().emplace(context, current_ != nullptr ? *current_ : defaults);
  Installed();
}

void TQLXLocalExprEvaluator::PopContext() { Dropped(); }

void TQLXLocalExprEvaluator::PrepareExpr(TQLXCatalogExpr& expr) { PrepareExpr(expr.Root()); }
void TQLXLocalExprEvaluator::UnprepareExpr(TQLXCatalogExpr& expr) { UnprepareExpr(expr.Root()); }

void TQLXLocalExprEvaluator::Evaluate(TQLXCatalogExpr& expr, TQLXValue& result) {
  if (expr.Root() == nullptr) return result.SetNull(true);
  EvaluateTree(*expr.Root(), result);
}

void TQLXLocalExprEvaluator::EvaluateTree(TQLXExprToken& tree, TQLXValue& result) {
  Evaluate(tree);
  const TQLXValue& value = *tree.Value();
  // Comes before the NULL test so that an untyped result takes the tree's type even when the
  // outcome is NULL.
  if (result.DataType() == DT_NONE) CopyType(value, result);
  if (value.IsNull()) return result.SetNull(true);
  result.Assign(value);
}

// The stash does not record which node a value came from, so nodes must be restored in reverse
// order: after stashing A and then B, restore B and then A.
void TQLXLocalExprEvaluator::StashValue(TQLXExprToken& node) {
  std::unique_ptr<TQLXValue> value = node.TakeValue();
  stash_.push_back(std::move(value));
}

void TQLXLocalExprEvaluator::RestoreValue(TQLXExprToken& node) {
  if (stash_.empty()) return;
  std::unique_ptr<TQLXValue> value = std::move(stash_.back());
  stash_.pop_back();
  node.SetValue(std::move(value));
}

void TQLXLocalExprEvaluator::CallDebugHook(TQLXExprToken& node, const std::exception* error) {
  TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context != nullptr && context->DebugHook) context->DebugHook(node, error);
}

void TQLXLocalExprEvaluator::EvaluateItems(TQLXExprToken& node) {
  for (Int32 i = 0; i < node.Count(); ++i) EvaluateIfAssigned(node.Item(i));
}

// Without an installed context the request has no effect.
void TQLXLocalExprEvaluator::ExecuteAbort() {
  if (TQLXLocalEvaluatorContext* context = CurrentContext()) context->AbortRequested = true;
}

TQLXValues* TQLXLocalExprEvaluator::TableReferenceRow(const TQLXExprToken* tableReference) const {
  // Only the installed slots count: the ones past depth_ are kept for reuse.
  for (std::size_t i = depth_; i-- > 0;) {
    const TQLXLocalEvaluatorContext& context = *installed_[i];
    // A context that names the table reference but has no row is passed over, and the search goes
    // on outward.
    if (context.CurrentTableReference == tableReference && context.CurrentRow != nullptr)
      return context.CurrentRow;
  }
  return nullptr;
}

void TQLXLocalExprEvaluator::EvaluateAborted(TQLXExprToken& function) {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  StoreBoolean(ValueOf(function), context != nullptr && context->AbortRequested);
}

// ----- Value classes -----------------------------------------------------------

bool TQLXLocalExprEvaluator::IsAggregate(const TQLXExprToken& node) {
  if (node.Kind != nkFunction) return false;
  // A new aggregate function must be added here: CreateLocalValue and RunningResult go by this
  // answer, and the cast in AggregateValue depends on it.
  switch (node.Op) {
    case fnAvg:
    case fnCount:
    case fnList:
    case fnMax:
    case fnMin:
    case fnStdDev:
    case fnSum:
    case fnSumSquare:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<TQLXValue> TQLXLocalExprEvaluator::CreateLocalValue(const TQLXExprToken& node) {
  const TQLXCharacterSet set = CharacterSet();
  // Tested before the switch because aggregates share nkFunction with ordinary functions, which
  // fall through to the base rules.
  if (IsAggregate(node))
    return std::make_unique<TQLXAggregateFunctionReferenceValue>(*this, node, set);
  switch (node.Kind) {
    case nkArrayDeclaration: {
      // The declaration ran its cardinality expression (item 2) first; the
      // name sits in the declaration's list of names.
      const TQLXExprToken* names = node.Parent();
      // Climbs two levels, from the name to its list and from the list to the declaration, so
      // every name in one list gets the same size.
      const TQLXExprToken* declaration = names != nullptr ? names->Parent() : nullptr;
      const TQLXExprToken* cardinality =
          declaration != nullptr ? declaration->Item(kArrayCardinality) : nullptr;
      const TQLXValue* size = cardinality != nullptr ? cardinality->Value() : nullptr;
      // A cardinality that evaluated to 5 passes 5; a missing, valueless or NULL one passes 0.
      return TQLXContainedValue::Create<TQLXArrayValuesValue>(
          set, node, size != nullptr && !size->IsNull() ? size->GetAsInteger() : 0);
    }
    case nkArrayVariable:
      return std::make_unique<TQLXArrayValuesReferenceValue>(node, set);
    case nkArrayElement:
      return std::make_unique<TQLXArrayElementReferenceValue>(*this, node, set);
    case nkColumn:
    case nkOuterColumn:
    case nkRowColumn:
      return std::make_unique<TQLXColumnReferenceValue>(*this, node, set);
    case nkParameterDeclaration:
      return TQLXContainedValue::Create<TQLXDynamicParamValue>(set, node);
    case nkDynamicParameter:
      // An unbound parameter (an expression prepared on its own) holds its
      // own value.
      if (node.Binding == nullptr) return nullptr;
      return std::make_unique<TQLXDynamicParamReferenceValue>(node, set);
    case nkRoutineParameter:
      return TQLXContainedValue::Create<TQLXRoutineParamValue>(set, node);
    case nkParameterReference:
      return std::make_unique<TQLXRoutineParamReferenceValue>(node, set);
    case nkRowValue:
      return TQLXContainedValue::Create<TQLXRowValueValue>(set, node);
    case nkTriggerRow:
      return TQLXContainedValue::Create<TQLXRowVariableValue>(set, node);
    case nkSelectItemReference:
      return std::make_unique<TQLXSelectColumnReferenceValue>(*this, node, set);
    case nkVariableDeclaration:
      return TQLXContainedValue::Create<TQLXVariableValue>(set, node);
    case nkVariable:
      return std::make_unique<TQLXVariableReferenceValue>(node, set);
    default:
      return nullptr;
  }
}

std::unique_ptr<TQLXValue> TQLXLocalExprEvaluator::CreateTokenValue(const TQLXExprToken& node) {
  if (std::unique_ptr<TQLXValue> value = CreateLocalValue(node))
    return value;
  return TQLXExprEvaluator::CreateTokenValue(node);
}

void TQLXLocalExprEvaluator::PrepareTokenValue(TQLXExprToken& node) {
  // A node that has a value keeps it, so preparing a tree again does not lose what a declaration
  // holds. A node whose value is on the stash has none and gets a new one.
  if (node.Value() != nullptr) return;
  // The session's value classes type themselves; a reference must not be
  // cleared here, as that would clear its target.
  if (std::unique_ptr<TQLXValue> value = CreateLocalValue(node)) {
    node.SetValue(std::move(value));
    return;
  }
  TQLXExprEvaluator::PrepareTokenValue(node);
}

// ----- Calls -------------------------------------------------------------------

namespace {

// Only an argument that is itself a parameter reference can be redirected, matched by its
// declaration's address. Any other argument, such as p + 1, answers its node's value as it stands;
// nothing here evaluates it, so the caller must have done so.
TQLXValue* ArgumentValue(const TQLXExprToken* argument,
                         const TQLXLocalExprEvaluator::TArgumentRedirects& redirects) {
  if (argument == nullptr) return nullptr;
  if (argument->Kind == nkParameterReference && argument->Binding != nullptr) {
    for (std::size_t i = 0; i < redirects.Declarations.size() && i < redirects.Values.size(); ++i)
      if (redirects.Declarations[i] == argument->Binding) return redirects.Values[i];
  }
  return argument->Value();
}

}  // namespace

void TQLXLocalExprEvaluator::CopyArgumentsIn(const TQLXExprToken& call, TQLXValues& parameters,
                                             const TArgumentRedirects& redirects) {
  for (Int32 i = 0; i < parameters.Count(); ++i) {
    auto& parameter = static_cast<TQLXParamValue&>(parameters[i]);
    // Tested before the mode, so a parameter of any mode without an argument becomes NULL. With 3
    // parameters and 2 arguments, i = 2 gives 2 < 3 and the third is set to NULL.
    if (call.Count() < i + 1) {
      parameter.SetNull(true);
      continue;
    }
    // An OUT or RETURNS parameter that has an argument is left untouched here, not cleared.
    if (parameter.Mode() != TQLXParamMode::In && parameter.Mode() != TQLXParamMode::InOut)
      continue;
    const TQLXValue* argument = ArgumentValue(call.Item(i), redirects);
    if (argument == nullptr) {
      parameter.SetNull(true);
      continue;
    }
    if (parameter.DataType() == DT_NONE) CopyType(*argument, parameter);
    parameter.Assign(*argument);
  }
}

void TQLXLocalExprEvaluator::CopyArgumentsOut(const TQLXExprToken& call,
                                              const TQLXValues& parameters,
                                              const TArgumentRedirects& redirects) {
  // Stops at the shorter of the two lists: a parameter without an argument has nowhere to go.
  for (Int32 i = 0; i < parameters.Count() && i < call.Count(); ++i) {
    const auto& parameter = static_cast<const TQLXParamValue&>(parameters[i]);
    if (parameter.Mode() == TQLXParamMode::In || parameter.Mode() == TQLXParamMode::None) continue;
    TQLXValue* argument = ArgumentValue(call.Item(i), redirects);
    if (argument == nullptr) continue;
    if (argument->DataType() == DT_NONE) CopyType(parameter, *argument);
    argument->Assign(parameter);
  }
}

// Copies the type description only, neither the value nor the NULL state; callers follow it with
// Assign or SetNull.
void TQLXLocalExprEvaluator::CopyType(const TQLXValue& from, TQLXValue& to) {
  to.SetDataType(from.DataType());
  to.SetSubType(from.SubType());
  to.SetLength(from.GetLength());
  to.SetScale(from.Scale());
  to.SetCollation(from.Collation());
}

// ----- Aggregates --------------------------------------------------------------

TQLXValue& TQLXLocalExprEvaluator::RunningResult(TQLXExprToken& node) {
  // A function outside IsAggregate keeps its running result in the node's own value, not in the
  // result row.
  if (!IsAggregate(node)) return ValueOf(node);
  // What the node's aggregate value answers (it reads this evaluator's
  // current result row at the node's column), without going through it.
  return ResultRowValue(*this, node.Number);
}

bool TQLXLocalExprEvaluator::AggregateArgument(TQLXExprToken& node, TQLXValue*& argument) {
  argument = &Operand(node.Item(kArgument));
  if (argument->IsNull()) return false;
  // NULL was ruled out above, so it never enters the group's set of seen values. The call also
  // records the value, so it must run once per row: for 5, 5, 7 the second 5 is refused and SUM
  // gives 12.
  if ((node.Option & kAggregateDistinct) != 0 && !AggregateValue(node).AddGroupValue(*argument, true))
    return false;
  return true;
}

void TQLXLocalExprEvaluator::AccumulateCount(TQLXExprToken& node) {
  TQLXValue& result = RunningResult(node);
  TQLXExprToken* argumentNode = node.Item(kArgument);
  if (!IsCountWildcard(argumentNode)) {
    // Does not go through AggregateArgument, which treats a NULL and a repeated value alike; COUNT
    // has to turn a NULL result into 0 for the former.
    TQLXValue& argument = Operand(argumentNode);
    if (argument.IsNull()) {
      // A group whose values are all NULL counts 0.
      if (result.IsNull()) StoreInteger(result, 0);
      return;
    }
    if ((node.Option & kAggregateDistinct) != 0 && !AggregateValue(node).AddGroupValue(argument, true))
      return;
  }
  const bool empty = result.IsNull();
  Int32 count = 0;
  // The check comes before the update, so the result keeps its last valid count when the error is
  // raised. At 2147483647 one more row no longer fits.
  if (__builtin_add_overflow(empty ? 0 : result.GetAsInteger(), 1, &count))
    RaiseAccumulationRange("COUNT", DT_INTEGER);
  UpdateInteger(result, empty, count);
}

void TQLXLocalExprEvaluator::AccumulateSum(TQLXExprToken& node) {
  TQLXValue* argument = nullptr;
  // A row that adds nothing leaves the result alone, so a group of only NULLs sums to NULL, unlike
  // COUNT's 0.
  if (!AggregateArgument(node, argument)) return;
  AddToRunningResult(RunningResult(node), *argument, "SUM");
}

void TQLXLocalExprEvaluator::AccumulateSumOfSquares(TQLXExprToken& node) {
  TQLXValue* argument = nullptr;
  if (!AggregateArgument(node, argument)) return;
  double x = 0;
  switch (argument->DataType()) {
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
    case DT_FLOAT:
      x = argument->GetAsFloat();
      break;
    case DT_DECIMAL:
      // The decimal comes as an integer scaled by 10000: 25000 stands for 2.5 and adds 6.25.
      // Converting to double before the division keeps the fraction.
      x = static_cast<double>(argument->GetAsDecimal()) / 10000.0;
      break;
    default:
      // Values of other types add nothing and leave the result as it was.
      return;
  }
  TQLXValue& result = RunningResult(node);
  const bool empty = result.IsNull();
  UpdateFloat(result, empty, (empty ? 0.0 : result.GetAsFloat()) + x * x);
}

// wanted is the Compare answer on which the argument replaces the result: with 7 running, a 9
// compares as 1 and replaces it for MAX. Equal values compare as 0, so the first one stays. The
// test is for equality, so it relies on Compare answering exactly 1 or -1.
void TQLXLocalExprEvaluator::AccumulateExtreme(TQLXExprToken& node, Int32 wanted) {
  TQLXValue* argument = nullptr;
  if (!AggregateArgument(node, argument)) return;
  TQLXValue& result = RunningResult(node);
  if (!result.IsNull()) {
    TQLXCompareOptions options;
    // The argument's collation decides the order, so that text is ranked by the rules of the
    // values being aggregated.
    options.Collation = argument->Collation();
    if (argument->Compare(result, options) != wanted) return;
  }
  result.Assign(*argument);
}

void TQLXLocalExprEvaluator::AccumulateMax(TQLXExprToken& node) { AccumulateExtreme(node, 1); }
void TQLXLocalExprEvaluator::AccumulateMin(TQLXExprToken& node) { AccumulateExtreme(node, -1); }

void TQLXLocalExprEvaluator::AccumulateList(TQLXExprToken& node) {
  TQLXValue& argument = Operand(node.Item(kArgument));
  if (argument.IsNull()) return;
  const TQLXValue* separator = nullptr;
  // The separator is evaluated again for every row with a non-NULL argument, and stays null when
  // the call gives none.
  if (TQLXExprToken* separatorNode = node.Item(kListSeparator)) separator = &Operand(separatorNode);
  auto& aggregate = AggregateValue(node);
  TQLXValue& result = aggregate.RunningResult();
  TQLXAggregateValues& group = aggregate.GetGroupValuesOfNewOrRunningGroup();
  const bool distinct = (node.Option & kAggregateDistinct) != 0;
  // The text is kept with the group and written into the result when the
  // result is read, not after every value: rebuilding it per value would
  // cost the whole text each time.
  if ((node.Option & kListOrdered) != 0) {
    // An ordered list needs every value kept, so AddValue runs with or without DISTINCT, and its
    // refusal counts only with DISTINCT.
    if (!group.AddValue(argument, distinct) && distinct) return;
    group.SetListSeparator(separator);
  } else {
    // Here distinct is tested first: an unordered list keeps its values only when it has to
    // recognize repeats, and otherwise just its text.
    if (distinct && !group.AddValue(argument, true)) return;
    // A result that holds a text this group never saw goes on from it.
    if (!group.ListStarted() && !result.IsNull()) group.SeedListText(result);
    group.AppendListText(argument, separator);
  }
  group.SetListTextPending(true);
  // Makes the result non-NULL once a first value is in, although the text is still pending. It
  // must come after the seeding test above, which would otherwise take this placeholder for an
  // earlier text.
  if (result.IsNull()) result.SetAsString(std::string_view());
}

}  // namespace qlx
