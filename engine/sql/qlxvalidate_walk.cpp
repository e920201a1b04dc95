// The validater's expression walk: operands first, then the node itself is
// bound or checked and typed. Also the rules several callers share: the
// common type of a list of results, the condition wrap, data-type nodes,
// assignment targets and routine parameter declarations.
#include <algorithm>
#include <vector>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

constexpr const char* kCannotInfer = "dynamic parameter type cannot be inferred";

bool IsDynamicParameter(const TQLXExprToken* node) {
  return node != nullptr && node->Kind == nkDynamicParameter;
}

// Gives a dynamic parameter's declaration a type, then the parameter itself.
void DeclareParameterType(TQLXExprToken& parameter, Int32 dataType, Int32 length) {
  if (parameter.Binding != nullptr) {
    parameter.Binding->SetDataType(dataType);
    parameter.Binding->SetLength(length);
  }
  TQLXExprValidater::TakeBindingType(parameter);
}

// The index expression of an array element: the first item of its first item.
TQLXExprToken* IndexExpression(const TQLXExprToken& node) {
  const TQLXExprToken* index = node.Item(ciSubscript);
  return index != nullptr ? index->Item(liSubscript) : nullptr;
}

// A COLLATE clause in item 1 gives the node the collation it names.
void TakeCollateClause(TQLXExprToken& node) {
  const TQLXExprToken* collate = node.Item(ciCollate);
  if (collate == nullptr || collate->Op != clCollate) return;
  if (const TQLXExprToken* collation = collate->Item(liCollation))
    node.Collation = collation->Collation;
}

bool IsContainsPredicate(TQLXOperationId op) {
  return op == opContains || op == opContainsAny || op == opNotContains || op == opNotContainsAny;
}

bool IsIntegerType(Int32 type) {
  return type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT;
}

// The numeric types in widening order; an item of a later type widens an
// earlier one.
Int32 NumericRank(Int32 type) {
  switch (type) {
    case DT_SMALLINT:
      return 1;
    case DT_INTEGER:
      return 2;
    case DT_BIGINT:
      return 3;
    case DT_FLOAT:
    case DT_DECIMAL:
      return 4;
    default:
      return 0;
  }
}

// The declared size of an array declaration: the size item of its DECLARE
// statement (the declaration stands in the statement's name list). 0 when
// it cannot be read.
Int64 DeclaredCardinality(const TQLXExprToken* declaration) {
  if (declaration == nullptr || declaration->Kind != nkArrayDeclaration) return 0;
  const TQLXExprToken* names = declaration->Parent();
  const TQLXExprToken* statement = names != nullptr ? names->Parent() : nullptr;
  const TQLXExprToken* size = statement != nullptr ? statement->Item(prDeclareArraySize) : nullptr;
  Int64 value = 0;
  if (size == nullptr || !TryDigitsToInt64(size->Text, value)) return 0;
  return value;
}

// The trigger whose row a row column refers to, or nil.
const TQLXExprToken* TriggerOfRow(const TQLXExprToken* row) {
  if (row == nullptr || row->Kind != nkTriggerRow) return nullptr;
  const TQLXExprToken* list = row->Parent();
  const TQLXExprToken* trigger = list != nullptr ? list->Parent() : nullptr;
  return trigger != nullptr && trigger->Kind == nkTriggerName ? trigger : nullptr;
}

bool RowAssignableInTrigger(Int32 rowOption, TQLXOperationId timing) {
  if (rowOption == 0) return timing == dfBeforeLoadUpdate || timing == dfErrorLoadUpdate;
  switch (timing) {
    case dfBeforeAll:
    case dfBeforeInsert:
    case dfBeforeLoadUpdate:
    case dfBeforeUpdate:
    case dfErrorAll:
    case dfErrorInsert:
    case dfErrorLoadUpdate:
    case dfErrorUpdate:
      return true;
    default:
      return false;
  }
}

bool IsQueryNode(const TQLXExprToken& node) {
  return node.Kind == nkQuery;
}

