// The validater frame: entry points, state saving, the release pass, type
// and kind lists for messages, the common checks and the row-value and
// dynamic-parameter services.
#include "qlxvalidate.h"

#include <utility>

#include "qlxcompiled.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexprtree.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Joins names as "A", "A or B", "A, B, or C".
std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes in front of name i. With two names it is " or "; with three, i = 1 gives
    // a comma and i = 2 gives ", or ".
    if (i > 0) text += names.size() == 2 ? " or " : (i + 1 == names.size() ? ", or " : ", ");
    text += names[i];
  }
  return text;
}

struct TSubTypeName {
  Int32 SubType;
  const char* Name;
};

constexpr TSubTypeName kCharNames[] = {{ST_FIXED, "Char"}, {ST_GUID, "GUID"}, {ST_NONE, "VarChar"}};
constexpr TSubTypeName kByteNames[] = {{ST_FIXED, "Byte"}, {ST_GUID, "GUID"}, {ST_NONE, "VarByte"}};
constexpr TSubTypeName kBlobNames[] = {{ST_CLOB, "CLOB"}, {ST_NONE, "BLOB"}};
// The sub types are bit sets: month is 2, year is 4, and the range over both is 6.
constexpr TSubTypeName kYearMonthNames[] = {
    {2, "Interval Month"}, {4, "Interval Year"}, {6, "Interval Year To Month"}};
// One bit per field, from day at 128 down to millisecond at 8; a range is the sum of its fields.
// Day to minute is 128 + 64 + 32 = 224.
constexpr TSubTypeName kDayTimeNames[] = {{128, "Interval Day"},
                                          {192, "Interval Day To Hour"},
                                          {224, "Interval Day To Minute"},
                                          {240, "Interval Day To Second"},
                                          {248, "Interval Day To MSecond"},
                                          {64, "Interval Hour"},
                                          {96, "Interval Hour To Minute"},
                                          {112, "Interval Hour To Second"},
                                          {120, "Interval Hour To MSecond"},
                                          {32, "Interval Minute"},
                                          {48, "Interval Minute To Second"},
                                          {56, "Interval Minute To MSecond"},
                                          {16, "Interval Second"},
                                          {24, "Interval Second To MSecond"},
                                          {8, "Interval MSecond"}};
// Indexed by type - DT_BOOLEAN in TypeListText, so the names must stand in the order of the type
// codes from DT_BOOLEAN to DT_TIMESTAMP, one for each code.
constexpr const char* kScalarNames[] = {"Boolean", "SmallInt", "Integer", "BigInt",   "Float",
                                        "Decimal", "Date",     "Time",    "Timestamp"};

template <size_t N>
void AddSubTypeNames(const TQLXCodeSet& subTypes, const TSubTypeName (&names)[N],
                     std::vector<std::string>& out) {
  for (const TSubTypeName& name : names)
    if (subTypes.Contains(name.SubType)) out.emplace_back(name.Name);
}

// Null means that the kind has no wording. KindListText then leaves it out of the message, so a
// kind used in a check needs a case here to be mentioned.
const char* KindName(UInt8 kind) {
  switch (kind) {
    case nkArrayVariable:
      return "array variable name";
    case nkArrayElement:
      return "array variable element name";
    case nkBinaryOperator:
      return "binary operator";
    case nkColumn:
    case nkOuterColumn:
    case nkRowColumn:
      return "column name";
    case nkConstant:
      return "constant value";
    case nkCursor:
      return "cursor name";
    case nkPredicate:
      return "extended binary operator";
    case nkFunction:
      return "function name";
    case nkParameterReference:
      return "parameter name";
    case nkQuery:
      return "query";
    case nkRowValue:
      return "row value";
    case nkStatementReference:
      return "statement name";
    case nkTableReference:
      return "table name";
    case nkUnaryOperator:
      return "unary operator";
    case nkVariable:
      return "variable name";
    default:
      return nullptr;
  }
}

