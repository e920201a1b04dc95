// The built-in function handlers: each validates a call's arguments, gives
// dynamic-parameter arguments their assumed types, checks argument types and
// kinds and sets the call's result type (final over the parser's preset).
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "qlxcompiled.h"
#include "qlxliteral.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

using V = TQLXExprValidater;
using TExtractSets = std::pair<TQLXCodeSet, TQLXCodeSet>;

// The argument types EXTRACT accepts for each field: the dates that have the
// field and the interval qualifiers that contain it.
TExtractSets ExtractSets(TQLXOperationId field) {
  // Within one interval field, the nonzero subtype codes of the day, hour, minute, second and
  // millisecond cases share one bit. All hour codes contain 64, for example, so 192 (128 + 64) is
  // listed for both day and hour. DT_TIMESTAMP is in the type set of every case, and
  // ValidateExtractCall relies on that for parameters.
  switch (field) {
    case fnExtractDay:
      return {{DT_DATE, DT_TIMESTAMP, DT_DAYTIME_INTERVAL}, {0, 128, 192, 224, 240, 248}};
    case fnExtractHour:
      return {{DT_TIME, DT_TIMESTAMP, DT_DAYTIME_INTERVAL},
              {0, 64, 96, 112, 120, 192, 224, 240, 248}};
    case fnExtractMinute:
      return {{DT_TIME, DT_TIMESTAMP, DT_DAYTIME_INTERVAL},
              {0, 32, 48, 56, 96, 112, 120, 224, 240, 248}};
    case fnExtractMonth:
      return {{DT_DATE, DT_TIMESTAMP, DT_YEARMONTH_INTERVAL}, {0, IQ_MONTH, IQ_YEAR_TO_MONTH}};
    case fnExtractMSecond:
      return {{DT_TIME, DT_TIMESTAMP, DT_DAYTIME_INTERVAL}, {0, 8, 24, 56, 120, 248}};
    case fnExtractSecond:
      return {{DT_TIME, DT_TIMESTAMP, DT_DAYTIME_INTERVAL},
              {0, 16, 24, 48, 56, 112, 120, 240, 248}};
    case fnExtractYear:
      return {{DT_DATE, DT_TIMESTAMP, DT_YEARMONTH_INTERVAL}, {0, IQ_YEAR, IQ_YEAR_TO_MONTH}};
    default:  // DAYOFWEEK, DAYOFYEAR, WEEK
      // No interval type is admitted here, so the subtype set needs nothing but 0.
      return {{DT_DATE, DT_TIMESTAMP}, {0}};
  }
}

}  // namespace

// ----- Handler table -----------------------------------------------------------------

