// TQLXExprEvaluator: computes the value of a validated expression tree for the
// current row. It knows no tables, cursors or sessions: it dispatches each node
// by kind and id to one of 121 handlers, keeps one value object per node (made
// on first use, reused for every row, freed by UnprepareExpr) and writes every
// result into the node's own value. The local evaluator derives from it and
// fills the virtual operations that need a session (sub-queries, text search,
// aggregates, cursor, statement and context functions, routine calls).
//
// Calling order: PrepareExpr(root) once; per row Evaluate(root) and read
// root.Value(); UnprepareExpr(root) before the tree is freed or prepared again.
//
// NULL models (StandardNullBehavior): on, an operand that is NULL makes an
// operator, comparison or function NULL, save the three-valued AND/OR, IS
// [NOT] NULL, the conditional forms and the functions that say otherwise; off,
// a NULL operand is read as its cleared data (0, empty, FALSE) and compares
// lowest.
//
// Every handler assigns the node's value on every path (a result or NULL), so
// no evaluation leaves the previous row's contents in place. Defined results
// of the combinations the compiler lets through without a rule of their own:
// - an integer plus or times an interval is the interval plus or times the
//   integer (the integer counts as months for a year-month interval and as
//   days for a day-time one when added);
// - an interval plus a DATE, TIME or TIMESTAMP is that datetime plus the
//   interval;
// - TIMESTAMP - DATE is the difference of the timestamp and the date at
//   midnight, in the node's interval qualifier;
// - QUOTEDSTR with an empty quote text quotes with the apostrophe; CAST with
//   an empty DECIMAL CHAR uses ".".
// Safe forms:
// - INTEGER and BIGINT +, -, * and unary minus never wrap: a result outside
//   the computation's range raises 1011 naming the operation; so does a
//   DECIMAL result outside the scaled 64-bit range. Float-to-integer results
//   (CEIL, FLOOR, CAST) are range-checked by the value's setter (1011).
// - SQRT of a negative number and the other floating-point failures that are
//   not turned into NULL raise EQLXArithmeticError, which is not an engine
//   error.
// - CAST with a format clause whose text does not read raises 1011.
// - REPEAT builds at most the result's declared length; without one, a result
//   longer than 2^31 - 1 characters raises 1011 before anything is built.
// - RAND(n) with n <= 0 gives 0 (the range [0, n) holds no whole number).
// - IS NULL of a row value is TRUE exactly when every member is NULL, in both
//   NULL models.
// - An IN list of constants and dynamic parameters is sorted once; when a
//   parameter's value differs from the one the list was built with, the list
//   is filled and sorted again before it is searched.
//
// Thread safety: an evaluator and the trees it evaluates belong to one
// session's thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qlxcontained.h"
#include "qlxexpr.h"
#include "qlxvalues.h"

namespace qlx {

// The value of a CAST to a type with a length: longer texts and byte strings
// are cut to the length.
class TQLXCastContainedValue : public TQLXContainedValue {
 public:
  using TQLXContainedValue::TQLXContainedValue;
  bool HasLengthLimit() const override { return true; }
};

// The sorted list of an IN predicate: references to the list items' values.
class TQLXInValues : public TQLXValues {
 public:
  using TQLXValues::TQLXValues;
  bool OwnsValues() const override { return false; }
};

// The value of an IN predicate whose list items are all constants or dynamic
// parameters: it also holds the items' values sorted, built at the first
// evaluation, and a copy of each parameter's value the list was built with.
class TQLXInContainedValue : public TQLXContainedValue {
 public:
  explicit TQLXInContainedValue(TQLXCharacterSet characterSet);
  ~TQLXInContainedValue() override;

  TQLXInValues& List() { return *List_; }
  bool Filled() const { return Filled_; }
  // Fills the list from the predicate's items (their values evaluated),
  // keeping NULL items only when keepNulls, and sorts it under collation.
  void Fill(const TQLXExprToken& predicate, bool keepNulls, Int32 collation);
  // True when a dynamic parameter's value differs from the one Fill saw.
  bool ParametersChanged() const;