constexpr TQLXCodeSet kLogicalTypes = {DT_BOOLEAN, DT_SMALLINT, DT_INTEGER, DT_BIGINT};
constexpr TQLXCodeSet kNumericTypes = {DT_SMALLINT, DT_INTEGER, DT_BIGINT, DT_FLOAT, DT_DECIMAL};
constexpr TQLXCodeSet kIntegerTypes = {DT_SMALLINT, DT_INTEGER, DT_BIGINT};
constexpr TQLXCodeSet kIntervalTypes = {DT_YEARMONTH_INTERVAL, DT_DAYTIME_INTERVAL};
// Holds 0 for the types without a sub type, besides the interval codes of both name tables above.
// Without the 0 a plain Integer would fail CheckNumericOrIntervalExpr.
constexpr TQLXCodeSet kIntervalSubTypes = {0,  2,  4,   6,   8,   16,  24,  32,  48, 56,
                                           64, 96, 112, 120, 128, 192, 224, 240, 248};
constexpr TQLXCodeSet kZero = {0};

// Validate and ReleaseReferences both choose their path by this test. A routine kind left out of
// it would be handled as a plain expression by both.
bool IsRoutineRoot(const TQLXExprToken& node) {
  switch (node.Kind) {
    case nkFunctionName:
    case nkJobName:
    case nkProcedureName:
    case nkScript:
    case nkTriggerName:
      return true;
    default:
      return false;
  }
}

bool IsDynamicParameter(const TQLXExprToken& node) {
  return node.Kind == nkDynamicParameter;
}

}  // namespace

// Names come in a fixed order whatever the order in the sets. Scalar types ignore subTypes, while
// a type with sub types adds one name for each match. The three integer types give "SmallInt,
// Integer, or BigInt expression".
std::string TypeListText(const TQLXCodeSet& types, const TQLXCodeSet& subTypes) {
  std::vector<std::string> names;
  if (types.Contains(DT_NONE)) names.emplace_back("NULL");
  if (types.Contains(DT_CHAR)) AddSubTypeNames(subTypes, kCharNames, names);
  if (types.Contains(DT_BYTE)) AddSubTypeNames(subTypes, kByteNames, names);
  if (types.Contains(DT_BLOB)) AddSubTypeNames(subTypes, kBlobNames, names);
  for (Int32 type = DT_BOOLEAN; type <= DT_TIMESTAMP; ++type)
    if (types.Contains(type)) names.emplace_back(kScalarNames[type - DT_BOOLEAN]);
  if (types.Contains(DT_YEARMONTH_INTERVAL)) AddSubTypeNames(subTypes, kYearMonthNames, names);
  if (types.Contains(DT_DAYTIME_INTERVAL)) AddSubTypeNames(subTypes, kDayTimeNames, names);
  return JoinNames(names) + " expression";
}

std::string KindListText(std::initializer_list<UInt8> kinds) {
  std::vector<std::string> names;
  for (UInt8 kind : kinds)
    if (const char* name = KindName(kind)) names.emplace_back(name);
  return JoinNames(names);
}

// ----- State ------------------------------------------------------------------

// Gives back the state saved by the matching BeginValidate when the entry
// point ends, normally or by an exception.
class TQLXExprValidater::TRestoreGuard {
 public:
  // The guard saves nothing itself: BeginValidate must have run before it is made, or the
  // destructor would pop the state of an outer validation.
  explicit TRestoreGuard(TQLXExprValidater& validater) : validater_(validater) {}
  ~TRestoreGuard() { validater_.RestoreState(); }
  TRestoreGuard(const TRestoreGuard&) = delete;
  TRestoreGuard& operator=(const TRestoreGuard&) = delete;

 private:
  TQLXExprValidater& validater_;
};

TQLXExprValidater::TQLXExprValidater(bool standardNullBehavior)
    : StandardNullBehavior_(standardNullBehavior), ParameterMode_(dfIn) {
  InitFunctionHandlers();
  InitStatementHandlers();
  InitProceduralHandlers();
}

TQLXExprValidater::~TQLXExprValidater() = default;

bool TQLXExprValidater::HasTextIndex(const TQLXExprToken& column) {
  return CurrentExpr_ != nullptr && CurrentExpr_->HasTextIndex(column);
}

