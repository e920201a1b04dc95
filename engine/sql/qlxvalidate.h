// TQLXExprValidater: the semantic analyser of the SQL compiler.
//
// It takes the tree a compiled expression holds, binds names through the
// expression's hooks, types every node, checks operand and argument types and
// rewrites a few constructs in place. One validater serves every compiled
// expression of a session.
//
// Protocol: BeginValidate(expr), set the expected type (and condition mode for
// conditions), then Validate; on failure BeginValidate(expr) again and
// ReleaseReferences. Each BeginValidate is paired with exactly one restore
// (the end of Validate or ReleaseReferences, also when they raise). The state
// saved by BeginValidate (current expression, expected type, condition mode,
// parameter mode and numbering) sits on a stack, so a validation started from
// a hook of another validation, at any depth, gives back exactly the state of
// the one that started it.
//
// Every failure is the current expression's error 700, positioned at the
// first operand in the text of the offending node.
//
// Thread safety: a validater belongs to one session and one thread at a time.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qlxexpr.h"
#include "qlxtype.h"

namespace qlx {

class TQLXCompiledExpr;

// A fixed set of codes 0..255 (data types or subtypes); a code outside that
// range is never a member.
class TQLXCodeSet {
 public:
  constexpr TQLXCodeSet() = default;
  constexpr TQLXCodeSet(std::initializer_list<Int32> codes) {
    for (Int32 code : codes) Add(code);
  }
  static constexpr TQLXCodeSet All() {
    TQLXCodeSet set;
    for (UInt64& word : set.words_) word = ~UInt64{0};
    return set;
  }
  constexpr void Add(Int32 code) {
    if (code >= 0 && code < 256) words_[code >> 6] |= UInt64{1} << (code & 63);
  }
  constexpr bool Contains(Int32 code) const {
    return code >= 0 && code < 256 && (words_[code >> 6] & (UInt64{1} << (code & 63))) != 0;
  }
  constexpr TQLXCodeSet operator|(const TQLXCodeSet& other) const {
    TQLXCodeSet set = *this;
    for (size_t i = 0; i < words_.size(); ++i) set.words_[i] |= other.words_[i];
    return set;
  }
  constexpr TQLXCodeSet& operator|=(const TQLXCodeSet& other) { return *this = *this | other; }
  constexpr bool operator==(const TQLXCodeSet& other) const = default;

 private:
  std::array<UInt64, 4> words_{};
};

// "Char, GUID, VarChar, ... or VarByte expression": the names of the type and
// subtype pairs the two sets admit.
std::string TypeListText(const TQLXCodeSet& types, const TQLXCodeSet& subTypes);
// "column name or constant value": the names of the node kinds of the list.
std::string KindListText(std::initializer_list<UInt8> kinds);

class TQLXExprValidater {
 public:
  using TQLXNodeHandler = void (TQLXExprValidater::*)(TQLXExprToken& node);

  explicit TQLXExprValidater(bool standardNullBehavior);
  virtual ~TQLXExprValidater();
  TQLXExprValidater(const TQLXExprValidater&) = delete;
  TQLXExprValidater& operator=(const TQLXExprValidater&) = delete;

  // Answers through the current expression's hook of that name.
  virtual bool HasTextIndex(const TQLXExprToken& column);

  // ----- Entry points --------------------------------------------------------

  // Saves the state of the current validation and starts one of expr:
  // ParameterMode IN, ParameterNumber 1, ConditionMode false, no expected type.
  void BeginValidate(TQLXCompiledExpr& expr);
  // Validates the current expression's Root (never nil here), then restores
  // the saved state, also when it raises.
  void Validate();
  // Releases what validation referenced in the current expression's tree,
  // then restores the saved state.
  void ReleaseReferences();

  // A dynamic parameter of expr's validated tree that the client gave
  // another type (dataType, subType) between runs: its use as an operand (of
  // an operator, a row comparison, LIKE, BETWEEN or IN) is checked as the
  // compile checks a literal of that type there, raising the same error. An
  // assigned value or a function's argument converts when it is read.
  void CheckRetypedParameter(TQLXCompiledExpr& expr, TQLXExprToken& parameter, Int32 dataType,
                             Int32 subType);