bool IsBlockNode(const TQLXExprToken& node) {
  return node.Kind == nkBlock;
}

bool IsRoutineNode(const TQLXExprToken& node) {
  return node.Kind == nkFunctionName || node.Kind == nkProcedureName || node.Kind == nkScript;
}

}  // namespace

// ----- Scopes -----------------------------------------------------------------------

TQLXExprToken* TQLXExprValidater::NearestScope(const TQLXExprToken* node,
                                               bool (*match)(const TQLXExprToken&),
                                               TQLXExprToken* TChainScope::*answer) const {
  // The operands being walked all stand on one path from the root, the
  // innermost chain's first; each is the operand of an operator.
  const auto chainAnswer = [this, answer](const TQLXExprToken* at, TQLXExprToken*& found) {
    const TQLXExprToken* parent = at->Parent();
    if (parent == nullptr || parent->Kind != nkBinaryOperator) return false;
    for (const TChainScope* scope = &ChainScope_; scope != nullptr; scope = scope->Outer) {
      ++WorkSteps_;
      if (scope->Operand != at) continue;
      found = scope->*answer;
      return true;
    }
    return false;
  };
  if (node == nullptr) return nullptr;
  TQLXExprToken* found = nullptr;
  if (chainAnswer(node, found)) return found;
  for (TQLXExprToken* p = node->Parent(); p != nullptr; p = p->Parent()) {
    ++WorkSteps_;
    if (match(*p)) return p;
    if (chainAnswer(p, found)) return found;
  }
  return nullptr;
}

TQLXExprToken* TQLXExprValidater::ScopeQuery(const TQLXExprToken* node) const {
  return NearestScope(node, IsQueryNode, &TChainScope::Query);
}

TQLXExprToken* TQLXExprValidater::ScopeBlock(const TQLXExprToken* node) const {
  return NearestScope(node, IsBlockNode, &TChainScope::Block);
}

TQLXExprToken* TQLXExprValidater::ScopeRoutine(const TQLXExprToken* node) const {
  return NearestScope(node, IsRoutineNode, &TChainScope::Routine);
}

// Out of subqueries, set operands and derived tables to the query that
// holds the dynamic parameters.
TQLXExprToken* TQLXExprValidater::ScopeOutermostQuery(const TQLXExprToken* node) const {
  TQLXExprToken* query = ScopeQuery(node);
  while (query != nullptr) {
    const TQLXExprToken* parent = query->Parent();
    if (query->Op == opNone && !IsRightSetOperand(*query) &&
        (parent == nullptr || parent->Op != clDerivedTable))
      break;
    TQLXExprToken* outer = ScopeQuery(query);
    if (outer == nullptr) break;
    query = outer;
  }
  return query;
}

// ----- The walk -------------------------------------------------------------------

void TQLXExprValidater::ValidateNode(TQLXExprToken& node) {
  ++WorkSteps_;
  switch (node.Kind) {
    case nkBinaryOperator:
      WalkBinaryChain(node);
      break;
    case nkUnaryOperator:
      WalkUnary(node);
      break;
    case nkColumn:
      if (node.Name == "*") {
        if (!node.Qualifier.empty()) BindColumn(node);
      } else {
        WalkColumn(node);
      }
      break;
    case nkConstant:
      WalkConstant(node);
      break;
    case nkArrayElement:
      if (TQLXExprToken* index = IndexExpression(node)) ValidateNode(*index);
      WalkVariable(node);
      break;
    case nkArrayVariable:
    case nkVariable:
      WalkVariable(node);
      break;
    case nkParameterReference:
      BindParameter(node, true);
      TakeBindingType(node);
      break;
    case nkCursor:
      BindCursor(node);
      break;
    case nkStatementReference:
      BindStatement(node);
      break;
    case nkDynamicParameter:
      DeclareDynamicParameter(node);
      break;
    case nkPredicate:
      WalkPredicate(node);
      break;
    case nkFunction:
      WalkFunction(node);
      break;
    case nkQuery: {
      {
        TQLXConditionModeScope noConditions(*this, false);
        ValidateQuery(node);
      }
      if (ConditionMode_ && IsScalarSubquery(node)) WrapCondition(node);
      break;
    }
    case nkRowValue:
      for (Int32 i = 0; i < node.Count(); ++i) {
        if (TQLXExprToken* item = node.Item(i)) {
          ValidateNode(*item);
          CheckNotArray(*item);
        }
      }
      break;
    default:
      break;
  }
}