 private:
  std::unique_ptr<TQLXInValues> List_;
  bool Filled_ = false;
  // The parameter items' values and the copies taken by Fill.
  std::vector<const TQLXValue*> Parameters_;
  std::vector<std::unique_ptr<TQLXContainedValue>> Seen_;
};

// Results stored natively when the node's type is the computation's own
// (no conversion can fail then), through the converting setter otherwise.
inline void StoreBoolean(TQLXValue& result, bool value) {
  if (result.DataType() != DT_BOOLEAN) return result.SetAsBoolean(value);
  result.SetNativeBoolean(value);
  result.SetNullFlag(false);
}
inline void StoreInteger(TQLXValue& result, Int32 value) {
  if (result.DataType() != DT_INTEGER) return result.SetAsInteger(value);
  result.SetNativeInteger(value);
  result.SetNullFlag(false);
}
inline void StoreLargeInt(TQLXValue& result, Int64 value) {
  if (result.DataType() != DT_BIGINT) return result.SetAsLargeInt(value);
  result.SetNativeLargeInt(value);
  result.SetNullFlag(false);
}
// Whether a decimal (scaled by 10,000) has no more places than scale; the
// divisors are constants, so no division is made.
inline bool DecimalFitsScale(Int64 value, Int32 scale) {
  switch (scale) {
    case 0:
      return value % 10000 == 0;
    case 1:
      return value % 1000 == 0;
    case 2:
      return value % 100 == 0;
    case 3:
      return value % 10 == 0;
    case 4:
      return true;
    default:
      return false;
  }
}
// A decimal that already has no more places than the node's scale needs no
// rounding.
inline void StoreDecimal(TQLXValue& result, Int64 value) {
  if (result.DataType() != DT_DECIMAL || !DecimalFitsScale(value, result.Scale()))
    return result.SetAsDecimal(value);
  result.SetNativeDecimal(value);
  result.SetNullFlag(false);
}
inline void StoreFloat(TQLXValue& result, double value) {
  if (result.DataType() != DT_FLOAT) return result.SetAsFloat(value);
  result.SetNativeFloat(value);
  result.SetNullFlag(false);
}

// A running result (an aggregate's) that was not NULL keeps its flag: only
// its datum changes, one call instead of two per accumulated row.
inline void UpdateInteger(TQLXValue& result, bool wasNull, Int32 value) {
  if (wasNull || result.DataType() != DT_INTEGER) return StoreInteger(result, value);
  result.SetNativeInteger(value);
}
inline void UpdateLargeInt(TQLXValue& result, bool wasNull, Int64 value) {
  if (wasNull || result.DataType() != DT_BIGINT) return StoreLargeInt(result, value);
  result.SetNativeLargeInt(value);
}
inline void UpdateFloat(TQLXValue& result, bool wasNull, double value) {
  if (wasNull || result.DataType() != DT_FLOAT) return StoreFloat(result, value);
  result.SetNativeFloat(value);
}

class TQLXExprEvaluator {
 public:
  TQLXExprEvaluator(TQLXCharacterSet characterSet, bool standardNullBehavior);
  virtual ~TQLXExprEvaluator();
  TQLXExprEvaluator(const TQLXExprEvaluator&) = delete;
  TQLXExprEvaluator& operator=(const TQLXExprEvaluator&) = delete;

  TQLXCharacterSet CharacterSet() const { return CharacterSet_; }
  bool StandardNullBehavior() const { return StandardNullBehavior_; }

  // Computes the node's value into its value object (made when missing).
  // Inline for the leaves (constants, column and variable references,
  // parameters), which already hold or forward to their value: every
  // operator and aggregate evaluates its operands through here per row.
  void Evaluate(TQLXExprToken& node) {
    if (node.Value() != nullptr && !Computes(node.Kind)) return;
    EvaluateNode(node);
  }
  // Evaluate for an optional sub-tree; nothing for nil.
  virtual void EvaluateIfAssigned(TQLXExprToken* node);
  // Nil-safe entry points of the tree walks.
  void PrepareExpr(TQLXExprToken* root);
  void UnprepareExpr(TQLXExprToken* root);

  // ----- Virtual operations ---------------------------------------------------