  TQLXCompiledExpr* CurrentExpr() const { return CurrentExpr_; }
  // The expression that was current before the last unrestored BeginValidate.
  TQLXCompiledExpr* PreviousExpr() const;
  bool StandardNullBehavior() const { return StandardNullBehavior_; }
  Int32 ExpectedType() const { return ExpectedType_; }
  Int32 ExpectedSubType() const { return ExpectedSubType_; }
  void SetExpectedType(Int32 dataType, Int32 subType) {
    ExpectedType_ = dataType;
    ExpectedSubType_ = subType;
  }
  bool ConditionMode() const { return ConditionMode_; }
  void SetConditionMode(bool value) { ConditionMode_ = value; }
  TQLXOperationId ParameterMode() const { return ParameterMode_; }
  void SetParameterMode(TQLXOperationId value) { ParameterMode_ = value; }
  Int32 ParameterNumber() const { return ParameterNumber_; }
  // The number for the next dynamic parameter, counting it.
  Int32 TakeParameterNumber() { return ParameterNumber_++; }

  // The work of every validation so far: one step for each node the walk
  // entered and for each entry of a name list, name index or enclosing scope
  // that binding and the duplicate checks examined (the tree searches count
  // in ExprSearchSteps). Tests read it to see that the work grows in
  // proportion to the text.
  UInt64 WorkSteps() const { return WorkSteps_; }
  // ON conditions waiting for their query's WHERE list: none once a
  // validation has ended, whether it succeeded or raised.
  std::size_t PendingConditions() const { return PendingWhere_.size(); }

  // Handler of an id (nil when the id has none or is out of range).
  TQLXNodeHandler FunctionHandler(TQLXOperationId id) const;
  TQLXNodeHandler StatementHandler(TQLXOperationId id) const;
  TQLXNodeHandler ProceduralHandler(TQLXOperationId id) const;

  // ----- Raising and checks --------------------------------------------------

  [[noreturn]] void RaiseExpectedTypes(TQLXExprToken& node, const TQLXCodeSet& types,
                                       const TQLXCodeSet& subTypes);
  [[noreturn]] void RaiseExpected(TQLXExprToken& node, const std::string& words);
  [[noreturn]] void RaiseExpectedKinds(TQLXExprToken& node, std::initializer_list<UInt8> kinds);
  [[noreturn]] void RaiseInvalid(TQLXExprToken& node, const std::string& reason);

  void CheckType(TQLXExprToken& node, const TQLXCodeSet& types, const TQLXCodeSet& subTypes);
  void CheckKind(TQLXExprToken& node, std::initializer_list<UInt8> kinds);
  void CheckItemKinds(TQLXExprToken& node, std::initializer_list<UInt8> kinds);
  void CheckNotRowValue(TQLXExprToken& node);
  void CheckNotArray(TQLXExprToken& node);
  void CheckNotBlob(TQLXExprToken& node);
  void CheckNotNullConstant(TQLXExprToken& node);

  void CheckCharacterExpr(TQLXExprToken& node);
  void CheckTextExpr(TQLXExprToken& node);
  void CheckLogicalExpr(TQLXExprToken& node);
  void CheckNumericExpr(TQLXExprToken& node);
  void CheckNumericOrIntervalExpr(TQLXExprToken& node);
  void CheckOrderableExpr(TQLXExprToken& node);
  void CheckIntegerExpr(TQLXExprToken& node);
  void CheckDateExpr(TQLXExprToken& node);
  void CheckTimeExpr(TQLXExprToken& node);

  // ----- Row values and dynamic parameters ------------------------------------

  static bool IsRowValue(const TQLXExprToken& node);
  static TQLXExprToken* RowMembers(const TQLXExprToken& node);
  static Int32 RowMemberCount(const TQLXExprToken& node);
  // True when row values were involved and checked member by member.
  bool CheckRowComparison(TQLXOperationId op, Int32 resultType, Int32 resultSubType,
                          TQLXExprToken& left, TQLXExprToken& right);
  bool CheckRowAssignment(TQLXExprToken& source, TQLXExprToken& target);
  void InferParameterTypes(TQLXExprToken& left, TQLXExprToken& right);
  void InferParameterType(TQLXExprToken& node, const TQLXExprToken& from);
  static void TakeBindingType(TQLXExprToken& node);
  void CheckAssignable(TQLXExprToken& source, TQLXExprToken& target);

  // ----- Operator, assignment and cast rules (qlxvalidate_types.cpp) ---------