// Opens a validation that may run inside another: the running state goes on a stack and fresh
// defaults take its place. A caller that wants a type checked has to set it afterwards, as
// ExpectedType_ is reset to 0, which Validate reads as no expectation. PendingWhere_ stays in
// place and just its length is recorded.
void TQLXExprValidater::BeginValidate(TQLXCompiledExpr& expr) {
  Saved_.push_back({CurrentExpr_, ExpectedType_, ExpectedSubType_, ConditionMode_, ParameterMode_,
                    ParameterNumber_, std::move(Noted_), PendingWhere_.size()});
  Noted_ = TNotedNames{};
  CurrentExpr_ = &expr;
  ParameterMode_ = dfIn;
  ParameterNumber_ = 1;
  ConditionMode_ = false;
  ExpectedType_ = 0;
  ExpectedSubType_ = 0;
}

// The expression that was current before the latest BeginValidate. It is whatever CurrentExpr_
// held then, so callers must allow for null.
TQLXCompiledExpr* TQLXExprValidater::PreviousExpr() const {
  return Saved_.empty() ? CurrentExpr_ : Saved_.back().Expr;
}

void TQLXExprValidater::RestoreState() {
  if (Saved_.empty()) return;  // an unpaired restore keeps the state
  TSavedState saved = std::move(Saved_.back());
  Saved_.pop_back();
  CurrentExpr_ = saved.Expr;
  ExpectedType_ = saved.ExpectedType;
  ExpectedSubType_ = saved.ExpectedSubType;
  ConditionMode_ = saved.ConditionMode;
  ParameterMode_ = saved.ParameterMode;
  ParameterNumber_ = saved.ParameterNumber;
  // What was noted of the tree that ended is dropped with it: the tree may
  // be freed now, and its nodes' places taken by others.
  Noted_ = std::move(saved.Noted);
  // So are the ON conditions a failed validation left waiting for their
  // query's WHERE list: a later query made where that one stood would take
  // them, their columns bound to the freed tree.
  if (PendingWhere_.size() > saved.PendingWhereCount)
    PendingWhere_.erase(PendingWhere_.begin() + static_cast<std::ptrdiff_t>(saved.PendingWhereCount),
                        PendingWhere_.end());
}

// The handler array starts at FirstFunctionId, so subtracting it turns an id into an index. The
// range test keeps that index inside the array, and callers must be ready for the null it returns.
// The two lookups below work the same way.
TQLXExprValidater::TQLXNodeHandler TQLXExprValidater::FunctionHandler(TQLXOperationId id) const {
  if (id < FirstFunctionId || id > LastFunctionId) return nullptr;
  return FunctionHandlers_[id - FirstFunctionId];
}

TQLXExprValidater::TQLXNodeHandler TQLXExprValidater::StatementHandler(TQLXOperationId id) const {
  if (id < FirstStatementId || id > LastStatementId) return nullptr;
  return StatementHandlers_[id - FirstStatementId];
}

TQLXExprValidater::TQLXNodeHandler TQLXExprValidater::ProceduralHandler(TQLXOperationId id) const {
  if (id < FirstProceduralId || id > LastProceduralId) return nullptr;
  return ProceduralHandlers_[id - FirstProceduralId];
}

// ----- Entry points -------------------------------------------------------------

void TQLXExprValidater::Validate() {
  // Uses up the state pushed by BeginValidate, even when there is no root, so each call needs a
  // BeginValidate of its own.
  TRestoreGuard restore(*this);
  TQLXExprToken* root = CurrentExpr_ != nullptr ? CurrentExpr_->Root() : nullptr;
  if (root == nullptr) return;
  if (root->Kind == nkStatement) {
    DispatchStatement(*root);
    return;
  }
  if (IsRoutineRoot(*root)) {
    ValidateRoutine(*root);
    return;
  }
  ValidateNode(*root);
  // Plain expressions alone get this far. The test follows ValidateNode so that the root is judged
  // by the type it has after validation.
  if (ExpectedType_ != 0) {
    TQLXCodeSet types, subTypes;
    AssignableSets(*root, ExpectedType_, ExpectedSubType_, types, subTypes);
    CheckType(*root, types, subTypes);
  }
}