void TQLXExprValidater::InitFunctionHandlers() {
  // The table index is the id minus FirstFunctionId and is not range-checked here, so each listed
  // id must fall within the 93 slots of FunctionHandlers_. An id in no list keeps a null handler,
  // and an id listed twice would end up with the later one.
  const auto set = [this](std::initializer_list<TQLXOperationId> ids, TQLXNodeHandler handler) {
    for (TQLXOperationId id : ids) FunctionHandlers_[id - FirstFunctionId] = handler;
  };
  set({fnAborted, fnLoadingUpdates}, &V::ValidateStateFlagCall);
  set({fnAbs}, &V::ValidateAbsCall);
  set({fnAcos, fnAsin, fnAtan, fnCos, fnCot, fnDegrees, fnExp, fnLn, fnLog10, fnRadians, fnSin,
       fnSqrt, fnTan},
      &V::ValidateFloatCall);
  set({fnAtan2, fnPower}, &V::ValidateFloatPairCall);
  set({fnAvg}, &V::ValidateAvgCall);
  set({fnBof, fnEof, fnRowCount, fnSensitive, fnColumnCount}, &V::ValidateCursorNameCall);
  set({fnCardinality}, &V::ValidateCardinalityCall);
  set({fnCaseConditions}, &V::ValidateCaseConditionsCall);
  set({fnCaseResults}, &V::ValidateCaseResultsCall);
  set({fnCast}, &V::ValidateCastCall);
  set({fnCeiling, fnFloor, fnSign}, &V::ValidateIntegerCall);
  set({fnCoalesce}, &V::ValidateCoalesceCall);
  set({fnColumnName}, &V::ValidateColumnNameCall);
  set({fnConcat}, &V::ValidateConcatCall);
  set({fnCount}, &V::ValidateCountCall);
  set({fnExists}, &V::ValidateExistsCall);
  set({fnExtractDay, fnExtractDayOfWeek, fnExtractDayOfYear, fnExtractHour, fnExtractMinute,
       fnExtractMonth, fnExtractMSecond, fnExtractSecond, fnExtractWeek, fnExtractYear},
      &V::ValidateExtractCall);
  set({fnCase}, &V::ValidateCaseCall);
  set({fnIfNull}, &V::ValidateIfNullCall);
  set({fnIf}, &V::ValidateIfCall);
  set({fnInTransaction}, &V::ValidateInTransactionCall);
  set({fnLastIdentity, fnOccurs, fnPosition}, &V::ValidateTextPairCall);
  set({fnLeft, fnRight}, &V::ValidateLeftRightCall);
  set({fnLength}, &V::ValidateLengthCall);
  set({fnList}, &V::ValidateListCall);
  set({fnLower, fnUpper}, &V::ValidateCaseConversionCall);
  set({fnMax, fnMin}, &V::ValidateMinMaxCall);
  set({fnNullIf}, &V::ValidateNullIfCall);
  set({fnPi}, &V::ValidatePiCall);
  set({fnQuotedStr}, &V::ValidateQuotedStrCall);
  set({fnRand}, &V::ValidateRandCall);
  set({fnRepeat}, &V::ValidateRepeatCall);
  set({fnReplace}, &V::ValidateReplaceCall);
  set({fnRound, fnTrunc}, &V::ValidateRoundCall);
  set({fnRowsAffected, fnStmtResult}, &V::ValidateStatementNameCall);
  set({fnRunSum, fnSum}, &V::ValidateSumCall);
  set({fnStdDev}, &V::ValidateStdDevCall);
  set({fnSubstring}, &V::ValidateSubstringCall);
  set({fnSumSquare}, &V::ValidateSumSquareCall);
  set({fnTrim, fnAllTrim, fnLTrim, fnRTrim}, &V::ValidateTrimCall);
  set({fnUserFunction}, &V::ValidateUserFunctionCall);
}

// ----- Shared steps ------------------------------------------------------------------

void TQLXExprValidater::CheckArguments(TQLXExprToken& node,
                                       std::initializer_list<TArgumentRule> rules) {
  // Rules pair with arguments by position. The index advances even when an item is null, so a
  // missing optional argument is skipped without shifting the rules after it. Items beyond the
  // last rule are neither validated nor checked, so the rule list must be as long as the longest
  // call.
  std::vector<std::pair<TQLXExprToken*, TArgumentRule>> arguments;
  Int32 index = 0;
  for (const TArgumentRule& rule : rules) {
    if (TQLXExprToken* argument = node.Item(index++)) arguments.emplace_back(argument, rule);
  }
  RunArgumentSteps(arguments);
}

void TQLXExprValidater::CheckEveryArgument(TQLXExprToken& node, const TArgumentRule& rule) {
  // This serves calls with a variable number of arguments, where one rule applies to the whole
  // list, such as COALESCE and the two CASE lists.
  std::vector<std::pair<TQLXExprToken*, TArgumentRule>> arguments;
  for (Int32 i = 0; i < node.Count(); ++i)
    if (TQLXExprToken* argument = node.Item(i)) arguments.emplace_back(argument, rule);
  RunArgumentSteps(arguments);
}