  void CheckBinaryOperands(TQLXOperationId op, Int32 resultType, Int32 resultSubType,
                           TQLXExprToken& left, TQLXExprToken& right);
  static Int32 ResultType(TQLXOperationId op, Int32 leftType, Int32 leftSubType, Int32 rightType,
                          Int32 rightSubType);
  static Int32 ResultSubType(TQLXOperationId op, Int32 leftType, Int32 leftSubType, Int32 rightType,
                             Int32 rightSubType);
  static Int32 ResultCollation(TQLXOperationId op, Int32 leftType, Int32 leftCollation,
                               Int32 leftSubType);
  // Gives a binary operator node (operands already checked) its result type,
  // subtype, collation, length and scale; the interval difference keeps the
  // type the parser gave it.
  static void AssignBinaryResult(TQLXExprToken& node);
  void CheckUnaryOperand(TQLXOperationId op, TQLXExprToken& operand);
  static Int32 UnaryResultType(TQLXOperationId op, Int32 operandType);
  static Int32 UnaryResultSubType(TQLXOperationId op, Int32 operandSubType);
  // Fills the sets with the source types assignable to the target type;
  // leaves them unchanged for a target outside the rules.
  static void AssignableSets(const TQLXExprToken& source, Int32 targetType, Int32 targetSubType,
                             TQLXCodeSet& types, TQLXCodeSet& subTypes);
  void CheckCastable(TQLXExprToken& source, const TQLXExprToken& target);

  // Each topic of the validater declares its members in its own file; each
  // file states the access of what it declares.
  // clang-format off
#include "qlxvalidate_walk.inc"
#include "qlxvalidate_names.inc"
#include "qlxvalidate_query.inc"
#include "qlxvalidate_func.inc"
#include "qlxvalidate_proc.inc"
#include "qlxvalidate_stmt.inc"
  // clang-format on

 private:
  // ON conditions of INNER joins that filter an outer join's result, each
  // with its query: they join that query's WHERE list once it is validated.
  using TPendingWhere = std::vector<std::pair<TQLXExprToken*, TQLXExprTokenPtr>>;
  struct TSavedState {
    TQLXCompiledExpr* Expr;
    Int32 ExpectedType;
    Int32 ExpectedSubType;
    bool ConditionMode;
    TQLXOperationId ParameterMode;
    Int32 ParameterNumber;
    TNotedNames Noted;
    TPendingWhere PendingWhere;
  };
  class TRestoreGuard;

  [[noreturn]] void RaiseAt(TQLXExprToken& node, const std::string& message);
  std::string NodeText(const TQLXExprToken& node);
  void RestoreState();
  void ReleaseNodeReferences(TQLXExprToken* node);
  // The release of one node that is not an operator.
  void ReleaseOperandReferences(TQLXExprToken* node);
  void ReleaseQueryReferences(TQLXExprToken* query);
  void CheckOperandRules(TQLXOperationId op, Int32 resultType, Int32 resultSubType,
                         TQLXExprToken& left, TQLXExprToken& right);
  // CheckOperandRules over a comparison's or operator's operands in the
  // order the text has them (a plan may have mirrored a comparison).
  void CheckOperandsInTextOrder(TQLXOperationId op, Int32 resultType, Int32 resultSubType,
                                TQLXExprToken& left, TQLXExprToken& right);
  void CheckRetypedPredicateOperand(TQLXExprToken& predicate, TQLXExprToken& parameter);

  TQLXCompiledExpr* CurrentExpr_ = nullptr;
  bool StandardNullBehavior_ = true;
  std::array<TQLXNodeHandler, 93> FunctionHandlers_{};
  std::array<TQLXNodeHandler, 42> StatementHandlers_{};
  std::array<TQLXNodeHandler, 33> ProceduralHandlers_{};
  Int32 ExpectedType_ = 0;
  Int32 ExpectedSubType_ = 0;
  bool ConditionMode_ = false;
  TQLXOperationId ParameterMode_ = 0;
  Int32 ParameterNumber_ = 1;
  std::vector<TSavedState> Saved_;
  // The validation's own: one that ends gives what its queries did not take
  // back to them (RestoreState).
  TPendingWhere PendingWhere_;
  mutable UInt64 WorkSteps_ = 0;  // counted by const lookups too
};

// Sets ConditionMode for as long as it lives and gives back the previous
// value, also when the validation inside raises.
class TQLXConditionModeScope {
 public:
  TQLXConditionModeScope(TQLXExprValidater& validater, bool mode);
  ~TQLXConditionModeScope();
  TQLXConditionModeScope(const TQLXConditionModeScope&) = delete;
  TQLXConditionModeScope& operator=(const TQLXConditionModeScope&) = delete;

 private:
  TQLXExprValidater& validater_;
  bool saved_;
};

// The same for ParameterMode (OUT while the targets of INTO are validated).
class TQLXParameterModeScope {
 public:
  TQLXParameterModeScope(TQLXExprValidater& validater, TQLXOperationId mode);
  ~TQLXParameterModeScope();
  TQLXParameterModeScope(const TQLXParameterModeScope&) = delete;
  TQLXParameterModeScope& operator=(const TQLXParameterModeScope&) = delete;

 private:
  TQLXExprValidater& validater_;
  TQLXOperationId saved_;
};

}  // namespace qlx