void TQLXExprValidater::ReleaseReferences() {
  // Splits by root the same way as Validate, and like it ends the state of one BeginValidate.
  TRestoreGuard restore(*this);
  TQLXExprToken* root = CurrentExpr_ != nullptr ? CurrentExpr_->Root() : nullptr;
  if (root == nullptr) return;
  if (root->Kind == nkStatement)
    ReleaseStatementReferences(*root);
  else if (IsRoutineRoot(*root))
    ReleaseRoutineReferences(*root);
  else
    ReleaseNodeReferences(root);
}

void TQLXExprValidater::ReleaseNodeReferences(TQLXExprToken* node) {
  // Operator chains nest to the left, as deep as the parser allows: they are
  // followed without recursion, operands still released left to right.
  std::vector<TQLXExprToken*> rightOperands;
  // For (a + b) + c the walk stores c, then b, and stops at a. Releasing a first and then the
  // stored operands from the back gives a, b, c. Nothing is stored for a unary operator, whose
  // operand is its left one.
  while (node != nullptr && (node->Kind == nkBinaryOperator || node->Kind == nkUnaryOperator)) {
    if (node->Kind == nkBinaryOperator) rightOperands.push_back(node->Right());
    node = node->Left();
  }
  ReleaseOperandReferences(node);
  for (auto it = rightOperands.rbegin(); it != rightOperands.rend(); ++it)
    ReleaseNodeReferences(*it);
}

// Operators do not get here, as ReleaseNodeReferences has unwound them. Predicates and row values
// just pass on to their items, while a user function gives up its database after its arguments.
// Null is accepted because items and operands may be absent.
void TQLXExprValidater::ReleaseOperandReferences(TQLXExprToken* node) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case nkPredicate:
    case nkRowValue:
      for (Int32 i = 0; i < node->Count(); ++i) ReleaseNodeReferences(node->Item(i));
      break;
    case nkFunction:
      for (Int32 i = 0; i < node->Count(); ++i) ReleaseNodeReferences(node->Item(i));
      if (node->Op == fnUserFunction) CurrentExpr_->ReleaseDatabase(*node);
      break;
    case nkQuery:
      ReleaseQueryReferences(node);
      break;
    default:
      break;
  }
}

// ----- Raising ----------------------------------------------------------------------

std::string TQLXExprValidater::NodeText(const TQLXExprToken& node) {
  std::string text = CurrentExpr_->GetSQLText(&node, false, false, false);
  if (!text.empty()) return text;
  // The builder writes expressions, queries and data-change statements, not
  // bare lists or procedural statements; a message must still say what it is
  // about, so such a node is quoted through its items, or else its name, or
  // else the word of its statement (an ITERATE or LEAVE without a label).
  for (Int32 i = 0; i < node.Count(); ++i) {
    const TQLXExprToken* item = node.Item(i);
    if (item == nullptr) continue;
    std::string itemText = CurrentExpr_->GetSQLText(item, false, false, false);
    if (itemText.empty()) continue;
    if (!text.empty()) text += ", ";
    text += itemText;
  }
  if (!text.empty()) return text;
  if (!node.Name.empty() || node.Kind != nkProceduralStatement) return node.Name;
  // ProceduralWordIds and ProceduralWords run in parallel: the word at i belongs to the id at i.
  for (size_t i = 0; i < ProceduralWordIds.size(); ++i)
    if (ProceduralWordIds[i] == node.Op) return std::string(ProceduralWords[i]);
  return text;
}

// RaiseExpected, RaiseInvalid and the other raising helpers end here, so none of them returns and
// a check may go on as if its condition held. The position reported is that of the node's first
// operand token.
void TQLXExprValidater::RaiseAt(TQLXExprToken& node, const std::string& message) {
  const TQLXExprToken* first = ExprFirstOperandToken(&node);
  CurrentExpr_->RaiseError(message, first->Line, first->Column);
  // An override that returns must not let a failed check pass.
  throw EQLXException(ecCompile, message, first->Line, first->Column);
}

void TQLXExprValidater::RaiseExpectedTypes(TQLXExprToken& node, const TQLXCodeSet& types,
                                           const TQLXCodeSet& subTypes) {
  RaiseAt(node, FormatText("Expected %s but instead found %s",
                           {TypeListText(types, subTypes), NodeText(node)}));
}

void TQLXExprValidater::RaiseExpected(TQLXExprToken& node, const std::string& words) {
  RaiseAt(node, FormatText("Expected %s but instead found %s", {words, NodeText(node)}));
}

