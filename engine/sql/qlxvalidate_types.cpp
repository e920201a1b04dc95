// The validater's type rules: operand types of the binary and unary
// operators, the type, subtype, collation, length and scale of their results,
// the source types assignable to a target and the types CAST accepts.
#include <algorithm>
#include <limits>

#include "qlxvalidate.h"

namespace qlx {

namespace {

// The sets below serve as type lists and subtype lists alike. Zero stands for a type that carries
// no subtype, so a list meant for numbers or dates as well as intervals has to include it.
constexpr TQLXCodeSet kZeroCodes = {0};
constexpr TQLXCodeSet kAny = TQLXCodeSet::All();
constexpr TQLXCodeSet kInteger = {DT_SMALLINT, DT_INTEGER, DT_BIGINT};
constexpr TQLXCodeSet kNumeric = kInteger | TQLXCodeSet{DT_FLOAT, DT_DECIMAL};
constexpr TQLXCodeSet kInterval = {DT_YEARMONTH_INTERVAL, DT_DAYTIME_INTERVAL};
constexpr TQLXCodeSet kDateTimes = {DT_DATE, DT_TIME, DT_TIMESTAMP};
constexpr TQLXCodeSet kCharSub = {ST_NONE, ST_FIXED, ST_GUID};
// Zero lets numbers through, and the powers of two are the interval qualifiers of one field. The
// combined codes such as 24 or 192 are absent, which is how an operator refuses an interval of
// several fields.
constexpr TQLXCodeSet kSingleField = {0, 2, 4, 8, 16, 32, 64, 128};
constexpr TQLXCodeSet kYearMonthSub = {0, 2, 4, 6};
// Each non-zero code is an unbroken run of the bits 8 to 128. For example 24 is 8 + 16 and 112 is
// 64 + 32 + 16, while 80 (64 + 16) would leave a gap and is not listed.
constexpr TQLXCodeSet kDayTimeSub = {0,  8,   16,  24,  32,  48,  56,  64,
                                     96, 112, 120, 128, 192, 224, 240, 248};
constexpr TQLXCodeSet kIntervalSub = kDayTimeSub | kYearMonthSub;
// These are the codes of kIntervalSub without the zero, for places where the operand must be an
// interval with a qualifier. Keep the two lists in step when a code is added.
constexpr TQLXCodeSet kIntervalSubNonZero = {2,  4,  6,   8,   16,  24,  32,  48,  56,
                                             64, 96, 112, 120, 128, 192, 224, 240, 248};
// These are the runs that do not use bit 128. A TIME can be moved by such an interval and remain a
// TIME.
constexpr TQLXCodeSet kBelowDay = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120};
constexpr TQLXCodeSet kSingleDayTime = {8, 16, 32, 64, 128};
// Every type but NULL; and without Boolean.
constexpr TQLXCodeSet kTyped =
    kNumeric | kInterval | kDateTimes | TQLXCodeSet{DT_CHAR, DT_BYTE, DT_BLOB, DT_BOOLEAN};
// Ordering and addition use this set, while equality and CAST use kTyped. A new type has to be
// added to both.
constexpr TQLXCodeSet kTypedNotBoolean =
    kNumeric | kInterval | kDateTimes | TQLXCodeSet{DT_CHAR, DT_BYTE, DT_BLOB};

bool IsInteger(Int32 type) {
  return kInteger.Contains(type);
}
bool IsNumeric(Int32 type) {
  return kNumeric.Contains(type);
}
bool IsInterval(Int32 type) {
  return kInterval.Contains(type);
}
bool IsClob(Int32 type, Int32 subType) {
  return type == DT_BLOB && subType == ST_CLOB;
}
// Every BLOB subtype other than ST_CLOB counts as binary, so IsClob and this test split the BLOBs
// between them without overlap.
bool IsBinaryBlob(Int32 type, Int32 subType) {
  return type == DT_BLOB && subType != ST_CLOB;
}
// Year-month MONTH or YEAR.
bool IsSingleYearMonth(Int32 type, Int32 subType) {
  return type == DT_YEARMONTH_INTERVAL && (subType == IQ_MONTH || subType == IQ_YEAR);
}
bool IsSingleDayTime(Int32 type, Int32 subType) {
  return type == DT_DAYTIME_INTERVAL && kSingleDayTime.Contains(subType);
}
// Zero and codes outside kDayTimeSub are refused, so a day-time interval can be neither single nor
// multi. For example 8 is single, 24 is multi, and 80 is neither.
bool IsMultiDayTime(Int32 type, Int32 subType) {
  return type == DT_DAYTIME_INTERVAL && subType != 0 && kDayTimeSub.Contains(subType) &&
         !kSingleDayTime.Contains(subType);
}
bool IsComparison(TQLXOperationId op) {
  return op == opEqual || op == opNotEqual || op == opGreaterOrEqual || op == opGreater ||
         op == opLessOrEqual || op == opLess;
}

// A pair of sets: the operand must have a type of the first and a subtype of
// the second.
struct TRule {
  TQLXCodeSet Types;
  // A rule written with types alone, such as {{DT_BOOLEAN}}, gets the zero subtype from here.
  // Assigning a rule replaces both sets, so nothing of a previous rule remains when the same
  // variable is reused.
  TQLXCodeSet SubTypes = kZeroCodes;
};

// R of a string left operand (Char or CLOB for Char; Byte or binary BLOB for
// Byte): a BLOB right operand must be of the matching BLOB kind.
TRule StringRight(Int32 stringType, Int32 blobSubType, const TQLXExprToken& right) {
  // The rule depends on the operand it will judge: a BLOB is measured against the wanted BLOB
  // kind, and anything else against the plain string type, where a number or a date does not
  // match.
  if (right.DataType() == DT_BLOB) return {{DT_BLOB}, {blobSubType}};
  return {{stringType}, kCharSub};
}

// The right operand of /, and of * and MOD after a single-field interval.
bool DivisionRight(Int32 lt, Int32 ls, TRule& rule) {
  if (IsSingleYearMonth(lt, ls)) {
    // The subtype list covers both kinds of type at once: 0 is for the integers, 2 and 4 for the
    // intervals. The right interval need not have the same field as the left one.
    rule = {kInteger | TQLXCodeSet{DT_YEARMONTH_INTERVAL}, {0, 2, 4}};
    return true;
  }
  if (IsSingleDayTime(lt, ls)) {
    rule = {kInteger | TQLXCodeSet{DT_DAYTIME_INTERVAL}, {0, 8, 16, 32, 64, 128}};
    return true;
  }
  return false;
}

// Equality and order comparisons of interval left operands.
bool IntervalComparisonRight(Int32 lt, Int32 ls, TRule& rule) {
  // A single-field interval compares with an integer or with an interval of the very same field,
  // hence {0, ls}. An interval of several fields has no single unit for an integer to count, so it
  // takes only its own qualifier.
  if (lt == DT_YEARMONTH_INTERVAL) {
    if (ls == IQ_MONTH || ls == IQ_YEAR)
      rule = {kInteger | TQLXCodeSet{DT_YEARMONTH_INTERVAL}, {0, ls}};
    else if (ls == IQ_YEAR_TO_MONTH)
      rule = {{DT_YEARMONTH_INTERVAL}, {IQ_YEAR_TO_MONTH}};
    else
      return false;
    return true;
  }
  if (IsSingleDayTime(lt, ls)) {
    rule = {kInteger | TQLXCodeSet{DT_DAYTIME_INTERVAL}, {0, ls}};
    return true;
  }
  if (IsMultiDayTime(lt, ls)) {
    // The qualifiers must be identical: a left operand of 24 accepts 24, but not 8 or 56.
    rule = {{DT_DAYTIME_INTERVAL}, {ls}};
    return true;
  }
  return false;
}

// The rule for the left operand; false when the operator has no operand rules.
bool LeftRule(TQLXOperationId op, Int32 resultType, Int32 resultSubType, TRule& rule) {
  switch (op) {
    case opAdd:
      // Any subtype passes here because strings, BLOBs and intervals all reach addition. What fits
      // together is settled by the right operand's rule.
      rule = {kTypedNotBoolean, kAny};
      return true;
    case opAnd:
    case opOr:
      rule = {{DT_BOOLEAN}};
      return true;
    case opDivide:
    case opMultiply:
      // An interval of several fields cannot be multiplied or divided, and kSingleField is what
      // keeps it out. DivisionRight relies on this and has no rule for such a left operand.
      rule = {kNumeric | kInterval, kSingleField};
      return true;
    case opMod:
      rule = {kInteger | kInterval, kSingleField};
      return true;
    case opSubtract:
      rule = {kNumeric | kDateTimes | kInterval, kIntervalSub};
      return true;
    case opEqual:
    case opNotEqual:
      // Booleans can be tested for equality, but the ordering operators below leave them out of
      // the left operand's types.
      rule = {kTyped, kAny};
      return true;
    case opGreaterOrEqual:
    case opGreater:
    case opLessOrEqual:
    case opLess:
      rule = {kTypedNotBoolean, kAny};
      return true;
    case opIntervalDifference:
      // A difference counted in months, years or days needs a date in the operand, so TIME is left
      // out. For a result without the day bit, all three date and time types will do.
      if (resultType == DT_YEARMONTH_INTERVAL ||
          (resultType == DT_DAYTIME_INTERVAL && (resultSubType & IQ_DAY) != 0))
        rule = {{DT_DATE, DT_TIMESTAMP}};
      else
        rule = {kDateTimes};
      return true;
    default:
      return false;
  }
}

// The rule for the right operand given the left one; false leaves R unchecked.
bool RightRule(TQLXOperationId op, Int32 resultType, Int32 resultSubType, const TQLXExprToken& left,
               const TQLXExprToken& right, TRule& rule) {
  const Int32 lt = left.DataType();
  const Int32 ls = left.SubType();
  switch (op) {
    case opAdd:
      if (lt == DT_CHAR || IsClob(lt, ls)) return rule = StringRight(DT_CHAR, ST_CLOB, right), true;
      if (lt == DT_BYTE || IsBinaryBlob(lt, ls)) return rule = StringRight(DT_BYTE, 0, right), true;
      // An integer may stand before a single-field interval as well as after it, so the intervals
      // are listed here too. FLOAT and DECIMAL on the next line add to numbers only.
      if (IsInteger(lt)) return rule = {kNumeric | kInterval, kSingleField}, true;
      if (lt == DT_FLOAT || lt == DT_DECIMAL) return rule = {kNumeric}, true;
      // Only intervals are admitted, so the subtype list without zero is used and an interval
      // lacking a qualifier is refused.
      if (lt == DT_DATE || lt == DT_TIMESTAMP) return rule = {kInterval, kIntervalSubNonZero}, true;
      if (lt == DT_TIME) return rule = {{DT_DAYTIME_INTERVAL}, kBelowDay}, true;
      // An integer can be added to an interval of one field, since that field gives it a unit. The
      // YEAR TO MONTH branch that follows therefore omits the integers, and the day-time branches
      // make the same distinction.
      if (IsSingleYearMonth(lt, ls))
        return rule = {kInteger | kDateTimes | TQLXCodeSet{DT_YEARMONTH_INTERVAL}, kYearMonthSub},
               true;
      if (lt == DT_YEARMONTH_INTERVAL && ls == IQ_YEAR_TO_MONTH)
        return rule = {kDateTimes | TQLXCodeSet{DT_YEARMONTH_INTERVAL}, kYearMonthSub}, true;
      if (IsSingleDayTime(lt, ls))
        return rule = {kInteger | kDateTimes | TQLXCodeSet{DT_DAYTIME_INTERVAL}, kDayTimeSub}, true;
      if (IsMultiDayTime(lt, ls))
        return rule = {kDateTimes | TQLXCodeSet{DT_DAYTIME_INTERVAL}, kDayTimeSub}, true;
      return false;
    case opAnd:
    case opOr:
      if (lt == DT_BOOLEAN) return rule = {{DT_BOOLEAN}}, true;
      return false;
    case opDivide:
      if (IsNumeric(lt)) return rule = {kNumeric}, true;
      return DivisionRight(lt, ls, rule);
    case opMultiply:
      // Multiplication accepts the interval on either side: here it follows an integer, and
      // DivisionRight handles the interval that comes first.
      if (IsInteger(lt)) return rule = {kNumeric | kInterval, kSingleField}, true;
      if (lt == DT_FLOAT || lt == DT_DECIMAL) return rule = {kNumeric}, true;
      return DivisionRight(lt, ls, rule);
    case opMod:
      if (IsInteger(lt)) return rule = {kInteger}, true;
      return DivisionRight(lt, ls, rule);
    case opSubtract:
      // Unlike addition, subtraction does not let an interval follow a number; with an interval on
      // the left, an integer may still be taken from a single field.
      if (IsNumeric(lt)) return rule = {kNumeric}, true;
      if (lt == DT_DATE) return rule = {kInterval | TQLXCodeSet{DT_DATE}, kIntervalSub}, true;
      // The zero is for a TIME on the right, the other codes for an interval. A qualifier with bit
      // 128, such as 192, is refused because the result has to remain a time of day.
      if (lt == DT_TIME) return rule = {{DT_TIME, DT_DAYTIME_INTERVAL}, kBelowDay | kZeroCodes}, true;
      if (lt == DT_TIMESTAMP)
        return rule = {kInterval | TQLXCodeSet{DT_DATE, DT_TIMESTAMP}, kIntervalSub}, true;
      if (IsSingleYearMonth(lt, ls))
        return rule = {kInteger | TQLXCodeSet{DT_YEARMONTH_INTERVAL}, kYearMonthSub}, true;
      if (lt == DT_YEARMONTH_INTERVAL && ls == IQ_YEAR_TO_MONTH)
        return rule = {{DT_YEARMONTH_INTERVAL}, kYearMonthSub}, true;
      if (IsSingleDayTime(lt, ls))
        return rule = {kInteger | TQLXCodeSet{DT_DAYTIME_INTERVAL}, kDayTimeSub}, true;
      if (IsMultiDayTime(lt, ls)) return rule = {{DT_DAYTIME_INTERVAL}, kDayTimeSub}, true;
      return false;
    case opEqual:
    case opNotEqual:
    case opGreaterOrEqual:
    case opGreater:
    case opLessOrEqual:
    case opLess: {
      const bool equality = op == opEqual || op == opNotEqual;
      if (lt == DT_CHAR || IsClob(lt, ls)) return rule = StringRight(DT_CHAR, ST_CLOB, right), true;
      if (lt == DT_BYTE) return rule = StringRight(DT_BYTE, 0, right), true;
      if (IsBinaryBlob(lt, ls)) {
        if (equality) return rule = {{DT_BYTE, DT_BLOB}, kCharSub}, true;
        return rule = StringRight(DT_BYTE, 0, right), true;
      }
      // A Boolean compares with integers as well, which have a zero subtype like its own, so the
      // default subtype list is enough.
      if (lt == DT_BOOLEAN) return rule = {kInteger | TQLXCodeSet{DT_BOOLEAN}}, true;
      if (IsInteger(lt))
        return rule = {kNumeric | kInterval | TQLXCodeSet{DT_BOOLEAN}, kSingleField}, true;
      if (lt == DT_FLOAT || lt == DT_DECIMAL) return rule = {kNumeric}, true;
      if (lt == DT_DATE)
        return rule = {equality ? TQLXCodeSet{DT_DATE} : TQLXCodeSet{DT_DATE, DT_TIMESTAMP}}, true;
      if (lt == DT_TIME) return rule = {{DT_TIME}}, true;
      if (lt == DT_TIMESTAMP) return rule = {{DT_DATE, DT_TIMESTAMP}}, true;
      return IntervalComparisonRight(lt, ls, rule);
    }
    case opIntervalDifference:
      if (lt == DT_DATE) return rule = {{DT_DATE}}, true;
      if (lt == DT_TIME) return rule = {{DT_TIME}}, true;
      if (lt == DT_TIMESTAMP) {
        // This is the same test as in LeftRule, applied to the right operand: a result in months,
        // years or days excludes TIME on this side too. Change both together.
        const bool fromDay = resultType == DT_YEARMONTH_INTERVAL ||
                             (resultType == DT_DAYTIME_INTERVAL && (resultSubType & IQ_DAY) != 0);
        return rule = {fromDay ? TQLXCodeSet{DT_DATE, DT_TIMESTAMP} : kDateTimes}, true;
      }
      return false;
    default:
      return false;
  }
}

// Makes a NULL literal untyped again when the check ends, whichever way.
class TNullOperandReset {
 public:
  TNullOperandReset(TQLXExprToken& node, bool active) : node_(node), active_(active) {}
  // The destructor also runs when a check leaves by an exception, so a refused expression does not
  // keep the borrowed type on its NULL literal.
  ~TNullOperandReset() {
    if (!active_) return;
    node_.SetDataType(DT_NONE);
    node_.SetSubType(ST_NONE);
  }
  TNullOperandReset(const TNullOperandReset&) = delete;
  TNullOperandReset& operator=(const TNullOperandReset&) = delete;