  // The value class of a node: TQLXCastContainedValue, TQLXInContainedValue
  // or TQLXContainedValue, with the truncation check off.
  virtual std::unique_ptr<TQLXValue> CreateTokenValue(const TQLXExprToken& node);
  // Binds the node's value object once, typed as the node; a constant gets
  // its literal, everything else starts NULL.
  virtual void PrepareTokenValue(TQLXExprToken& node);
  virtual void EvaluateRowValue(TQLXExprToken& node);
  virtual void EvaluateQuery(TQLXExprToken& node);
  virtual void EvaluateTableReference(TQLXExprToken& node);
  virtual void EvaluateRoutineCall(TQLXExprToken& node);
  virtual void AccumulateCount(TQLXExprToken& node);
  virtual void AccumulateList(TQLXExprToken& node);
  virtual void AccumulateMax(TQLXExprToken& node);
  virtual void AccumulateMin(TQLXExprToken& node);
  virtual void AccumulateSum(TQLXExprToken& node);
  virtual void AccumulateSumOfSquares(TQLXExprToken& node);
  // IN and NOT IN over a sub-query: evaluates subQuery (when its result must
  // be brought up to date) and stores in predicate whether it holds tested.
  virtual void EvaluateInQuery(TQLXExprToken& tested, Int32 partialLength,
                               TQLXExprToken& predicate, TQLXExprToken& subQuery);
  virtual void EvaluateExists(TQLXExprToken& subQuery, TQLXExprToken& function);
  virtual void EvaluateContainsAll(TQLXExprToken& column, TQLXExprToken& search,
                                   TQLXExprToken& predicate);
  virtual void EvaluateContainsAny(TQLXExprToken& column, TQLXExprToken& search,
                                   TQLXExprToken& predicate);
  virtual void EvaluateErrorFunction(TQLXExprToken& function);
  // FALSE here.
  virtual void EvaluateAborted(TQLXExprToken& function);
  virtual void EvaluateCursorFunction(TQLXExprToken& function);
  virtual void EvaluateStatementFunction(TQLXExprToken& function);
  virtual void EvaluateCardinality(TQLXExprToken& function);
  virtual void EvaluateCurrentComputer(TQLXExprToken& function);
  virtual void EvaluateCurrentDatabase(TQLXExprToken& function);
  virtual void EvaluateCurrentUser(TQLXExprToken& function);
  virtual void EvaluateCurrentVersion(TQLXExprToken& function);
  virtual void EvaluateInTransaction(TQLXExprToken& function);
  virtual void EvaluateLastIdentity(TQLXExprToken& function);
  virtual void EvaluateLoadingUpdates(TQLXExprToken& function);
  virtual void EvaluateOperation(TQLXExprToken& function);
  // Forwards to EvaluateStatementFunction.
  virtual void EvaluateStatementResult(TQLXExprToken& function);
  // Per-node preparation hook; nothing here.
  virtual void PrepareToken(TQLXExprToken& node);
  // Bottom-up: left, right, the items in order (nil skipped), then the node.
  virtual void PrepareTokenTree(TQLXExprToken& node);
  virtual void UnprepareTokenTree(TQLXExprToken& node);
  // Frees the node's value object.
  virtual void UnprepareToken(TQLXExprToken& node);

  // The handler-table entry of a node kind and id; -1 when the node is not
  // dispatched through the table.
  static Int32 HandlerIndex(UInt8 kind, TQLXOperationId id);
  static constexpr Int32 HandlerCount = 121;

  // 1011 for a running result of function that leaves type.
  [[noreturn]] static void RaiseAccumulationRange(std::string_view function, TQLXTypeCode type);

 protected:
  using THandler = void (TQLXExprEvaluator::*)(TQLXExprToken&);

  // The node's value after Evaluate. REQUIRES: prepared or evaluated.
  static TQLXValue& ValueOf(const TQLXExprToken& node) { return *node.Value(); }
  // Evaluate and answer the value.
  TQLXValue& Operand(TQLXExprToken* node) {
    Evaluate(*node);
    return *node->Value();
  }
  // With standard NULL behaviour, a NULL operand.
  Int32 CompareRowValues(const TQLXExprToken& left, const TQLXExprToken& right,
                         Int32 partialLength);
  bool NullIn(const TQLXValue& value) const { return StandardNullBehavior_ && value.IsNull(); }
  static void SetNullResult(TQLXExprToken& node) { ValueOf(node).SetNull(true); }
  static bool IsTrue(const TQLXValue& value) { return !value.IsNull() && value.GetAsBoolean(); }
  // The text of a value (its native text for Char and CLOB) in the scratch.
  static const std::string& ReadText(const TQLXValue& value, std::string& scratch);
  static const std::u16string& ReadText(const TQLXValue& value, std::u16string& scratch);
  static void StoreText(TQLXValue& result, std::string_view text) { result.SetAsString(text); }
  static void StoreText(TQLXValue& result, std::u16string_view text) {
    result.SetAsWideString(text);
  }
  // The value an aggregate's running result is read from and written to:
  // the node's value here. AVG, STDDEV and RUNSUM read their hidden
  // accumulators and write their own results through it, several times per
  // row; an evaluator whose aggregate values forward to a result row
  // answers that row's value, found once.
  virtual TQLXValue& RunningResult(TQLXExprToken& node) { return ValueOf(node); }
  // Adds addend to the running result of an aggregate (SUM, RUNSUM) by the
  // result's type: INTEGER and BIGINT never wrap (1011 naming function),
  // FLOAT, DECIMAL scaled, intervals by months or milliseconds; a NULL
  // result reads as 0. Other types add nothing.
  static void AddToRunningResult(TQLXValue& result, const TQLXValue& addend,
                                 std::string_view function);