// A chain of operators such as a + b + c nests to the left: the chain is
// walked without recursion from its innermost left operand, so that the
// longest chains the parser accepts validate in little stack.
void TQLXExprValidater::WalkBinaryChain(TQLXExprToken& node) {
  std::vector<TQLXExprToken*> chain;
  TQLXExprToken* operand = &node;
  while (operand->Kind == nkBinaryOperator && operand->Left() != nullptr) {
    chain.push_back(operand);
    operand = operand->Left();
  }
  // Operators are neither queries, blocks nor routines: every operand has
  // the scopes of the chain's top.
  struct TRestore {
    TQLXExprValidater& Validater;
    const TChainScope Saved;
    ~TRestore() { Validater.ChainScope_ = Saved; }
  } restore{*this, ChainScope_};
  const TChainScope scope{nullptr, ScopeQuery(&node), ScopeBlock(&node), ScopeRoutine(&node),
                          restore.Saved.Operand != nullptr ? &restore.Saved : nullptr};
  const auto walkOperand = [this, &scope](TQLXExprToken& walked) {
    ChainScope_ = scope;
    ChainScope_.Operand = &walked;
    ValidateNode(walked);
  };
  if (operand->Kind != nkBinaryOperator) walkOperand(*operand);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TQLXExprToken& op = **it;
    TQLXExprToken* right = op.Right();
    if (right == nullptr) continue;
    walkOperand(*right);
    TQLXExprToken& left = *op.Left();
    CheckNotArray(left);
    CheckNotArray(*right);
    CheckBinaryOperands(op.Op, op.DataType(), op.SubType(), left, *right);
    AssignBinaryResult(op);
  }
}

void TQLXExprValidater::WalkUnary(TQLXExprToken& node) {
  TQLXExprToken* operand = node.Left();
  if (operand == nullptr) return;
  ValidateNode(*operand);
  CheckNotRowValue(*operand);
  CheckNotArray(*operand);
  if (IsDynamicParameter(operand)) {
    if (node.Op == opNegate) RaiseInvalid(*operand, kCannotInfer);
    if (node.Op == opNot) DeclareParameterType(*operand, DT_BOOLEAN, 0);
  }
  CheckUnaryOperand(node.Op, *operand);
  node.SetDataType(UnaryResultType(node.Op, operand->DataType()));
  node.SetSubType(UnaryResultSubType(node.Op, operand->SubType()));
  node.SetLength(operand->Length());
  node.SetScale(operand->Scale());
}

void TQLXExprValidater::WalkColumn(TQLXExprToken& node) {
  // Inside procedural code a bare name is first a variable, then a
  // parameter of the routine, and only then a column.
  if (node.Qualifier.empty() && ScopeBlock(&node) != nullptr) {
    if (BindVariable(node, false)) {
      TakeBindingType(node);
      ResolveCollations(node);
      if (TQLXExprToken* index = IndexExpression(node)) ValidateNode(*index);
      TakeCollateClause(node);
    } else if (BindParameter(node, false)) {
      TakeBindingType(node);
      ResolveCollations(node);
      TakeCollateClause(node);
    }
  }
  if (node.Kind == nkColumn) {
    CheckRowColumn(node);
    if (node.Kind == nkColumn && node.Binding == nullptr) BindColumn(node);
    ResolveNodeName(node, static_cast<TQLXExprTokenKind>(node.Kind));
    ResolveCollations(node);
    TakeCollateClause(node);
    CurrentExpr_->NoteColumnReference(node);
  }
  if (ConditionMode_) WrapCondition(node);
}