 private:
  TQLXExprToken& node_;
  bool active_;
};

}  // namespace

// WalkBinaryChain calls this for each operator once both operands have been walked, and
// WalkRangePredicate calls it as opEqual for the items of BETWEEN and IN. The result type passed
// in is the one the node already has, which only the interval difference reads.
void TQLXExprValidater::CheckBinaryOperands(TQLXOperationId op, Int32 resultType,
                                            Int32 resultSubType, TQLXExprToken& left,
                                            TQLXExprToken& right) {
  // Without the standard NULL behaviour a NULL literal takes the other
  // operand's type for the check only.
  const bool leftNull = !StandardNullBehavior_ && left.IsNullConstant();
  const bool rightNull = !StandardNullBehavior_ && right.IsNullConstant();
  // Both guards must exist before either type is assigned, so that everything from the first
  // assignment on is undone. The flags are taken earlier still, while neither literal has been
  // given a type.
  TNullOperandReset resetLeft(left, leftNull);
  TNullOperandReset resetRight(right, rightNull);
  if (leftNull) left.AssignDataType(right);
  if (rightNull) right.AssignDataType(left);

  if (IsComparison(op)) {
    // A comparison that CheckRowComparison reports as handled ends here; the rules below are for
    // single values.
    if (CheckRowComparison(op, resultType, resultSubType, left, right)) return;
    // Parameters get their types before the rules run, because RightRule chooses its sets by the
    // left operand's type.
    InferParameterTypes(left, right);
  } else if (op == opAdd || op == opAnd || op == opOr || op == opDivide || op == opMultiply ||
             op == opSubtract) {
    CheckNotRowValue(left);
    CheckNotRowValue(right);
    InferParameterTypes(left, right);
  } else if (op == opMod) {
    // MOD refuses row values like the other arithmetic operators, but no parameter types are
    // inferred for it.
    CheckNotRowValue(left);
    CheckNotRowValue(right);
  }
  CheckOperandRules(op, resultType, resultSubType, left, right);
}