 private:
  void BindHandlers();
  // Whether Evaluate has work to do for a node of kind beyond making its
  // value: operators, predicates, functions, queries, row values and table
  // references.
  static constexpr bool Computes(UInt8 kind) {
    switch (kind) {
      case nkBinaryOperator:
      case nkUnaryOperator:
      case nkPredicate:
      case nkFunction:
      case nkQuery:
      case nkRowValue:
      case nkTableReference:
        return true;
      default:
        return false;
    }
  }
  void EvaluateNode(TQLXExprToken& node);

  // Operators and predicates (qlxexpreval_ops.cpp).
  void HandleAdd(TQLXExprToken& node);
  void HandleSubtract(TQLXExprToken& node);
  void HandleMultiply(TQLXExprToken& node);
  void HandleDivide(TQLXExprToken& node);
  void HandleMod(TQLXExprToken& node);
  void HandleNegate(TQLXExprToken& node);
  void HandleIntervalDifference(TQLXExprToken& node);
  void HandleComparison(TQLXExprToken& node);
  void HandleAnd(TQLXExprToken& node);
  void HandleOr(TQLXExprToken& node);
  void HandleNot(TQLXExprToken& node);
  void HandleBetween(TQLXExprToken& node);
  void HandleIn(TQLXExprToken& node);
  void HandleNotIn(TQLXExprToken& node);
  void HandleIsNull(TQLXExprToken& node);
  void HandleLike(TQLXExprToken& node);
  void HandleContains(TQLXExprToken& node);
  // Evaluates both operands; with a NULL one under standard NULL behaviour
  // the result is NULL and the answer false.
  bool BinaryOperands(TQLXExprToken& node);
  // Addition and subtraction of datetimes and intervals; false when the
  // operand types are not such a pair.
  bool AddDatetime(TQLXExprToken& node, const TQLXValue& left, const TQLXValue& right,
                   bool subtract);

  // Scalar functions (qlxexpreval_func.cpp).
  void HandleAbs(TQLXExprToken& node);
  void HandleFloatFunction(TQLXExprToken& node);
  void HandleAtan2(TQLXExprToken& node);
  void HandlePower(TQLXExprToken& node);
  void HandleCeilFloor(TQLXExprToken& node);
  void HandlePi(TQLXExprToken& node);
  void HandleSign(TQLXExprToken& node);
  void HandleRand(TQLXExprToken& node);
  void HandleRoundTrunc(TQLXExprToken& node);
  void HandleConcat(TQLXExprToken& node);
  void HandleLeftRight(TQLXExprToken& node);
  void HandleSubstring(TQLXExprToken& node);
  void HandleLength(TQLXExprToken& node);
  void HandlePositionOccurs(TQLXExprToken& node);
  void HandleRepeat(TQLXExprToken& node);
  void HandleReplace(TQLXExprToken& node);
  void HandleCase(TQLXExprToken& node);
  void HandleQuotedStr(TQLXExprToken& node);
  void HandleTrim(TQLXExprToken& node);
  void HandleCurrentDatetime(TQLXExprToken& node);
  void HandleCurrentGuid(TQLXExprToken& node);
  void HandleExtract(TQLXExprToken& node);
  void HandleCast(TQLXExprToken& node);
  void HandleCaseWhen(TQLXExprToken& node);
  void HandleIf(TQLXExprToken& node);
  void HandleIfNull(TQLXExprToken& node);
  void HandleNullIf(TQLXExprToken& node);
  void HandleCoalesce(TQLXExprToken& node);
  void HandleExists(TQLXExprToken& node);

  // Aggregates over hidden accumulators (qlxexpreval_aggr.cpp): AVG over a
  // SUM and a COUNT, STDDEV over a SUM, a sum of squares and a COUNT, RUNSUM
  // over a SUM.
  void HandleAvg(TQLXExprToken& node);
  void HandleStdDev(TQLXExprToken& node);
  void HandleRunSum(TQLXExprToken& node);
  void CastWithFormats(TQLXExprToken& node, const TQLXValue& source);

  TQLXCharacterSet CharacterSet_;
  bool StandardNullBehavior_;
  std::array<THandler, HandlerCount> Handlers_{};
  // Runs work on the scratch texts of the engine's character set: code-page
  // bytes, or UTF-16 units in a Unicode engine, so that no character is lost.
  template <typename Work>
  void WithTexts(Work work) {
    if (CharacterSet_ == csUnicode) {
      work(WideA_, WideB_, WideC_);
    } else {
      work(TextA_, TextB_, TextC_);
    }
  }

  // Scratch texts of the text handlers: kept so that their capacity is reused.
  std::string TextA_;
  std::string TextB_;
  std::string TextC_;
  std::u16string WideA_;
  std::u16string WideB_;
  std::u16string WideC_;
};

}  // namespace qlx