void TQLXExprValidater::RaiseExpectedKinds(TQLXExprToken& node,
                                           std::initializer_list<UInt8> kinds) {
  RaiseAt(node,
          FormatText("Expected %s but instead found %s", {KindListText(kinds), NodeText(node)}));
}

void TQLXExprValidater::RaiseInvalid(TQLXExprToken& node, const std::string& reason) {
  RaiseAt(node, FormatText("Invalid expression %s found, %s", {NodeText(node), reason}));
}

// ----- Checks -----------------------------------------------------------------------

void TQLXExprValidater::CheckType(TQLXExprToken& node, const TQLXCodeSet& types,
                                  const TQLXCodeSet& subTypes) {
  // Type and sub type are tested separately, so any listed type passes with any listed sub type. A
  // caller that needs particular pairs must split its calls, as CheckCharacterExpr does.
  if (!types.Contains(node.DataType()) || !subTypes.Contains(node.SubType()))
    RaiseExpectedTypes(node, types, subTypes);
}

void TQLXExprValidater::CheckKind(TQLXExprToken& node, std::initializer_list<UInt8> kinds) {
  for (UInt8 kind : kinds)
    if (node.Kind == kind) return;
  RaiseExpectedKinds(node, kinds);
}

void TQLXExprValidater::CheckItemKinds(TQLXExprToken& node, std::initializer_list<UInt8> kinds) {
  for (Int32 i = 0; i < node.Count(); ++i)
    if (TQLXExprToken* item = node.Item(i)) CheckKind(*item, kinds);
}

void TQLXExprValidater::CheckNotRowValue(TQLXExprToken& node) {
  if (node.Kind == nkRowValue) RaiseInvalid(node, "row values not allowed");
}

void TQLXExprValidater::CheckNotArray(TQLXExprToken& node) {
  if (node.Kind == nkArrayVariable) RaiseInvalid(node, "array references not allowed");
}

void TQLXExprValidater::CheckNotBlob(TQLXExprToken& node) {
  if (node.DataType() == DT_BLOB) RaiseInvalid(node, "BLOB expressions not allowed");
}

void TQLXExprValidater::CheckNotNullConstant(TQLXExprToken& node) {
  if (node.IsNullConstant())
    RaiseInvalid(node, "a constant NULL value is not allowed as a SELECT expression");
}

void TQLXExprValidater::CheckCharacterExpr(TQLXExprToken& node) {
  // A BLOB is accepted only as CLOB. Putting both types in one CheckType call would let a BLOB
  // with ST_NONE through, because ST_NONE is also a valid character sub type.
  if (node.DataType() == DT_BLOB)
    CheckType(node, {DT_BLOB}, {ST_CLOB});
  else
    CheckType(node, {DT_CHAR}, {ST_NONE, ST_FIXED, ST_GUID});
}

void TQLXExprValidater::CheckTextExpr(TQLXExprToken& node) {
  CheckType(node, {DT_CHAR, DT_BLOB}, {ST_NONE, ST_FIXED, ST_GUID, ST_CLOB});
}

// Integers count as logical here, not just Boolean.
void TQLXExprValidater::CheckLogicalExpr(TQLXExprToken& node) {
  CheckType(node, kLogicalTypes, kZero);
}

void TQLXExprValidater::CheckNumericExpr(TQLXExprToken& node) {
  CheckType(node, kNumericTypes, kZero);
}

void TQLXExprValidater::CheckNumericOrIntervalExpr(TQLXExprToken& node) {
  CheckType(node, kNumericTypes | kIntervalTypes, kIntervalSubTypes);
}

// Boolean, character, byte and BLOB types are left out.
void TQLXExprValidater::CheckOrderableExpr(TQLXExprToken& node) {
  CheckType(node, kNumericTypes | kIntervalTypes | TQLXCodeSet{DT_DATE, DT_TIME, DT_TIMESTAMP},
            kIntervalSubTypes);
}

void TQLXExprValidater::CheckIntegerExpr(TQLXExprToken& node) {
  CheckType(node, kIntegerTypes, kZero);
}