void TQLXExprValidater::CheckOperandRules(TQLXOperationId op, Int32 resultType, Int32 resultSubType,
                                          TQLXExprToken& left, TQLXExprToken& right) {
  TRule rule;
  // An operator without a left rule passes with neither operand checked.
  if (!LeftRule(op, resultType, resultSubType, rule)) return;
  // The left operand is checked first because the right one's rule is built from the left type and
  // subtype.
  CheckType(left, rule.Types, rule.SubTypes);
  if (RightRule(op, resultType, resultSubType, left, right, rule))
    CheckType(right, rule.Types, rule.SubTypes);
}

// A zero result means that the pair has no result type. The function looks at types and subtypes
// alone and reports no error; the operand checks come before it.
Int32 TQLXExprValidater::ResultType(TQLXOperationId op, Int32 lt, Int32 ls, Int32 rt, Int32 rs) {
  if (IsComparison(op) || op == opAnd || op == opOr) return DT_BOOLEAN;
  const bool rInterval = IsInterval(rt);
  switch (op) {
    case opAdd:
      // The right type is the result, so CHAR + CHAR stays CHAR while CHAR + BLOB becomes BLOB. A
      // BLOB on the left gives a BLOB whichever string follows.
      if (lt == DT_CHAR && (rt == DT_CHAR || rt == DT_BLOB)) return rt;
      if (lt == DT_BYTE && (rt == DT_BYTE || rt == DT_BLOB)) return rt;
      if (lt == DT_BLOB && (rt == DT_CHAR || rt == DT_BYTE || rt == DT_BLOB)) return DT_BLOB;
      if (lt == DT_DATE) {
        if (rt == DT_YEARMONTH_INTERVAL) return DT_DATE;
        // Whole days keep a DATE a DATE. Any other day-time qualifier brings in a time of day, so
        // DATE plus an hour interval is a TIMESTAMP.
        if (rt == DT_DAYTIME_INTERVAL && IsDayTimeQualifier(rs))
          return rs == IQ_DAY ? DT_DATE : DT_TIMESTAMP;
        return 0;
      }
      if (lt == DT_TIME) return rt == DT_DAYTIME_INTERVAL && kBelowDay.Contains(rs) ? DT_TIME : 0;
      if (lt == DT_TIMESTAMP) return rInterval ? DT_TIMESTAMP : 0;
      if (lt == DT_YEARMONTH_INTERVAL) {
        if (IsInteger(rt) || rt == DT_YEARMONTH_INTERVAL) return DT_YEARMONTH_INTERVAL;
        if (rt == DT_DATE) return DT_DATE;
        if (rt == DT_TIME || rt == DT_TIMESTAMP) return DT_TIMESTAMP;
        return 0;
      }
      if (lt == DT_DAYTIME_INTERVAL) {
        if (IsInteger(rt) || rt == DT_DAYTIME_INTERVAL) return DT_DAYTIME_INTERVAL;
        if (rt == DT_DATE && IsDayTimeQualifier(ls)) return ls == IQ_DAY ? DT_DATE : DT_TIMESTAMP;
        if (rt == DT_TIME) return kBelowDay.Contains(ls) ? DT_TIME : 0;
        if (rt == DT_TIMESTAMP) return DT_TIMESTAMP;
        return 0;
      }
      // Strings, dates and intervals have returned by now. What remains is numeric and follows the
      // same typing as multiplication.
      [[fallthrough]];
    case opMultiply:
      if (lt == DT_SMALLINT || lt == DT_INTEGER || lt == DT_BIGINT) {
        // Even SMALLINT + SMALLINT gives INTEGER, which leaves room for the larger result; a
        // BIGINT on the left stays BIGINT. On the next line the right type wins, so INTEGER +
        // BIGINT is BIGINT and INTEGER * interval is that interval type.
        if (rt == DT_SMALLINT || rt == DT_INTEGER) return lt == DT_BIGINT ? DT_BIGINT : DT_INTEGER;
        if (rt == DT_BIGINT || rt == DT_FLOAT || rt == DT_DECIMAL || rInterval) return rt;
        return 0;
      }
      if (op == opMultiply && IsInterval(lt)) return IsInteger(rt) ? lt : 0;
      break;
    case opDivide:
      if (IsInteger(lt)) {
        // Dividing integers gives FLOAT, so 7 / 2 is typed to hold a fraction. Only a DECIMAL
        // divisor makes the result DECIMAL.
        if (IsInteger(rt) || rt == DT_FLOAT) return DT_FLOAT;
        return rt == DT_DECIMAL ? DT_DECIMAL : 0;
      }
      if (IsInterval(lt)) return IsInteger(rt) ? lt : 0;
      break;
    case opMod:
      if (IsInteger(lt)) {
        if (!IsInteger(rt)) return 0;
        return lt == DT_BIGINT || rt == DT_BIGINT ? DT_BIGINT : DT_INTEGER;
      }
      if (IsInterval(lt)) return IsInteger(rt) ? lt : 0;
      return 0;
    case opSubtract:
      if (IsInteger(lt)) {
        if (IsInteger(rt)) return lt == DT_BIGINT || rt == DT_BIGINT ? DT_BIGINT : DT_INTEGER;
        return rt == DT_FLOAT || rt == DT_DECIMAL ? rt : 0;
      }
      if (lt == DT_DATE) {
        // Only the type is decided here; ResultSubType supplies the matching qualifier, IQ_DAY for
        // two dates.
        if (rt == DT_DATE) return DT_DAYTIME_INTERVAL;
        if (rt == DT_YEARMONTH_INTERVAL) return DT_DATE;
        if (rt == DT_DAYTIME_INTERVAL && IsDayTimeQualifier(rs))
          return rs == IQ_DAY ? DT_DATE : DT_TIMESTAMP;
        return 0;
      }
      if (lt == DT_TIME) {
        if (rt == DT_TIME) return DT_DAYTIME_INTERVAL;
        return rt == DT_DAYTIME_INTERVAL && kBelowDay.Contains(rs) ? DT_TIME : 0;
      }
      if (lt == DT_TIMESTAMP) {
        if (rt == DT_DATE || rt == DT_TIMESTAMP) return DT_DAYTIME_INTERVAL;
        return rInterval ? DT_TIMESTAMP : 0;
      }
      if (IsInterval(lt)) return IsInteger(rt) || rt == lt ? lt : 0;
      break;
    default:
      return 0;
  }
  // Float and Decimal left operands of +, *, - and /.
  if (lt == DT_FLOAT) return IsNumeric(rt) ? DT_FLOAT : 0;
  // DECIMAL absorbs integers but gives way to FLOAT, whichever side the FLOAT stands on.
  if (lt == DT_DECIMAL) {
    if (IsInteger(rt) || rt == DT_DECIMAL) return DT_DECIMAL;
    return rt == DT_FLOAT ? DT_FLOAT : 0;
  }
  return 0;
}