void TQLXExprValidater::RunArgumentSteps(
    const std::vector<std::pair<TQLXExprToken*, TArgumentRule>>& arguments) {
  // Each step runs over all arguments before the next begins, which decides the error a bad call
  // reports: a row value as the second argument is raised before a wrong type in the first.
  // Validation must come first, because the later steps read the kinds and types it settles.
  for (const auto& [argument, rule] : arguments) ValidateNode(*argument);
  for (const auto& [argument, rule] : arguments)
    if (rule.RowValueCheck) CheckNotRowValue(*argument);
  for (const auto& [argument, rule] : arguments)
    if (rule.ArrayCheck) CheckNotArray(*argument);
  // Parameters get their assumed type before the type checks below, so that an untyped parameter
  // is not judged without one. DT_NONE in a rule leaves the parameter as it is.
  for (const auto& [argument, rule] : arguments)
    if (rule.ParameterType != DT_NONE) GiveParameterType(*argument, rule.ParameterType);
  // Kind and type are checked together for each argument, so a wrong type in the first argument is
  // reported before a wrong kind in the second.
  for (const auto& [argument, rule] : arguments) {
    // A rule whose Kind is nkUnresolved accepts any kind. KindOrParameter additionally lets a
    // dynamic parameter stand where a fixed kind is required.
    const bool kindPasses = rule.Kind == nkUnresolved || argument->Kind == rule.Kind ||
                            (rule.KindOrParameter && argument->Kind == nkDynamicParameter);
    if (!kindPasses) RaiseExpectedKinds(*argument, {rule.Kind});
    if (rule.TypeCheck != nullptr) (this->*rule.TypeCheck)(*argument);
  }
}

// A character parameter becomes a VarChar of length 0.
void TQLXExprValidater::GiveParameterType(TQLXExprToken& argument, Int32 dataType) {
  // Other arguments already have a type of their own and must not be overwritten.
  if (argument.Kind != nkDynamicParameter) return;
  // The type goes to the declaration the parameter is bound to, and the argument then takes it
  // from there, so the two agree. An unbound parameter serves as its own declaration.
  TQLXExprToken& declaration = argument.Binding != nullptr ? *argument.Binding : argument;
  declaration.SetDataType(dataType);
  if (dataType == DT_CHAR) declaration.SetLength(0);
  TakeBindingType(argument);
}

void TQLXExprValidater::WrapInConditionMode(TQLXExprToken& node) {
  // Outside condition mode the call stays a plain value and the node is left untouched.
  if (ConditionMode_) WrapCondition(node);
}

void TQLXExprValidater::SetResultLength(TQLXExprToken& node, Int64 length, TQLXExprToken& at) {
  // The range is tested in 64 bits before the cast; otherwise 2147483648 would not survive the
  // narrowing to Int32. The error is placed at the argument that gave the length, not at the call.
  if (length < 0 || length > std::numeric_limits<Int32>::max())
    RaiseInvalid(at, "an invalid length was specified");
  node.SetLength(static_cast<Int32>(length));
}

void TQLXExprValidater::TakeTextWithCountLength(TQLXExprToken& node, Int32 countIndex) {
  // The text's type has to be taken first, because the constant count below replaces the length
  // that came with it.
  AssignArgumentType(node, fiText);
  node.MakeVariableLength();
  TQLXExprToken* countArgument = node.Item(countIndex);
  Int64 count = 0;
  // The count itself becomes the declared length, even when the text is shorter: a text of length
  // 3 with a count of 10 gives 10. With a count that is absent or not constant, no length is set
  // here.
  if (countArgument != nullptr && ConstantCount(*countArgument, count))
    SetResultLength(node, count, *countArgument);
}

bool TQLXExprValidater::ConstantCount(TQLXExprToken& argument, Int64& value) {
  // For anything but a constant the caller's value is left unchanged and must not be used as a
  // count.
  if (argument.Kind != nkConstant) return false;
  // An integer constant that no 64-bit integer holds is no length either.
  if (!TryDigitsToInt64(argument.Text, value))
    RaiseInvalid(argument, "an invalid length was specified");
  // The sign is not checked here: a negative count is returned as it is, and the callers reject
  // it.
  return true;
}