void TQLXExprValidater::CheckDateExpr(TQLXExprToken& node) {
  CheckType(node, {DT_DATE}, kZero);
}

void TQLXExprValidater::CheckTimeExpr(TQLXExprToken& node) {
  CheckType(node, {DT_TIME}, kZero);
}

// ----- Row values and dynamic parameters ---------------------------------------------

bool TQLXExprValidater::IsRowValue(const TQLXExprToken& node) {
  // An explicit row value is a row whatever its length, but a query is one only with more than one
  // visible column: a single-column query counts as a scalar.
  if (node.Kind == nkRowValue) return true;
  return node.Kind == nkQuery && RowMemberCount(node) > 1;
}

// For a query the result is the select list, whose items are select items and may be hidden; for a
// row value it is the node itself. MemberExprs evens out the difference. Null means the node is
// neither.
TQLXExprToken* TQLXExprValidater::RowMembers(const TQLXExprToken& node) {
  if (node.Kind == nkQuery) return node.Item(qiSelectList);
  if (node.Kind == nkRowValue) return const_cast<TQLXExprToken*>(&node);
  return nullptr;
}

// Hidden select items do not count: a list of three with one hidden has two members. For a node
// other than a query this is the plain item count, so the figure means a row's width only once
// IsRowValue holds.
Int32 TQLXExprValidater::RowMemberCount(const TQLXExprToken& node) {
  if (node.Kind != nkQuery) return node.Count();
  const TQLXExprToken* list = node.Item(qiSelectList);
  Int32 count = 0;
  if (list != nullptr)
    for (Int32 i = 0; i < list->Count(); ++i)
      if (const TQLXExprToken* item = list->Item(i); item != nullptr && !item->Hidden) ++count;
  return count;
}

namespace {

// The member expressions of a row operand: the visible select items'
// expressions of a query, the items of a row value.
std::vector<TQLXExprToken*> MemberExprs(const TQLXExprToken& node) {
  // Leaving hidden items out makes index i the i-th visible member, so the vectors of two operands
  // can be walked side by side.
  std::vector<TQLXExprToken*> members;
  const TQLXExprToken* list = TQLXExprValidater::RowMembers(node);
  if (list == nullptr) return members;
  for (Int32 i = 0; i < list->Count(); ++i) {
    TQLXExprToken* item = list->Item(i);
    if (item == nullptr) continue;
    if (node.Kind == nkQuery) {
      if (item->Hidden) continue;
      item = item->Item(siExpression);
    }
    if (item != nullptr) members.push_back(item);
  }
  return members;
}

}  // namespace

bool TQLXExprValidater::CheckRowComparison(TQLXOperationId op, Int32 resultType,
                                           Int32 resultSubType, TQLXExprToken& left,
                                           TQLXExprToken& right) {
  // False means that neither side is a row and the caller still has to check the operands as
  // scalars; true means that the members have been checked here. A row against a scalar is an
  // error, reported at the scalar side.
  const bool leftRow = IsRowValue(left);
  const bool rightRow = IsRowValue(right);
  if (leftRow && !rightRow) RaiseExpected(right, "row value");
  if (rightRow && !leftRow) RaiseExpected(left, "row value");
  if (!leftRow) return false;
  if (RowMemberCount(left) != RowMemberCount(right))
    RaiseInvalid(*RowMembers(right), "invalid number of row value members specified");
  const std::vector<TQLXExprToken*> leftMembers = MemberExprs(left);
  const std::vector<TQLXExprToken*> rightMembers = MemberExprs(right);
  // Both lengths bound the loop, since MemberExprs drops null members that RowMemberCount may have
  // counted.
  for (size_t i = 0; i < leftMembers.size() && i < rightMembers.size(); ++i)
    CheckBinaryOperands(op, resultType, resultSubType, *leftMembers[i], *rightMembers[i]);
  return true;
}