Int32 TQLXExprValidater::ResultSubType(TQLXOperationId op, Int32 lt, Int32 ls, Int32 rt, Int32 rs) {
  const bool rInterval = IsInterval(rt);
  // Qualifiers are bit masks, so combining two intervals joins their fields: 8 and 16 give 24.
  // With an integer on the right, the left qualifier stands unchanged.
  const Int32 intervalResult = rInterval ? (ls | rs) : ls;
  switch (op) {
    case opAdd:
      // Two strings keep only the subtype bits they share, so equal subtypes are preserved. When
      // the right side is a BLOB the result is a BLOB as well, and its subtype carries over.
      if (lt == DT_CHAR || lt == DT_BYTE) return rt == DT_BLOB ? rs : (ls & rs);
      if (lt == DT_BLOB) return ls;
      [[fallthrough]];
    case opMultiply:
      // An integer has no field of its own, so the interval after it supplies the qualifier.
      if (IsInteger(lt)) return rInterval ? rs : ls;
      if (IsInterval(lt)) return intervalResult;
      return 0;
    case opDivide:
    case opMod:
      return IsInterval(lt) ? intervalResult : 0;
    case opSubtract:
      // These qualifiers complete the day-time intervals that ResultType gives for differences:
      // days for dates, hours down to milliseconds for times, and the full range once a TIMESTAMP
      // is on the left.
      if (lt == DT_DATE && rt == DT_DATE) return IQ_DAY;
      if (lt == DT_TIME && rt == DT_TIME) return IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND;
      if (lt == DT_TIMESTAMP && (rt == DT_DATE || rt == DT_TIMESTAMP))
        return IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND;
      return IsInterval(lt) ? intervalResult : 0;
    default:
      return 0;
  }
}