// ----- Argument rules ----------------------------------------------------------------

TQLXExprValidater::TArgumentRule TQLXExprValidater::Arg(TQLXNodeHandler typeCheck,
                                                        Int32 parameterType) {
  // A null typeCheck means no type check, and DT_NONE means a parameter gets no assumed type. The
  // other fields keep the defaults of TArgumentRule.
  return {.TypeCheck = typeCheck, .ParameterType = parameterType};
}

TQLXExprValidater::TArgumentRule TQLXExprValidater::NameArg(UInt8 kind) {
  // A name is judged by its kind alone. The array check has to be off because CARDINALITY uses
  // this rule to require an array variable.
  return {.Kind = kind, .RowValueCheck = false, .ArrayCheck = false};
}

void TQLXExprValidater::AssignArgumentType(TQLXExprToken& node, Int32 index) {
  // When the argument is missing, the call keeps the type it already had.
  if (const TQLXExprToken* argument = node.Item(index)) node.AssignDataType(*argument);
}

// ----- Handlers ----------------------------------------------------------------------

void TQLXExprValidater::ValidateStateFlagCall(TQLXExprToken& node) {
  // There are no arguments to check, and the type set by the parser stands.
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateAbsCall(TQLXExprToken& node) {
  // A parameter is assumed to be FLOAT, and since the result copies the argument's type, ABS of a
  // parameter is FLOAT as well. An interval stays an interval.
  CheckArguments(node, {Arg(&V::CheckNumericOrIntervalExpr, DT_FLOAT)});
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateFloatCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNumericExpr, DT_FLOAT)});
  // The result is FLOAT whatever the numeric type of the argument, so an INTEGER argument also
  // gives FLOAT.
  node.SetDataType(DT_FLOAT);
}

void TQLXExprValidater::ValidateFloatPairCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNumericExpr, DT_FLOAT), Arg(&V::CheckNumericExpr, DT_FLOAT)});
  node.SetDataType(DT_FLOAT);
}