void TQLXExprValidater::WalkConstant(TQLXExprToken& node) {
  switch (node.DataType()) {
    case DT_DATE:
      if (!IsDateLiteral(node.Text)) RaiseExpectedTypes(node, {DT_DATE}, {0});
      break;
    case DT_TIME:
      if (!IsTimeLiteral(node.Text)) RaiseExpectedTypes(node, {DT_TIME}, {0});
      break;
    case DT_TIMESTAMP:
      if (!IsTimestampLiteral(node.Text)) RaiseExpectedTypes(node, {DT_TIMESTAMP}, {0});
      break;
    case DT_YEARMONTH_INTERVAL:
      if (!IsYearMonthIntervalLiteral(node.Text, node.SubType()))
        RaiseExpectedTypes(node, {DT_YEARMONTH_INTERVAL}, {IQ_MONTH, IQ_YEAR, IQ_YEAR_TO_MONTH});
      break;
    case DT_DAYTIME_INTERVAL:
      if (!IsDayTimeIntervalLiteral(node.Text, node.SubType()))
        RaiseExpectedTypes(node, {DT_DAYTIME_INTERVAL},
                           {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248});
      break;
    default:
      break;
  }
}

// A variable, array or array element; a name that no block declares may
// still be a parameter of the routine.
void TQLXExprValidater::WalkVariable(TQLXExprToken& node) {
  if (!BindVariable(node, false) && !BindParameter(node, false)) BindVariable(node, true);
  TakeBindingType(node);
}

void TQLXExprValidater::WalkPredicate(TQLXExprToken& node) {
  switch (node.Op) {
    case opContains:
    case opContainsAny:
    case opNotContains:
    case opNotContainsAny:
    case opLike:
    case opNotLike:
      WalkTextPredicate(node);
      break;
    case opIsNull:
    case opIsNotNull:
      if (TQLXExprToken* operand = node.Item(piSubject)) {
        ValidateNode(*operand);
        CheckNotArray(*operand);
      }
      break;
    case opBetween:
    case opNotBetween:
    case opIn:
    case opNotIn:
      WalkRangePredicate(node);
      break;
    default:
      break;
  }
}

// CONTAINS and LIKE and their negations: two text operands, LIKE with an
// optional one-character ESCAPE constant.
void TQLXExprValidater::WalkTextPredicate(TQLXExprToken& node) {
  TQLXExprToken* subject = node.Item(piSubject);
  TQLXExprToken* pattern = node.Item(piPattern);
  if (subject == nullptr || pattern == nullptr) return;
  ValidateNode(*subject);
  ValidateNode(*pattern);
  CheckNotRowValue(*subject);
  CheckNotRowValue(*pattern);
  CheckNotArray(*subject);
  CheckNotArray(*pattern);
  if (IsContainsPredicate(node.Op)) {
    if (IsDynamicParameter(pattern)) DeclareParameterType(*pattern, DT_CHAR, 0);
    CheckKind(*subject, {nkColumn});
    CheckCharacterExpr(*subject);
    CheckCharacterExpr(*pattern);
    node.SetDataType(DT_BOOLEAN);
    if (!HasTextIndex(*subject))
      RaiseInvalid(
          *subject,
          "CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
          "matching collation");
    return;
  }
  TQLXExprToken* escape = node.Item(piEscape);
  if (escape != nullptr) {
    ValidateNode(*escape);
    CheckNotArray(*escape);
  }
  if (IsDynamicParameter(subject)) {
    if (IsDynamicParameter(pattern)) RaiseInvalid(*subject, kCannotInfer);
    DeclareParameterType(*subject, DT_CHAR, 0);
  } else if (IsDynamicParameter(pattern)) {
    InferParameterType(*pattern, *subject);
  }
  CheckCharacterExpr(*subject);
  CheckCharacterExpr(*pattern);
  if (escape != nullptr) {
    CheckKind(*escape, {nkConstant});
    CheckCharacterExpr(*escape);
    if (TextLength(escape->Text) > 1) RaiseInvalid(*escape, "only a single character allowed");
  }
  node.SetDataType(DT_BOOLEAN);
}