bool TQLXExprValidater::CheckRowAssignment(TQLXExprToken& source, TQLXExprToken& target) {
  // Same contract as CheckRowComparison, but every mismatch is reported on the source side,
  // because the target sets what is required.
  const bool sourceRow = IsRowValue(source);
  const bool targetRow = IsRowValue(target);
  if (targetRow && !sourceRow) RaiseExpected(source, "row value");
  if (!targetRow && sourceRow) RaiseExpected(source, "expression");
  if (!targetRow) return false;
  if (RowMemberCount(source) != RowMemberCount(target))
    RaiseInvalid(*RowMembers(source), "invalid number of row value members specified");
  const std::vector<TQLXExprToken*> sources = MemberExprs(source);
  const std::vector<TQLXExprToken*> targets = MemberExprs(target);
  // CheckAssignable calls back into this method for each member, so nested rows are checked to
  // their full depth.
  for (size_t i = 0; i < sources.size() && i < targets.size(); ++i)
    CheckAssignable(*sources[i], *targets[i]);
  return true;
}

// Binding is the marker's declaration. The first typed use fills it in, and the node then copies
// the declaration, not the other operand. A marker first compared with an Integer and later with a
// Date stays Integer, and the later check sees that type. Nodes of other kinds are left alone.
void TQLXExprValidater::InferParameterType(TQLXExprToken& node, const TQLXExprToken& from) {
  if (!IsDynamicParameter(node)) return;
  // A declaration typed already (by another copy of the same marker) keeps
  // its type, and this use is then checked against it.
  if (node.Binding != nullptr && node.Binding->DataType() == DT_NONE)
    node.Binding->AssignDataType(from);
  TakeBindingType(node);
}

void TQLXExprValidater::InferParameterTypes(TQLXExprToken& left, TQLXExprToken& right) {
  const bool leftParameter = IsDynamicParameter(left);
  const bool rightParameter = IsDynamicParameter(right);
  // Two markers have no type to give each other. With that case excluded, at most one of the calls
  // below runs, and the type goes from the other side to the marker.
  if (leftParameter && rightParameter)
    RaiseInvalid(left, "dynamic parameter type cannot be inferred");
  if (leftParameter) InferParameterType(left, right);
  if (rightParameter) InferParameterType(right, left);
}

void TQLXExprValidater::TakeBindingType(TQLXExprToken& node) {
  if (node.Binding != nullptr) node.AssignDataType(*node.Binding);
}

// The order matters: rows are settled member by member first, then a marker takes its type from
// the target, and only then is the source tested against the types the target allows. Testing
// before inference would judge a marker while it is still untyped.
void TQLXExprValidater::CheckAssignable(TQLXExprToken& source, TQLXExprToken& target) {
  if (CheckRowAssignment(source, target)) return;
  InferParameterType(source, target);
  TQLXCodeSet types, subTypes;
  AssignableSets(source, target.DataType(), target.SubType(), types, subTypes);
  CheckType(source, types, subTypes);
}

// ----- A parameter the client re-typed ------------------------------------------------

void TQLXExprValidater::CheckRetypedParameter(TQLXCompiledExpr& expr, TQLXExprToken& parameter,
                                              Int32 dataType, Int32 subType) {
  TQLXExprToken* parent = parameter.Parent();
  // A marker with no parent has nothing to be checked against. The return comes before
  // BeginValidate, so no state is left on the stack.
  if (parent == nullptr) return;
  BeginValidate(expr);
  // Locals end in reverse order: keep, declared later, puts the marker's type back first, then
  // this guard restores the validater. Both also happen when a check throws.
  TRestoreGuard restore(*this);
  // The marker carries the client's type for the check only: the compiled
  // tree keeps what it was compiled with.
  struct TTypeRestore {
    TQLXExprToken& Node;
    const Int32 Type;
    const Int32 SubType;
    ~TTypeRestore() {
      Node.SetDataType(Type);
      Node.SetSubType(SubType);
    }
  } keep{parameter, parameter.DataType(), parameter.SubType()};
  parameter.SetDataType(dataType);
  parameter.SetSubType(subType);
  // Only the direct parent is looked at, save for a row value, where the comparison above it
  // counts. Other parents set no condition here.
  switch (parent->Kind) {
    case nkBinaryOperator:
      if (parent->Left() != nullptr && parent->Right() != nullptr)
        CheckOperandsInTextOrder(parent->Op, parent->DataType(), parent->SubType(),
                                 *parent->Left(), *parent->Right());
      break;
    case nkUnaryOperator:
      CheckUnaryOperand(parent->Op, parameter);
      break;
    case nkPredicate:
      CheckRetypedPredicateOperand(*parent, parameter);
      break;
    case nkRowValue: {
      // A member of a row compared with another row: checked against the
      // member at its place.
      TQLXExprToken* comparison = parent->Parent();
      if (comparison == nullptr || comparison->Kind != nkBinaryOperator) break;
      TQLXExprToken* other = comparison->Left() == parent ? comparison->Right() : comparison->Left();
      if (other == nullptr || !IsRowValue(*other)) break;
      const std::vector<TQLXExprToken*> members = MemberExprs(*parent);
      const std::vector<TQLXExprToken*> otherMembers = MemberExprs(*other);
      // The marker is found by address, and its index picks the counterpart: the second member of
      // (a, ?) is checked against the second of the other row.
      for (std::size_t i = 0; i < members.size() && i < otherMembers.size(); ++i)
        if (members[i] == &parameter)
          CheckOperandsInTextOrder(comparison->Op, 0, 0, parameter, *otherMembers[i]);
      break;
    }
    default:
      break;
  }
}