void TQLXExprValidater::ValidateAvgCall(TQLXExprToken& node) {
  // This rule gives a parameter no assumed type. The result takes the argument's own type, unlike
  // STDDEV, which is always FLOAT.
  CheckArguments(node, {Arg(&V::CheckOrderableExpr, DT_NONE)});
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateCursorNameCall(TQLXExprToken& node) {
  CheckArguments(node, {NameArg(nkCursor)});
}

void TQLXExprValidater::ValidateCardinalityCall(TQLXExprToken& node) {
  CheckArguments(node, {NameArg(nkArrayVariable)});
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateCaseConditionsCall(TQLXExprToken& node) {
  // Every condition must be logical, and a parameter used as a condition becomes BOOLEAN. The list
  // node itself gets no type here.
  CheckEveryArgument(node, Arg(&V::CheckLogicalExpr, DT_BOOLEAN));
}

void TQLXExprValidater::ValidateCaseResultsCall(TQLXExprToken& node) {
  CheckEveryArgument(node, {});
  // The list node carries the common type of all results, which ValidateCaseCall then copies to
  // the whole CASE expression.
  UnifyResultTypes(node, FirstItem);
}

void TQLXExprValidater::ValidateCastCall(TQLXExprToken& node) {
  // Only the value goes through the argument rules; the target type and the format literals are
  // handled separately below.
  CheckArguments(node, {{}});
  TQLXExprToken* value = node.Item(fiCastValue);
  TQLXExprToken* target = node.Item(fiCastType);
  if (target == nullptr) return;
  ValidateDataType(*target);
  // The call takes the target's type before the castability check, which compares the value with
  // the call node itself.
  node.AssignDataType(*target);
  // A NULL constant and a dynamic parameter are exempt from the castability check.
  if (value != nullptr && !value->IsNullConstant() && value->Kind != nkDynamicParameter)
    CheckCastable(*value, node);
  // The format parts are optional, so null is accepted. The kind is checked before the type, so a
  // non-constant is reported as such.
  const auto checkLiteral = [this](TQLXExprToken* literal) {
    if (literal == nullptr) return;
    CheckKind(*literal, {nkConstant});
    CheckCharacterExpr(*literal);
  };
  TQLXExprToken* dateFormat = node.Item(fiCastDateFormat);
  TQLXExprToken* timeFormat = node.Item(fiCastTimeFormat);
  TQLXExprToken* decimalChar = node.Item(fiCastDecimalChar);
  TQLXExprToken* booleans = node.Item(fiCastBooleans);
  checkLiteral(dateFormat);
  // The AM and PM literals are items of the time format and can be reached only when it is
  // present. The true and false literals hang under the booleans node in the same way.
  if (timeFormat != nullptr) {
    checkLiteral(timeFormat);
    checkLiteral(timeFormat->Item(fmAmLiteral));
    checkLiteral(timeFormat->Item(fmPmLiteral));
  }
  checkLiteral(decimalChar);
  if (booleans != nullptr) {
    checkLiteral(booleans->Item(fmTrueLiteral));
    checkLiteral(booleans->Item(fmFalseLiteral));
  }
  // This comes after checkLiteral, so by now the node is known to be a character constant.
  if (decimalChar != nullptr && decimalChar->Text.empty())
    RaiseInvalid(*decimalChar, "the decimal character cannot be empty");
}

void TQLXExprValidater::ValidateIntegerCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNumericExpr, DT_FLOAT)});
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateCoalesceCall(TQLXExprToken& node) {
  // The count is tested before any argument is validated, so this error comes ahead of errors
  // inside the single argument.
  if (node.Count() == 1)
    RaiseInvalid(node, "the COALESCE function must contain more than one argument");
  CheckEveryArgument(node, {});
  UnifyResultTypes(node, fiArgument);
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateColumnNameCall(TQLXExprToken& node) {
  // The cursor is a name checked by kind, while the second argument is an ordinary integer
  // expression.
  CheckArguments(node, {NameArg(nkCursor), Arg(&V::CheckIntegerExpr, DT_NONE)});
}

void TQLXExprValidater::ValidateConcatCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckCharacterExpr, DT_CHAR)});
  // If either side is missing, the call keeps its earlier type, since the rules below need both.
  const TQLXExprToken* left = node.Item(fiConcatLeft);
  const TQLXExprToken* right = node.Item(fiConcatRight);
  if (left == nullptr || right == nullptr) return;
  const Int32 lt = left->DataType(), ls = left->SubType();
  const Int32 rt = right->DataType(), rs = right->SubType();
  // Type and subtype come from the rules of the addition operator, so CONCAT and the operator
  // cannot drift apart. A parameter counts as length 0: a text of length 10 joined to a parameter
  // gives a declared length of 10.
  node.SetDataType(ResultType(opAdd, lt, ls, rt, rs));
  node.SetSubType(ResultSubType(opAdd, lt, ls, rt, rs));
  // Like the concatenation operator, the declared length saturates at the
  // largest length instead of wrapping.
  node.SetLength(static_cast<Int32>(
      std::min<Int64>(Int64{left->Length()} + right->Length(), std::numeric_limits<Int32>::max())));
}