// BETWEEN and IN and their negations: every item compares with item 0.
void TQLXExprValidater::WalkRangePredicate(TQLXExprToken& node) {
  TQLXExprToken* subject = node.Item(piSubject);
  if (subject == nullptr) return;
  TQLXExprToken* typed = nullptr;
  for (Int32 i = 0; i < node.Count(); ++i) {
    TQLXExprToken* item = node.Item(i);
    if (item == nullptr) continue;
    ValidateNode(*item);
    CheckNotArray(*item);
  }
  for (Int32 i = 0; i < node.Count() && typed == nullptr; ++i)
    if (TQLXExprToken* item = node.Item(i); item != nullptr && !IsDynamicParameter(item))
      typed = item;
  if (typed == nullptr) RaiseInvalid(*subject, kCannotInfer);
  InferParameterType(*subject, *typed);
  for (Int32 i = piSubject + 1; i < node.Count(); ++i) {
    TQLXExprToken* item = node.Item(i);
    if (item == nullptr) continue;
    InferParameterType(*item, *typed);
    // Two parameters both took the type of the typed item; comparing them
    // would only report that neither could be inferred from the other.
    if (IsDynamicParameter(subject) && IsDynamicParameter(item)) continue;
    CheckBinaryOperands(opEqual, 0, 0, *subject, *item);
  }
  node.SetDataType(DT_BOOLEAN);
}

void TQLXExprValidater::WalkFunction(TQLXExprToken& node) {
  TQLXNodeHandler handler = FunctionHandler(node.Op);
  if (handler == nullptr && node.Op == fnUserFunction)
    handler = &TQLXExprValidater::ValidateUserFunctionCall;
  if (handler != nullptr) (this->*handler)(node);
  // A call standing alone as a condition is now the left operand of the
  // comparison the handler made of it: the call is what is referenced.
  TQLXExprToken* call = &node;
  if (call->Kind == nkBinaryOperator && call->Left() != nullptr) call = call->Left();
  CurrentExpr_->NoteFunctionReference(*call);
}

// ----- Conditions -----------------------------------------------------------------

void TQLXExprValidater::WrapCondition(TQLXExprToken& node) {
  const Int32 type = node.DataType();
  if (type != DT_BOOLEAN && !IsIntegerType(type)) return;
  TQLXExprToken* parent = node.Parent();
  if (parent != nullptr) {
    if (parent->Kind == nkRowValue) return;
    if (parent->Op != opNone && parent->Op != opAnd && parent->Op != opNot && parent->Op != opOr)
      return;
  }
  // The node keeps its place in the tree (callers hold it) and becomes the
  // comparison; what it was moves, with its subtree, into a new left operand.
  auto operand = std::make_unique<TQLXExprToken>();
  operand->AssignTakingSubtrees(node);
  auto truth = std::make_unique<TQLXExprToken>(nkConstant, opNone);
  truth->Text = "TRUE";
  truth->SetDataType(DT_BOOLEAN);
  truth->AssignPosition(node);

  TQLXExprToken comparison(nkBinaryOperator, opEqual);
  comparison.AssignPosition(node);
  comparison.Hidden = node.Hidden;
  node.Assign(comparison);
  node.SetParent(parent);
  node.Source = nullptr;
  node.SetDataType(DT_BOOLEAN);
  node.SetLeft(std::move(operand));
  node.SetRight(std::move(truth));
}

bool TQLXExprValidater::IsRightSetOperand(const TQLXExprToken& query) {
  const TQLXExprToken* setOperator = query.Item(qiSetOperator);
  return setOperator != nullptr && setOperator->Op != opNone;
}

bool TQLXExprValidater::IsScalarSubquery(const TQLXExprToken& query) {
  if (IsRightSetOperand(query)) return false;
  const TQLXExprToken* parent = query.Parent();
  if (parent == nullptr) return false;
  if ((parent->Kind == nkFunction && parent->Op == fnExists) || parent->Op == opIn ||
      parent->Op == opNotIn || parent->Op == clDerivedTable)
    return false;
  const TQLXExprToken* grandparent = parent->Parent();
  if (grandparent == nullptr) return false;
  return grandparent->Op != sqCreate && grandparent->Op != sqInsert;
}