// Concatenated text keeps the left operand's collation and the right one's is not consulted. Byte
// strings, binary BLOBs and all other operators yield 0.
Int32 TQLXExprValidater::ResultCollation(TQLXOperationId op, Int32 leftType, Int32 leftCollation,
                                         Int32 leftSubType) {
  if (op == opAdd && (leftType == DT_CHAR || IsClob(leftType, leftSubType))) return leftCollation;
  return 0;
}

// Both operands must already carry their final types. WalkBinaryChain ensures this by working from
// the innermost operator outwards, so each result is ready as the next one's left operand.
void TQLXExprValidater::AssignBinaryResult(TQLXExprToken& node) {
  const TQLXExprToken* left = node.Left();
  const TQLXExprToken* right = node.Right();
  // An interval difference keeps the type it came with: the operand rules depend on it, and
  // ResultType would return 0 for this operator and erase it.
  if (left == nullptr || right == nullptr || node.Op == opIntervalDifference) return;
  const Int32 lt = left->DataType(), ls = left->SubType();
  const Int32 rt = right->DataType(), rs = right->SubType();
  const Int32 type = ResultType(node.Op, lt, ls, rt, rs);
  node.SetDataType(type);
  node.SetSubType(ResultSubType(node.Op, lt, ls, rt, rs));
  node.Collation = ResultCollation(node.Op, lt, left->Collation, ls);
  // The lengths are added as Int64 before the limit applies: 2000000000 + 2000000000 makes
  // 4000000000, which is cut to 2147483647 before the cast to Int32.
  const auto isString = [](Int32 t) { return t == DT_CHAR || t == DT_BLOB; };
  // The declared length of a concatenation saturates at the largest length
  // instead of wrapping.
  if (node.Op == opAdd && isString(lt) && isString(rt))
    node.SetLength(static_cast<Int32>(std::min<Int64>(Int64{left->Length()} + right->Length(),
                                                      std::numeric_limits<Int32>::max())));
  // The larger scale wins, so scales 2 and 4 give 4. This applies to every operator with a DECIMAL
  // result, multiplication and division included.
  if (type == DT_DECIMAL) node.SetScale(std::max(left->Scale(), right->Scale()));
}