void TQLXExprValidater::CheckOperandsInTextOrder(TQLXOperationId op, Int32 resultType,
                                                 Int32 resultSubType, TQLXExprToken& left,
                                                 TQLXExprToken& right) {
  const TQLXExprToken* a = ExprFirstOperandToken(&left);
  const TQLXExprToken* b = ExprFirstOperandToken(&right);
  const bool swapped = b->Line < a->Line || (b->Line == a->Line && b->Column < a->Column);
  if (swapped)
    CheckOperandRules(op, resultType, resultSubType, right, left);
  else
    CheckOperandRules(op, resultType, resultSubType, left, right);
}

void TQLXExprValidater::CheckRetypedPredicateOperand(TQLXExprToken& predicate,
                                                     TQLXExprToken& parameter) {
  // The LIKE and CONTAINS forms ask for a character type whichever operand the marker is. BETWEEN
  // and IN leave the switch for the comparison below, and other predicates are not checked.
  switch (predicate.Op) {
    case opLike:
    case opNotLike:
    case opContains:
    case opContainsAny:
    case opNotContains:
    case opNotContainsAny:
      CheckCharacterExpr(parameter);
      return;
    case opBetween:
    case opNotBetween:
    case opIn:
    case opNotIn:
      break;
    default:
      return;
  }
  // Every item compares with the subject; a parameter took its type from
  // another parameter only when both stood beside a typed item, and the
  // compile did not compare those two.
  TQLXExprToken* subject = predicate.Item(piSubject);
  if (subject == nullptr) return;
  // A retyped subject is tested against each item: ? BETWEEN 1 AND 10 gives two checks. A retyped
  // item is tested against the subject alone, so x IN (1, ?, 3) gives one.
  for (Int32 i = piSubject + 1; i < predicate.Count(); ++i) {
    TQLXExprToken* item = predicate.Item(i);
    if (item == nullptr || (subject != &parameter && item != &parameter)) continue;
    if (IsDynamicParameter(*subject) && IsDynamicParameter(*item)) continue;
    CheckOperandRules(opEqual, 0, 0, *subject, *item);
  }
}

// ----- Mode scopes -------------------------------------------------------------------

TQLXConditionModeScope::TQLXConditionModeScope(TQLXExprValidater& validater, bool mode)
    : validater_(validater), saved_(validater.ConditionMode()) {
  // The old mode was read in the initializer list, before this line changes it. The destructor
  // puts it back, also on an exception, so a nested scope returns to the mode of the one around
  // it.
  validater_.SetConditionMode(mode);
}

TQLXConditionModeScope::~TQLXConditionModeScope() {
  validater_.SetConditionMode(saved_);
}

TQLXParameterModeScope::TQLXParameterModeScope(TQLXExprValidater& validater, TQLXOperationId mode)
    : validater_(validater), saved_(validater.ParameterMode()) {
  // Works like TQLXConditionModeScope, for the parameter mode, which BeginValidate starts at dfIn.
  validater_.SetParameterMode(mode);
}

TQLXParameterModeScope::~TQLXParameterModeScope() {
  validater_.SetParameterMode(saved_);
}

}  // namespace qlx