// ----- Common result types -----------------------------------------------------------

void TQLXExprValidater::UnifyResultTypes(TQLXExprToken& node, Int32 firstIndex) {
  const Int32 first = std::max<Int32>(firstIndex, 0);
  TQLXExprToken* typed = nullptr;
  for (Int32 i = first; i < node.Count() && typed == nullptr; ++i) {
    TQLXExprToken* item = node.Item(i);
    if (item != nullptr && !item->IsNullConstant() && !IsDynamicParameter(item)) typed = item;
  }
  if (typed == nullptr) {
    for (Int32 i = first; i < node.Count(); ++i)
      if (TQLXExprToken* item = node.Item(i); IsDynamicParameter(item))
        RaiseInvalid(*item, kCannotInfer);
    if (TQLXExprToken* item = node.Item(first))
      RaiseInvalid(*item, "at least one of the result expressions must be non-NULL");
    return;
  }
  for (Int32 i = first; i < node.Count(); ++i)
    if (TQLXExprToken* item = node.Item(i)) InferParameterType(*item, *typed);
  for (Int32 i = first; i < node.Count(); ++i)
    if (TQLXExprToken* item = node.Item(i)) CheckAssignable(*item, *typed);
  node.AssignDataType(*typed);
  for (Int32 i = first; i < node.Count(); ++i)
    if (const TQLXExprToken* item = node.Item(i)) WidenResultType(node, *item);
}

void TQLXExprValidater::WidenResultType(TQLXExprToken& node, const TQLXExprToken& item) {
  const Int32 itemType = item.DataType();
  switch (node.DataType()) {
    case DT_CHAR:
    case DT_BYTE:
      if (itemType == node.DataType()) {
        if ((node.SubType() == ST_FIXED || node.SubType() == ST_GUID) &&
            item.SubType() == ST_NONE) {
          // Becoming variable-length: subtype first, since a GUID's length is fixed.
          node.SetSubType(ST_NONE);
        }
        node.SetLength(std::max(node.Length(), item.Length()));
      } else if (itemType == DT_BLOB && (node.DataType() == DT_BYTE || item.SubType() == ST_CLOB)) {
        node.SetDataType(DT_BLOB);
        node.SetSubType(item.SubType());
      }
      break;
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
      if (NumericRank(itemType) > NumericRank(node.DataType())) {
        node.SetDataType(itemType);
        if (itemType == DT_DECIMAL) node.SetScale(item.Scale());
      }
      break;
    case DT_DECIMAL:
      if (itemType == DT_FLOAT)
        node.SetDataType(DT_FLOAT);
      else
        node.SetScale(std::max(node.Scale(), item.Scale()));
      break;
    default:
      break;
  }
}

// ----- Data types, assignment targets, parameters ------------------------------------

void TQLXExprValidater::ValidateDataType(TQLXExprToken& dataType) {
  ResolveDataType(dataType);
  // A statement's own types (CAST, variables, routine parameters and
  // results) are held to a column's length limit: each such value keeps a
  // buffer of its declared size, so a size beyond it is refused rather than
  // met.
  TQLXExprToken* length = dataType.Item(diLength);
  if ((dataType.DataType() == DT_CHAR || dataType.DataType() == DT_BYTE) &&
      dataType.SubType() != ST_GUID && length != nullptr && dataType.Length() > MAX_COLUMN_LENGTH)
    RaiseAt(*length,
            FormatText("The size is above the maximum of %s", {std::to_string(MAX_COLUMN_LENGTH)}));
}