// Negation accepts intervals of several fields, which multiplication by a number does not.
// Operators other than these two pass unchecked.
void TQLXExprValidater::CheckUnaryOperand(TQLXOperationId op, TQLXExprToken& operand) {
  if (op == opNegate)
    CheckType(operand, kNumeric | kInterval, kIntervalSub);
  else if (op == opNot)
    CheckType(operand, {DT_BOOLEAN}, kZeroCodes);
}

Int32 TQLXExprValidater::UnaryResultType(TQLXOperationId op, Int32 operandType) {
  return op == opNot ? DT_BOOLEAN : operandType;
}

Int32 TQLXExprValidater::UnaryResultSubType(TQLXOperationId op, Int32 operandSubType) {
  return op == opNot ? 0 : operandSubType;
}

// The sets are widened and not cleared, so what the caller put in them stays. DT_NONE is admitted
// for every target handled, which lets an untyped source such as a NULL literal through.
void TQLXExprValidater::AssignableSets(const TQLXExprToken& source, Int32 t, Int32 s,
                                       TQLXCodeSet& types, TQLXCodeSet& subTypes) {
  const Int32 st = source.DataType();
  const auto admit = [&types, &subTypes](const TQLXCodeSet& ty, const TQLXCodeSet& sub) {
    types |= ty;
    subTypes |= sub;
  };
  switch (t) {
    case DT_CHAR:
      // The source decides which sets apply: a BLOB going into text must be a CLOB. Merging this
      // with the plain string case would admit string subtypes for a BLOB.
      if (st == DT_BLOB) return admit({DT_BLOB}, {ST_CLOB});
      return admit({DT_NONE, DT_CHAR}, kCharSub);
    case DT_BYTE:
      if (st == DT_BLOB) return admit({DT_BLOB}, kZeroCodes);
      return admit({DT_NONE, DT_BYTE}, kCharSub);
    case DT_BLOB:
      if (st == DT_BLOB) return admit({DT_BLOB}, {s == ST_CLOB ? ST_CLOB : ST_NONE});
      if (st == (s == ST_CLOB ? DT_CHAR : DT_BYTE)) return admit({st}, kCharSub);
      // A source that is neither a BLOB nor the matching string type ends up here, where only an
      // untyped one is admitted.
      return admit({DT_NONE}, kZeroCodes);
    case DT_BOOLEAN:
      return admit(kInteger | TQLXCodeSet{DT_NONE, DT_BOOLEAN}, kZeroCodes);
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
      // Integers also take FLOAT, DECIMAL and intervals of one field, whose value is a single
      // count. FLOAT and DECIMAL targets do not take intervals.
      return admit(kNumeric | kInterval | TQLXCodeSet{DT_NONE}, kSingleField);
    case DT_FLOAT:
    case DT_DECIMAL:
      return admit(kNumeric | TQLXCodeSet{DT_NONE}, kZeroCodes);
    case DT_DATE:
      return admit({DT_NONE, DT_DATE}, kZeroCodes);
    case DT_TIME:
      return admit({DT_NONE, DT_TIME}, kZeroCodes);
    case DT_TIMESTAMP:
      return admit({DT_NONE, DT_DATE, DT_TIMESTAMP}, kZeroCodes);
    case DT_YEARMONTH_INTERVAL:
      if (s == IQ_MONTH || s == IQ_YEAR)
        return admit(kInteger | TQLXCodeSet{DT_NONE, DT_YEARMONTH_INTERVAL}, {0, s});
      // YEAR TO MONTH takes every year-month qualifier but no integer, which would not say whether
      // it counts years or months.
      if (s == IQ_YEAR_TO_MONTH) return admit({DT_NONE, DT_YEARMONTH_INTERVAL}, kYearMonthSub);
      return;
    case DT_DAYTIME_INTERVAL: {
      if (kSingleDayTime.Contains(s))
        return admit(kInteger | TQLXCodeSet{DT_NONE, DT_DAYTIME_INTERVAL}, {0, s});
      // The code 8 cannot pass this test. The smallest that does is 24, whose highest bit is 16,
      // so the choice of leading field below needs no case for 8.
      if (!IsMultiDayTime(t, s)) return;
      // The qualifiers that start at the same field as the target's.
      const Int32 leading = s >= IQ_DAY      ? IQ_DAY
                            : s >= IQ_HOUR   ? IQ_HOUR
                            : s >= IQ_MINUTE ? IQ_MINUTE
                                             : IQ_SECOND;
      // A mask whose highest bit is L lies between L and 2L - 1. With a leading bit of 64 the loop
      // keeps 64, 96, 112 and 120; zero is there from the start for the untyped source.
      TQLXCodeSet sub = kZeroCodes;
      for (Int32 q : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248})
        if (q >= leading && q < leading * 2) sub.Add(q);
      return admit({DT_NONE, DT_DAYTIME_INTERVAL}, sub);
    }
    default:
      return;
  }
}