void TQLXExprValidater::ValidateCountCall(TQLXExprToken& node) {
  // The empty rule names no type check, and a missing argument is skipped.
  CheckArguments(node, {{}});
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateExistsCall(TQLXExprToken& node) {
  // Only a query node is accepted, which is a test of kind; the types of the query's columns play
  // no part in this rule.
  CheckArguments(node, {{.Kind = nkQuery}});
  node.SetDataType(DT_BOOLEAN);
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateExtractCall(TQLXExprToken& node) {
  // The rule has no type check because the admitted sets depend on the field and are applied
  // below. A parameter becomes TIMESTAMP, a type that every field accepts.
  CheckArguments(node, {Arg(nullptr, DT_TIMESTAMP)});
  if (TQLXExprToken* argument = node.Item(fiArgument)) {
    const auto [types, subTypes] = ExtractSets(node.Op);
    // Asking for the hour of a DATE fails here, for instance, because DT_DATE is not in the hour
    // set.
    CheckType(*argument, types, subTypes);
  }
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateCaseCall(TQLXExprToken& node) {
  // The two arguments are the condition list and the result list, each a function node with its
  // own handler. Validating them unifies the result types, so the call only has to copy the type
  // of the second list.
  CheckArguments(node, {{}, {}});
  AssignArgumentType(node, fiCaseResults);
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateIfNullCall(TQLXExprToken& node) {
  CheckArguments(node, {{}, {}, {}});
  // Unification starts at fiIfThen, so the tested value before it has no influence on the result
  // type.
  UnifyResultTypes(node, fiIfThen);
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateIfCall(TQLXExprToken& node) {
  // The condition must be logical and has no part in the result type, which comes from the two
  // branches.
  CheckArguments(node, {Arg(&V::CheckLogicalExpr, DT_BOOLEAN), {}, {}});
  UnifyResultTypes(node, fiIfThen);
  WrapInConditionMode(node);
}

void TQLXExprValidater::ValidateInTransactionCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckCharacterExpr, DT_NONE)});
}

void TQLXExprValidater::ValidateTextPairCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckCharacterExpr, DT_CHAR)});
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateLeftRightCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckIntegerExpr, DT_INTEGER)});
  // LEFT or RIGHT with a constant count of 5 is declared with length 5; a negative count is raised
  // at the count argument.
  TakeTextWithCountLength(node, fiCount);
}

void TQLXExprValidater::ValidateLengthCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckTextExpr, DT_CHAR)});
  node.SetDataType(DT_INTEGER);
}

void TQLXExprValidater::ValidateListCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_NONE), Arg(&V::CheckCharacterExpr, DT_NONE)});
  node.SetDataType(DT_BLOB);
  node.SetSubType(ST_CLOB);
  // The type is set outright rather than copied from the argument, so the collation has to be
  // carried over separately.
  if (const TQLXExprToken* text = node.Item(fiArgument)) node.Collation = text->Collation;
}

void TQLXExprValidater::ValidateCaseConversionCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckCharacterExpr, DT_CHAR)});
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateMinMaxCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNotBlob, DT_NONE)});
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateNullIfCall(TQLXExprToken& node) {
  // The second argument skips the row value check in the argument steps; the first has no such
  // exemption.
  CheckArguments(node, {{}, {.RowValueCheck = false}});
  UnifyResultTypes(node, fiArgument);
}

void TQLXExprValidater::ValidatePiCall(TQLXExprToken& node) {
  node.SetDataType(DT_FLOAT);
}

void TQLXExprValidater::ValidateQuotedStrCall(TQLXExprToken& node) {
  // The quote must be a literal or a parameter. A column or a computed expression is rejected by
  // the kind check even if it is of character type.
  CheckArguments(node, {Arg(&V::CheckCharacterExpr, DT_CHAR),
                        {.TypeCheck = &V::CheckCharacterExpr,
                         .ParameterType = DT_CHAR,
                         .Kind = nkConstant,
                         .KindOrParameter = true}});
  TQLXExprToken* quote = node.Item(fiQuote);
  // Only a constant can be measured now; a parameter's value is not known during validation.
  if (quote != nullptr && quote->Kind == nkConstant && quote->Text.size() != 1)
    RaiseInvalid(*quote, "only a single character allowed");
  AssignArgumentType(node, fiArgument);
  node.MakeVariableLength();
}