void TQLXExprValidater::ResolveDataType(TQLXExprToken& dataType) {
  const Int32 type = dataType.DataType();
  if (type <= DT_NONE || type > DT_LAST)
    RaiseInvalid(dataType, "an invalid or unknown data type was specified");
  switch (type) {
    case DT_CHAR:
    case DT_BYTE:
      if (dataType.SubType() == ST_GUID) {
        dataType.SetLength(type == DT_CHAR ? GUID_CHAR_LENGTH : GUID_BYTE_LENGTH);
      } else if (TQLXExprToken* length = dataType.Item(diLength)) {
        CheckIntegerExpr(*length);
        Int64 value = 0;
        if (!TryDigitsToInt64(length->Text, value) || value <= 0 || value > INT32_MAX)
          RaiseInvalid(*length, "an invalid length was specified");
        dataType.SetLength(static_cast<Int32>(value));
      }
      if (type == DT_CHAR) TakeDataTypeCollation(dataType);
      break;
    case DT_BLOB:
      if (dataType.SubType() == ST_CLOB) TakeDataTypeCollation(dataType);
      break;
    case DT_DECIMAL:
      if (TQLXExprToken* scale = dataType.Item(diScale)) {
        CheckIntegerExpr(*scale);
        Int64 value = 0;
        const bool read = TryDigitsToInt64(scale->Text, value);
        // A DECIMAL keeps four places and the type no more: a larger scale
        // (or an integer constant too long to read) is refused, not dropped.
        if (!read && scale->Kind == nkConstant) value = INT64_MAX;
        if (value > DECIMAL_MAX_SCALE)
          RaiseAt(*scale, FormatText("The scale is above the maximum of %s",
                                     {std::to_string(DECIMAL_MAX_SCALE)}));
        dataType.SetScale(static_cast<Int32>(std::clamp<Int64>(value, INT32_MIN, INT32_MAX)));
      }
      break;
    default:
      break;
  }
}

// A COLLATE item (item 1) of a text data type names its collation.
void TQLXExprValidater::TakeDataTypeCollation(TQLXExprToken& dataType) {
  TQLXExprToken* collation = dataType.Item(diCollation);
  if (collation == nullptr) return;
  ResolveNodeName(*collation, nkCollation);
  dataType.Collation = collation->Collation;
}

void TQLXExprValidater::CheckAssignmentTarget(TQLXExprToken& target, TQLXExprToken* source) {
  CheckKind(target,
            {nkParameterReference, nkArrayVariable, nkArrayElement, nkVariable, nkRowColumn});
  if (target.Kind == nkParameterReference) {
    const TQLXExprToken* declaration = target.Binding;
    if (declaration == nullptr || (declaration->Op != dfInOut && declaration->Op != dfOut))
      RaiseInvalid(target, "a value cannot be assigned to an INPUT parameter");
  }
  if (target.Kind == nkRowColumn) {
    if (const TQLXExprToken* trigger = TriggerOfRow(target.Binding);
        trigger != nullptr && !RowAssignableInTrigger(target.Binding->Option, trigger->Op))
      RaiseInvalid(target, "a value cannot be assigned to this column reference");
  }
  if (source == nullptr) return;
  const bool targetArray = target.Kind == nkArrayVariable;
  const bool sourceArray = source->Kind == nkArrayVariable;
  if (targetArray && !sourceArray) RaiseInvalid(target, "invalid array assignment");
  if (sourceArray && !targetArray) RaiseInvalid(*source, "invalid array assignment");
  if (targetArray && DeclaredCardinality(target.Binding) < DeclaredCardinality(source->Binding))
    RaiseInvalid(*source, "maximum array cardinality exceeded");
}

void TQLXExprValidater::ValidateParameterDeclarations(TQLXExprToken& list) {
  for (Int32 i = 0; i < list.Count(); ++i) {
    TQLXExprToken* parameter = list.Item(i);
    if (parameter == nullptr) continue;
    if (TQLXExprToken* type = parameter->Item(rpDataType)) {
      ValidateDataType(*type);
      parameter->AssignDataType(*type);
    }
    CheckDuplicateParameter(&list, *parameter);
  }
}

TQLXExprToken* TQLXExprValidater::ParameterDeclaration(const TQLXExprToken& routine, Int32 index) {
  const TQLXExprToken* list = routine.Item(riParameters);
  return list != nullptr ? list->Item(index) : nullptr;
}

}  // namespace qlx