void TQLXExprValidater::CheckCastable(TQLXExprToken& source, const TQLXExprToken& target) {
  // This first check applies to every target and refuses an untyped source. The switch then
  // narrows the choice for targets other than strings and BLOBs.
  CheckType(source, kTyped, kAny);
  const Int32 t = target.DataType();
  const Int32 s = target.SubType();
  constexpr TQLXCodeSet kStrings = {DT_CHAR, DT_BYTE};
  // ST_GUID is not listed, so a GUID string does not convert to a number or a date. BLOBs are
  // likewise missing from the type lists below.
  constexpr TQLXCodeSet kPlain = {0, ST_FIXED};
  switch (t) {
    case DT_BOOLEAN:
    case DT_FLOAT:
    case DT_DECIMAL:
      return CheckType(source, kStrings | kNumeric | TQLXCodeSet{DT_BOOLEAN}, kPlain);
    case DT_DATE:
      return CheckType(source, kStrings | TQLXCodeSet{DT_DATE, DT_TIMESTAMP}, kPlain);
    case DT_TIME:
      return CheckType(source, kStrings | TQLXCodeSet{DT_TIME, DT_TIMESTAMP}, kPlain);
    case DT_TIMESTAMP:
      return CheckType(source, kStrings | kDateTimes, kPlain);
    // An interval converts to an integer only if it has one field: 64 is accepted, 96 is not.
    // ST_FIXED comes in through kPlain for the strings.
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
      return CheckType(source, kStrings | kNumeric | kInterval | TQLXCodeSet{DT_BOOLEAN},
                       kPlain | kSingleField);
    // The target's qualifier decides about integers alone: they need a single field to count in,
    // so YEAR TO MONTH adds an empty set instead. A source interval may have any year-month
    // qualifier, and the day-time case works the same way.
    case DT_YEARMONTH_INTERVAL:
      return CheckType(source,
                       kStrings | TQLXCodeSet{DT_YEARMONTH_INTERVAL} |
                           (s == IQ_YEAR_TO_MONTH ? TQLXCodeSet{} : kInteger),
                       kYearMonthSub | TQLXCodeSet{ST_FIXED});
    case DT_DAYTIME_INTERVAL:
      return CheckType(source,
                       kStrings | TQLXCodeSet{DT_DAYTIME_INTERVAL} |
                           (IsMultiDayTime(t, s) ? TQLXCodeSet{} : kInteger),
                       kDayTimeSub | TQLXCodeSet{ST_FIXED});
    default:
      return;  // strings and BLOBs take anything typed
  }
}

}  // namespace qlx