void TQLXExprValidater::ValidateRandCall(TQLXExprToken& node) {
  // Without a single argument the result is FLOAT. With one, the result takes that argument's
  // integer type, which is INTEGER for a parameter.
  if (node.Count() != 1) {
    node.SetDataType(DT_FLOAT);
    return;
  }
  CheckArguments(node, {Arg(&V::CheckIntegerExpr, DT_INTEGER)});
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateRepeatCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckIntegerExpr, DT_INTEGER)});
  AssignArgumentType(node, fiText);
  node.MakeVariableLength();
  TQLXExprToken* countArgument = node.Item(fiCount);
  Int64 count = 0;
  // Only a constant count can give a declared length during validation.
  if (countArgument == nullptr || !ConstantCount(*countArgument, count)) return;
  // The count is bounded before it is multiplied, so the product cannot
  // wrap: the text's length is at most a 32-bit number.
  const Int64 textLength = node.Length();
  // Dividing the limit replaces a risky multiplication: for a text of length 10 the largest count
  // is 214748364, and 214748365 is rejected. The textLength test also avoids dividing by zero; a
  // zero length passes any count that is not negative, and the product is then 0.
  if (count < 0 || (textLength > 0 && count > std::numeric_limits<Int32>::max() / textLength))
    RaiseInvalid(*countArgument, "an invalid length was specified");
  SetResultLength(node, count * textLength, *countArgument);
}

void TQLXExprValidater::ValidateReplaceCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckCharacterExpr, DT_CHAR),
                        Arg(&V::CheckCharacterExpr, DT_CHAR)});
  AssignArgumentType(node, fiReplaceText);
  node.MakeVariableLength();
}

void TQLXExprValidater::ValidateRoundCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckNumericExpr, DT_FLOAT), Arg(&V::CheckIntegerExpr, DT_INTEGER)});
  // The result keeps the type of the rounded value; the second argument is only checked to be an
  // integer.
  AssignArgumentType(node, fiArgument);
}

void TQLXExprValidater::ValidateStatementNameCall(TQLXExprToken& node) {
  CheckArguments(node, {NameArg(nkStatementReference)});
}

// Sums of small integers are kept one size up so that they do not overflow
// as soon as their terms do.
void TQLXExprValidater::ValidateSumCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNumericOrIntervalExpr, DT_NONE)});
  AssignArgumentType(node, fiArgument);
  // The else keeps the promotion to a single step: SMALLINT becomes INTEGER and is not then raised
  // to BIGINT. Other types, such as intervals, stay as the argument has them.
  if (node.DataType() == DT_SMALLINT)
    node.SetDataType(DT_INTEGER);
  else if (node.DataType() == DT_INTEGER)
    node.SetDataType(DT_BIGINT);
}

void TQLXExprValidater::ValidateStdDevCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckNumericExpr, DT_NONE)});
  node.SetDataType(DT_FLOAT);
}

void TQLXExprValidater::ValidateSubstringCall(TQLXExprToken& node) {
  CheckArguments(node, {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckIntegerExpr, DT_INTEGER),
                        Arg(&V::CheckIntegerExpr, DT_INTEGER)});
  // The start position does not reduce the declared length. When the length argument is missing,
  // the text's own length is not replaced.
  TakeTextWithCountLength(node, fiSubstringLength);
}

void TQLXExprValidater::ValidateSumSquareCall(TQLXExprToken& node) {
  CheckArguments(node, {{}});
  node.SetDataType(DT_FLOAT);
}

void TQLXExprValidater::ValidateTrimCall(TQLXExprToken& node) {
  CheckArguments(node,
                 {Arg(&V::CheckCharacterExpr, DT_CHAR), Arg(&V::CheckCharacterExpr, DT_CHAR)});
  // The text is found through fiTrimText, and its length remains a valid upper bound because
  // trimming can only shorten it. The result becomes variable-length for the same reason.
  AssignArgumentType(node, fiTrimText);
  node.MakeVariableLength();
}

}  // namespace qlx
