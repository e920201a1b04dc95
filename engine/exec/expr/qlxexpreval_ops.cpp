// The operator and predicate handlers: arithmetic by the operands' kinds,
// datetime and interval arithmetic, comparisons, three-valued logic, BETWEEN,
// IN, IS [NOT] NULL, LIKE and the entry points of the text-search predicates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "qlxdatetime.h"
#include "qlxerror.h"
#include "qlxexpreval.h"
#include "qlxmath.h"
#include "qlxquote.h"
#include "qlxstring.h"

namespace qlx {
namespace {

// Kinds of numeric computation, in widening order.
enum class TNumberKind { None, Int32, Int64, Decimal, Float };

// Smallint shares a kind with integer, so small integers are computed in 32 bits. None marks a
// type that is not a number; the handlers test for it before they choose numeric arithmetic.
TNumberKind NumberKind(Int32 dataType) {
  switch (dataType) {
    case DT_SMALLINT:
    case DT_INTEGER:
      return TNumberKind::Int32;
    case DT_BIGINT:
      return TNumberKind::Int64;
    case DT_DECIMAL:
      return TNumberKind::Decimal;
    case DT_FLOAT:
      return TNumberKind::Float;
    default:
      return TNumberKind::None;
  }
}

bool IsInteger(TNumberKind kind) {
  return kind == TNumberKind::Int32 || kind == TNumberKind::Int64;
}

// Among BLOB values the subtype decides: a CLOB is text and any other BLOB is bytes. A value
// therefore satisfies at most one of IsText and IsBytes.
bool IsText(const TQLXValue& value) {
  return value.DataType() == DT_CHAR ||
         (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB);
}

bool IsBytes(const TQLXValue& value) {
  return value.DataType() == DT_BYTE ||
         (value.DataType() == DT_BLOB && value.SubType() != ST_CLOB);
}

const char* OperationName(TQLXOperationId op) {
  switch (op) {
    case opAdd:
      return "+";
    case opSubtract:
      return "-";
    case opMultiply:
      return "*";
    case opDivide:
      return "/";
    case opNegate:
      return "negation";
    default:
      return "operation";
  }
}

// Error 1011 for a result outside the range of the computation's type.
[[noreturn]] void RaiseResultRange(TQLXOperationId op, TQLXTypeCode type) {
  // This throws and never returns, so callers need no fallback after calling it and a value that
  // overflowed never reaches a result.
  throw EQLXException(
      ecValue,
      FormatText("An error occurred with the %s %s (%s)",
                 {"operation", OperationName(op),
                  FormatText("The result is out of the range of permissible values for the %s type",
                             {DataTypeName(type, ST_NONE)})}));
}

// The operation is done in T itself, so T sets the range: 2147483647 + 1 raises when T is Int32
// and gives 2147483648 when T is Int64. The type argument only names the type in the error text.
template <typename T>
T CheckedArithmetic(TQLXOperationId op, T a, T b, TQLXTypeCode type) {
  T result{};
  bool overflow = false;
  switch (op) {
    case opAdd:
      overflow = __builtin_add_overflow(a, b, &result);
      break;
    case opSubtract:
      overflow = __builtin_sub_overflow(a, b, &result);
      break;
    // Any operation other than add and subtract is multiplied here, so a caller must not pass
    // opDivide or opNegate. HandleNegate passes opSubtract with 0 as the first operand.
    default:
      overflow = __builtin_mul_overflow(a, b, &result);
      break;
  }
  if (overflow) RaiseResultRange(op, type);
  return result;
}

// A decimal from extended precision: rounded to the unit of 1/10,000, ties to
// even, range-checked.
Int64 ScaledFromExtended(TQLXOperationId op, long double x) {
  // nearbyint follows the current floating-point rounding mode; ties go to even under the default
  // mode, so 2.5 becomes 2 and 3.5 becomes 4.
  const long double rounded = std::nearbyint(x);
  Int64 value = 0;
  // The value is already whole at this point, so the truncating conversion drops no fraction and
  // serves as the range check. Truncating before rounding would turn 2.7 into 2 instead of 3.
  if (!TryTruncateFloatToInt64(rounded, value)) RaiseResultRange(op, DT_DECIMAL);
  return value;
}

// A numeric operand as a decimal (value times 10,000).
Int64 ReadScaled(TQLXOperationId op, const TQLXValue& value) {
  // A decimal is already scaled and is taken as it is. An integer is multiplied, so 3 becomes
  // 30000, and a bigint beyond about 922 trillion in magnitude raises here although it is a valid
  // bigint. Floats do not get here, because a float operand makes the whole computation a float
  // one.
  if (NumberKind(value.DataType()) == TNumberKind::Decimal) return value.GetAsDecimal();
  Int64 scaled = 0;
  if (__builtin_mul_overflow(value.GetAsLargeInt(), DECIMAL_FACTOR, &scaled))
    RaiseResultRange(op, DT_DECIMAL);
  return scaled;
}

// A numeric operand as a double; a decimal counts as scaled / 10,000.
long double ReadExtended(const TQLXValue& value) {
  // A decimal stored as 12500 is read as 1.25. The default branch reads the value as an integer,
  // so callers must have ruled out non-numeric operands first.
  switch (NumberKind(value.DataType())) {
    case TNumberKind::Decimal:
      return static_cast<long double>(value.GetAsDecimal()) / DECIMAL_FACTOR;
    case TNumberKind::Float:
      return value.GetAsFloat();
    default:
      return static_cast<long double>(value.GetAsLargeInt());
  }
}

// A non-numeric value is never zero here, so HandleDivide can call this before it has looked at
// the operand types. A float of -0.0 compares equal to 0.0 and counts as zero.
bool IsZero(const TQLXValue& value) {
  switch (NumberKind(value.DataType())) {
    case TNumberKind::Float:
      return value.GetAsFloat() == 0.0;
    case TNumberKind::Decimal:
      return value.GetAsDecimal() == 0;
    case TNumberKind::None:
      return false;
    default:
      return value.GetAsLargeInt() == 0;
  }
}

// The computation of +, - and * over two numbers.
void NumericArithmetic(TQLXOperationId op, const TQLXValue& left, const TQLXValue& right,
                       TQLXValue& result) {
  const TNumberKind lk = NumberKind(left.DataType());
  const TNumberKind rk = NumberKind(right.DataType());
  // The wider of the two kinds decides the computation and relies on the declaration order of
  // TNumberKind: integer with decimal is computed as decimal, decimal with float as float.
  // Reordering the enumerators would change result types.
  const TNumberKind kind = lk > rk ? lk : rk;
  switch (kind) {
    // Two smallints are added as 32-bit integers, so 30000 + 30000 gives 60000 and does not
    // overflow at the smallint limit.
    case TNumberKind::Int32:
      StoreInteger(result, 
          CheckedArithmetic<Int32>(op, left.GetAsInteger(), right.GetAsInteger(), DT_INTEGER));
      break;
    case TNumberKind::Int64:
      StoreLargeInt(result, 
          CheckedArithmetic<Int64>(op, left.GetAsLargeInt(), right.GetAsLargeInt(), DT_BIGINT));
      break;
    case TNumberKind::Decimal:
      if (op == opMultiply) {
        // Both factors carry the scale, so their product carries it twice and is divided by it
        // once: 1.5 * 2.5 is 15000 * 25000 = 375000000, then 37500, which is 3.75. Working in long
        // double keeps the intermediate product from overflowing Int64 when the final result would
        // fit.
        if (lk == TNumberKind::Decimal && rk == TNumberKind::Decimal) {
          StoreDecimal(result, ScaledFromExtended(
              op, static_cast<long double>(left.GetAsDecimal()) * right.GetAsDecimal() /
                      DECIMAL_FACTOR));
        } else {
          // With only one decimal factor the scale appears once, so a plain integer product is
          // already scaled: 3 * 1.25 is 3 * 12500 = 37500. This stays exact and needs no rounding.
          const TQLXValue& whole = lk == TNumberKind::Decimal ? right : left;
          const TQLXValue& scaled = lk == TNumberKind::Decimal ? left : right;
          StoreDecimal(result, CheckedArithmetic<Int64>(op, whole.GetAsLargeInt(),
                                                       scaled.GetAsDecimal(), DT_DECIMAL));
        }
      } else {
        // Sums and differences need both operands on the same scale: 2 + 0.5 becomes 20000 + 5000
        // = 25000. The range can be exceeded either while scaling an operand or in the operation
        // itself, and both raise.
        StoreDecimal(result, CheckedArithmetic<Int64>(op, ReadScaled(op, left),
                                                     ReadScaled(op, right), DT_DECIMAL));
      }
      break;
    case TNumberKind::Float: {
      // Each operand is narrowed to double before the operation, so the arithmetic is that of
      // doubles even when one side is a decimal or a bigint.
      const double a = static_cast<double>(ReadExtended(left));
      const double b = static_cast<double>(ReadExtended(right));
      StoreFloat(result, op == opAdd ? a + b : op == opSubtract ? a - b : a * b);
      break;
    }
    // Reached only if both operands are non-numeric, which the callers exclude before calling.
    case TNumberKind::None:
      result.SetNull(true);
      break;
  }
}

// Month counts are computed in 64 bits but an interval is built from an Int32. The check comes
// before the cast, which would otherwise silently change a count that is too large.
Int32 CheckedMonths(TQLXOperationId op, Int64 months) {
  if (months < std::numeric_limits<Int32>::min() || months > std::numeric_limits<Int32>::max())
    RaiseResultRange(op, DT_YEARMONTH_INTERVAL);
  return static_cast<Int32>(months);
}

// An integer operand added to an interval counts as months or days.
Int64 IntervalAmount(TQLXOperationId op, const TQLXValue& value, bool yearMonth) {
  // The integer takes the unit of the interval it is combined with: 2 stays 2 months beside a
  // year-month interval and becomes 2 * MSecsPerDay milliseconds beside a day-time interval.
  if (IsInteger(NumberKind(value.DataType()))) {
    const Int64 n = value.GetAsLargeInt();
    Int64 ms = 0;
    // The multiplication is skipped for months, so a large month count is not rejected for
    // overflowing as days. Its own range is checked later by CheckedMonths.
    if (!yearMonth && __builtin_mul_overflow(n, MSecsPerDay, &ms))
      RaiseResultRange(op, DT_DAYTIME_INTERVAL);
    return yearMonth ? n : ms;
  }
  return yearMonth ? value.GetAsYearMonthInterval().Value : value.GetAsDayTimeInterval().Value;
}

bool IsDatetime(Int32 type) {
  return type == DT_DATE || type == DT_TIME || type == DT_TIMESTAMP;
}

bool IsInterval(Int32 type) {
  return type == DT_YEARMONTH_INTERVAL || type == DT_DAYTIME_INTERVAL;
}

// The patterns a LIKE node was last read with, hung on the node: a pattern
// is read once, not per row, while its text (a parameter's may change
// between runs) stays the same.
struct LikeNodeMatchers : TQLXNodeObject {
  TQLXLikeMatcher<char> Narrow;
  TQLXLikeMatcher<char16_t> Wide;
  // The argument's value is ignored; its type alone picks the overload. This lets the generic
  // lambda in HandleLike ask for the matcher of its own character type.
  TQLXLikeMatcher<char>& For(char) { return Narrow; }
  TQLXLikeMatcher<char16_t>& For(char16_t) { return Wide; }
};

}  // namespace

// ----- Arithmetic ---------------------------------------------------------------------------

bool TQLXExprEvaluator::BinaryOperands(TQLXExprToken& node) {
  // Both operands are evaluated whatever the first one holds.
  const bool leftNull = NullIn(Operand(node.Left()));
  // The right operand is evaluated before either null answer is used. After a true return the
  // handlers can therefore read both operands with ValueOf, without evaluating them again.
  const bool rightNull = NullIn(Operand(node.Right()));
  const bool nullIn = leftNull || rightNull;
  // The NULL result is stored here, so a caller that gets false has only to return.
  if (nullIn) SetNullResult(node);
  return !nullIn;
}

// Tries datetime with interval, then datetime minus datetime, then interval with interval or
// integer. It returns true once a result is stored; on false the result is untouched and the
// caller stores NULL.
bool TQLXExprEvaluator::AddDatetime(TQLXExprToken& node, const TQLXValue& left,
                                    const TQLXValue& right, bool subtract) {
  TQLXValue& result = ValueOf(node);
  const TQLXOperationId op = subtract ? opSubtract : opAdd;
  const Int32 lt = left.DataType();
  const Int32 rt = right.DataType();
  // A datetime and an interval, in either order for addition.
  const bool swap = !subtract && IsInterval(lt) && IsDatetime(rt);
  // After this step the datetime is in base and the interval in amount, so interval + date takes
  // the same path as date + interval. Subtraction never swaps, because its operands are not
  // interchangeable.
  const TQLXValue& base = swap ? right : left;
  const TQLXValue& amount = swap ? left : right;
  const Int32 bt = base.DataType();
  const Int32 at = amount.DataType();
  if (IsDatetime(bt) && IsInterval(at)) {
    if (at == DT_YEARMONTH_INTERVAL) {
      const YearMonthInterval months = amount.GetAsYearMonthInterval();
      // A date moved by months stays a date, since months bring in no time of day.
      if (bt == DT_DATE) {
        const Date date = base.GetAsDate();
        result.SetAsDate(subtract ? SubtractYearMonthIntervalFromDate(date, months, amount.SubType())
                                  : AddYearMonthIntervalToDate(date, months, amount.SubType()));
      } else {
        const Timestamp ts = base.GetAsTimestamp();
        result.SetAsTimestamp(
            subtract ? SubtractYearMonthIntervalFromTimestamp(months, amount.SubType(), ts)
                     : AddYearMonthIntervalToTimestamp(months, amount.SubType(), ts));
      }
      return true;
    }
    const DayTimeInterval ms = amount.GetAsDayTimeInterval();
    if (bt == DT_TIME) {
      const Time time = base.GetAsTime();
      result.SetAsTime(subtract ? SubtractDayTimeIntervalFromTime(time, amount.SubType(), ms)
                                : AddDayTimeIntervalToTime(time, amount.SubType(), ms));
    } else {
      // A date is widened to a timestamp before a day-time interval is applied, because the
      // interval may hold hours: a date plus 5 hours has to keep them. The result is then a
      // timestamp, not a date.
      const Timestamp ts = bt == DT_DATE ? DateToTimestamp(base.GetAsDate()) : base.GetAsTimestamp();
      result.SetAsTimestamp(subtract ? SubtractDayTimeIntervalFromTimestamp(amount.SubType(), ms, ts)
                                     : AddDayTimeIntervalToTimestamp(amount.SubType(), ms, ts));
    }
    return true;
  }
  if (subtract && IsDatetime(lt) && IsDatetime(rt)) {
    // The subtype of the new interval comes from the node, since two datetimes have no interval
    // subtype to pass on. The additions above pass the subtype of the interval operand instead.
    const Int32 subType = node.SubType();
    if (lt == DT_TIME) {
      result.SetAsDayTimeInterval(TimeDifference(left.GetAsTime(), right.GetAsTime(), subType));
    } else if (lt == DT_DATE && rt == DT_DATE) {
      result.SetAsDayTimeInterval(
          DateDifferenceDayTime(left.GetAsDate(), right.GetAsDate(), subType));
    } else {
      // One timestamp is enough to reach this branch: with a date on the other side, both are read
      // as timestamps and the time of day takes part. HandleIntervalDifference treats the same mix
      // as two dates.
      result.SetAsDayTimeInterval(
          TimestampDifference(subType, left.GetAsTimestamp(), right.GetAsTimestamp()));
    }
    return true;
  }
  // Interval with interval or integer, in either order for addition.
  const bool intervalLeft = IsInterval(lt);
  if (intervalLeft || IsInterval(rt)) {
    // Whichever operand is an interval sets the unit for both, and the left one decides if both
    // are. An interval of 18 months plus the integer 2 gives 20 months.
    const bool yearMonth = (intervalLeft ? lt : rt) == DT_YEARMONTH_INTERVAL;
    const Int64 a = IntervalAmount(op, left, yearMonth);
    const Int64 b = IntervalAmount(op, right, yearMonth);
    if (yearMonth) {
      // There are two checks: the sum must not overflow 64 bits, and then it must fit the 32 bits
      // of a month count.
      result.SetAsYearMonthInterval(YearMonthInterval(
          CheckedMonths(op, CheckedArithmetic<Int64>(op, a, b, DT_YEARMONTH_INTERVAL))));
    } else {
      result.SetAsDayTimeInterval(
          DayTimeInterval(CheckedArithmetic<Int64>(op, a, b, DT_DAYTIME_INTERVAL)));
    }
    return true;
  }
  // No datetime or interval combination applied and nothing was stored.
  return false;
}

// The cases are tried in order: text is concatenated, bytes are concatenated, numbers are added,
// and the rest goes to AddDatetime. A pair that fits none of them gives NULL, not an error.
void TQLXExprEvaluator::HandleAdd(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  if (IsText(left) && IsText(right)) {
    return WithTexts([&](auto& first, auto& second, auto&) {
      // The left text is read into its own scratch string and the right one into another, so
      // reading the right operand does not overwrite the text being extended.
      ReadText(left, first);
      first += ReadText(right, second);
      StoreText(result, first);
    });
  }
  if (IsBytes(left) && IsBytes(right)) {
    TQLXBytes bytes = left.GetAsBytes();
    const TQLXBytes tail = right.GetAsBytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return result.SetAsBytes(bytes);
  }
  if (NumberKind(left.DataType()) != TNumberKind::None &&
      NumberKind(right.DataType()) != TNumberKind::None)
    return NumericArithmetic(opAdd, left, right, result);
  if (!AddDatetime(node, left, right, false)) result.SetNull(true);
}

void TQLXExprEvaluator::HandleSubtract(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  if (NumberKind(left.DataType()) != TNumberKind::None &&
      NumberKind(right.DataType()) != TNumberKind::None)
    return NumericArithmetic(opSubtract, left, right, result);
  // Unlike addition, subtraction has no text or byte form, so a pair that is not numeric goes
  // straight to the datetime and interval rules.
  if (!AddDatetime(node, left, right, true)) result.SetNull(true);
}

void TQLXExprEvaluator::HandleMultiply(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  if (NumberKind(left.DataType()) != TNumberKind::None &&
      NumberKind(right.DataType()) != TNumberKind::None)
    return NumericArithmetic(opMultiply, left, right, result);
  // An interval times an integer, in either order.
  const bool intervalLeft = IsInterval(left.DataType());
  // If the left operand is not an interval, the right one is only presumed to be. When it is not
  // one either, both type tests below fail and the result is NULL.
  const TQLXValue& interval = intervalLeft ? left : right;
  const TQLXValue& factor = intervalLeft ? right : left;
  if (interval.DataType() == DT_YEARMONTH_INTERVAL) {
    // The multiplier must fit 32 bits here, and CheckedMonths raises if it does not: a factor of
    // 3000000000 is rejected before any multiplication.
    const Int64 n = factor.GetAsLargeInt();
    result.SetAsYearMonthInterval(MultiplyYearMonthInterval(
        interval.GetAsYearMonthInterval(), interval.SubType(), CheckedMonths(opMultiply, n)));
  } else if (interval.DataType() == DT_DAYTIME_INTERVAL) {
    result.SetAsDayTimeInterval(MultiplyDayTimeInterval(
        interval.SubType(), interval.GetAsDayTimeInterval(), factor.GetAsLargeInt()));
  } else {
    result.SetNull(true);
  }
}

void TQLXExprEvaluator::HandleDivide(TQLXExprToken& node) {
  const TQLXValue& left = Operand(node.Left());
  const TQLXValue& right = Operand(node.Right());
  TQLXValue& result = ValueOf(node);
  // A zero divisor gives NULL, as a NULL operand does, and raises no error. The test precedes the
  // interval branches, so an integer zero does not reach the interval division functions.
  if (NullIn(left) || NullIn(right) || IsZero(right)) return result.SetNull(true);
  const TNumberKind lk = NumberKind(left.DataType());
  const TNumberKind rk = NumberKind(right.DataType());
  if (left.DataType() == DT_YEARMONTH_INTERVAL) {
    return result.SetAsYearMonthInterval(DivideYearMonthInterval(
        left.GetAsYearMonthInterval(), left.SubType(), right.GetAsLargeInt()));
  }
  if (left.DataType() == DT_DAYTIME_INTERVAL) {
    return result.SetAsDayTimeInterval(
        DivideDayTimeInterval(left.SubType(), left.GetAsDayTimeInterval(), right.GetAsLargeInt()));
  }
  if (lk == TNumberKind::None || rk == TNumberKind::None) return result.SetNull(true);
  // The quotient is formed in long double and narrowed to double once, at the end.
  if (lk == TNumberKind::Float || rk == TNumberKind::Float)
    return StoreFloat(result, static_cast<double>(ReadExtended(left) / ReadExtended(right)));
  if (lk == TNumberKind::Decimal || rk == TNumberKind::Decimal) {
    // Scaled / scaled gives the plain quotient; times 10,000 gives it scaled.
    const long double a = lk == TNumberKind::Decimal
                              ? static_cast<long double>(left.GetAsDecimal())
                              : static_cast<long double>(left.GetAsLargeInt()) * DECIMAL_FACTOR;
    const long double b = rk == TNumberKind::Decimal
                              ? static_cast<long double>(right.GetAsDecimal())
                              : static_cast<long double>(right.GetAsLargeInt()) * DECIMAL_FACTOR;
    // For 2 / 3.0 the operands are 20000 and 30000; their quotient 0.6666... times 10,000 is
    // rounded to 6667, which is 0.6667. The range check in ScaledFromExtended covers a small
    // divisor that makes the quotient too large.
    return StoreDecimal(result, ScaledFromExtended(opDivide, a / b * DECIMAL_FACTOR));
  }
  // Two integers divide to a float and keep their fraction: 7 / 2 is 3.5, not 3.
  StoreFloat(result, static_cast<double>(static_cast<long double>(left.GetAsLargeInt()) /
                                        static_cast<long double>(right.GetAsLargeInt())));
}

void TQLXExprEvaluator::HandleMod(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  const Int64 divisor = right.GetAsLargeInt();
  // A zero divisor gives NULL, as in HandleDivide. The return also protects every remainder below,
  // since an integer % 0 is undefined.
  if (divisor == 0) return result.SetNull(true);
  // x MOD -1 is 0; computing it would overflow for the smallest integer.
  auto remainder = [divisor](Int64 x) { return divisor == -1 ? 0 : x % divisor; };
  switch (left.DataType()) {
    case DT_YEARMONTH_INTERVAL:
      // The divisor counts months, so 14 months MOD 12 leaves 2 months. A remainder is no larger
      // in magnitude than the dividend, so the cast back to Int32 loses nothing.
      return result.SetAsYearMonthInterval(
          YearMonthInterval(static_cast<Int32>(remainder(left.GetAsYearMonthInterval().Value))));
    case DT_DAYTIME_INTERVAL: {
      const Int64 ms = left.GetAsDayTimeInterval().Value;
      Int64 days = 0;
      // A divisor beyond every interval leaves the interval as it is.
      if (__builtin_mul_overflow(divisor, MSecsPerDay, &days))
        return result.SetAsDayTimeInterval(DayTimeInterval(ms));
      // The divisor counts days: 50 hours MOD 1 leaves 2 hours. The lambda would not do here,
      // since it divides by the bare number and not by its milliseconds. A plain % is enough,
      // because days is a nonzero multiple of MSecsPerDay and so can be neither 0 nor -1.
      return result.SetAsDayTimeInterval(DayTimeInterval(ms % days));
    }
    default:
      break;
  }
  if (NumberKind(left.DataType()) == TNumberKind::Int32 &&
      NumberKind(right.DataType()) == TNumberKind::Int32) {
    // The remainder takes the sign of the dividend, so -7 MOD 3 is -1. It always fits Int32,
    // because the dividend did.
    return StoreInteger(result, static_cast<Int32>(remainder(left.GetAsInteger())));
  }
  StoreLargeInt(result, remainder(left.GetAsLargeInt()));
}

void TQLXExprEvaluator::HandleNegate(TQLXExprToken& node) {
  const TQLXValue& operand = Operand(node.Left());
  TQLXValue& result = ValueOf(node);
  if (NullIn(operand)) return result.SetNull(true);
  // Integers, decimals and intervals are negated as a checked 0 - x, because the smallest value of
  // a signed type has no positive counterpart: negating the integer -2147483648 raises.
  switch (operand.DataType()) {
    case DT_SMALLINT:
    case DT_INTEGER:
      return StoreInteger(result, 
          CheckedArithmetic<Int32>(opSubtract, 0, operand.GetAsInteger(), DT_INTEGER));
    case DT_BIGINT:
      return StoreLargeInt(result, 
          CheckedArithmetic<Int64>(opSubtract, 0, operand.GetAsLargeInt(), DT_BIGINT));
    case DT_DECIMAL:
      return StoreDecimal(result, 
          CheckedArithmetic<Int64>(opSubtract, 0, operand.GetAsDecimal(), DT_DECIMAL));
    case DT_FLOAT:
      // Flipping the sign of a double cannot overflow, so no range check is needed. It also turns
      // 0.0 into -0.0, which 0 - x would not do.
      return StoreFloat(result, -operand.GetAsFloat());
    case DT_YEARMONTH_INTERVAL:
      return result.SetAsYearMonthInterval(YearMonthInterval(CheckedArithmetic<Int32>(
          opSubtract, 0, operand.GetAsYearMonthInterval().Value, DT_YEARMONTH_INTERVAL)));
    case DT_DAYTIME_INTERVAL:
      return result.SetAsDayTimeInterval(DayTimeInterval(CheckedArithmetic<Int64>(
          opSubtract, 0, operand.GetAsDayTimeInterval().Value, DT_DAYTIME_INTERVAL)));
    default:
      return result.SetNull(true);
  }
}

void TQLXExprEvaluator::HandleIntervalDifference(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  const Int32 subType = node.SubType();
  const Int32 lt = left.DataType();
  const Int32 rt = right.DataType();
  // The node's own type chooses between months and day-time units. For months both sides are
  // reduced to dates first, so the time of day of a timestamp has no effect.
  if (node.DataType() == DT_YEARMONTH_INTERVAL) {
    const Date a = lt == DT_TIMESTAMP ? TimestampToDate(left.GetAsTimestamp()) : left.GetAsDate();
    const Date b = rt == DT_TIMESTAMP ? TimestampToDate(right.GetAsTimestamp()) : right.GetAsDate();
    return result.SetAsYearMonthInterval(DateDifferenceYearMonth(a, b, subType));
  }
  if (lt == DT_TIME || rt == DT_TIME)
    return result.SetAsDayTimeInterval(TimeDifference(left.GetAsTime(), right.GetAsTime(), subType));
  // Only a pair of timestamps keeps the times of day. A date against a timestamp falls through to
  // the code below, where the timestamp is cut to its date.
  if (lt == DT_TIMESTAMP && rt == DT_TIMESTAMP) {
    return result.SetAsDayTimeInterval(
        TimestampDifference(subType, left.GetAsTimestamp(), right.GetAsTimestamp()));
  }
  // A date on either side: days between the two dates.
  const Date a = lt == DT_TIMESTAMP ? TimestampToDate(left.GetAsTimestamp()) : left.GetAsDate();
  const Date b = rt == DT_TIMESTAMP ? TimestampToDate(right.GetAsTimestamp()) : right.GetAsDate();
  result.SetAsDayTimeInterval(DateDifferenceDayTime(a, b, subType));
}

// ----- Comparisons and logic ----------------------------------------------------------------

// Two row values compare member by member, each under its own collation; the
// first difference decides. A row value's own datum holds nothing to compare.
Int32 TQLXExprEvaluator::CompareRowValues(const TQLXExprToken& left, const TQLXExprToken& right,
                                          Int32 partialLength) {
  // Only the members both rows have are compared; extra members of the longer row do not affect
  // the answer.
  const Int32 count = std::min(left.Count(), right.Count());
  for (Int32 i = 0; i < count; ++i) {
    const TQLXExprToken* a = left.Item(i);
    const TQLXExprToken* b = right.Item(i);
    if (a == nullptr || b == nullptr) continue;
    TQLXCompareOptions options;
    // The collation is taken from the left member of each pair, so swapping the rows can change
    // which collation applies.
    options.Collation = a->Collation;
    // The partial length concerns only the last compared member; earlier members are compared in
    // full.
    if (i == count - 1) options.PartialLength = partialLength;
    // ValueOf only reads, so the members must have been evaluated already; HandleComparison does
    // that through BinaryOperands. For (1, 2) against (1, 3) the first pair gives 0 and the second
    // gives a negative result, which is returned.
    if (const Int32 c = ValueOf(*a).Compare(ValueOf(*b), options)) return c;
  }
  return 0;
}

void TQLXExprEvaluator::HandleComparison(TQLXExprToken& node) {
  if (!BinaryOperands(node)) return;
  const TQLXValue& left = ValueOf(*node.Left());
  const TQLXValue& right = ValueOf(*node.Right());
  TQLXValue& result = ValueOf(node);
  TQLXCompareOptions options;
  options.PartialLength = node.PartialLength;
  options.Collation = node.Left()->Collation;
  // Members are compared only when both sides are row values. Otherwise the two values are
  // compared directly, under the left operand's collation.
  const Int32 c = node.Left()->Kind == nkRowValue && node.Right()->Kind == nkRowValue
                      ? CompareRowValues(*node.Left(), *node.Right(), node.PartialLength)
                      : left.Compare(right, options);
  bool answer = false;
  switch (node.Op) {
    case opEqual:
      answer = c == 0;
      break;
    case opGreaterOrEqual:
      answer = c >= 0;
      break;
    case opGreater:
      answer = c > 0;
      break;
    case opLessOrEqual:
      answer = c <= 0;
      break;
    case opLess:
      answer = c < 0;
      break;
    // Any operator not listed above is answered as "not equal".
    default:
      answer = c != 0;
      break;
  }
  StoreBoolean(result, answer);
}

void TQLXExprEvaluator::HandleAnd(TQLXExprToken& node) {
  const TQLXValue& left = Operand(node.Left());
  TQLXValue& result = ValueOf(node);
  // A false left side settles the answer, so the right side is not evaluated at all.
  if (!left.IsNull() && !left.GetAsBoolean()) return StoreBoolean(result, false);
  const TQLXValue& right = Operand(node.Right());
  // Under standard NULL behavior the answer is unknown if the right side is NULL, or if the left
  // is NULL and the right is true. NULL AND FALSE passes this test and is stored as false below,
  // since false decides whatever the unknown side holds.
  if (StandardNullBehavior_ && (right.IsNull() || (left.IsNull() && right.GetAsBoolean())))
    return result.SetNull(true);
  StoreBoolean(result, !right.IsNull() && right.GetAsBoolean());
}

void TQLXExprEvaluator::HandleOr(TQLXExprToken& node) {
  const TQLXValue& left = Operand(node.Left());
  TQLXValue& result = ValueOf(node);
  // A true left side settles the answer, and the right side is not evaluated.
  if (!left.IsNull() && left.GetAsBoolean()) return StoreBoolean(result, true);
  const TQLXValue& right = Operand(node.Right());
  // The mirror image of AND: NULL OR TRUE is true, while NULL OR FALSE and FALSE OR NULL are NULL.
  // Without standard NULL behavior a NULL counts as false, so these last two give false.
  if (StandardNullBehavior_ && (right.IsNull() || (left.IsNull() && !right.GetAsBoolean())))
    return result.SetNull(true);
  StoreBoolean(result, !right.IsNull() && right.GetAsBoolean());
}

void TQLXExprEvaluator::HandleNot(TQLXExprToken& node) {
  const TQLXValue& operand = Operand(node.Left());
  TQLXValue& result = ValueOf(node);
  if (NullIn(operand)) return result.SetNull(true);
  StoreBoolean(result, !IsTrue(operand));
}

// ----- Predicates ---------------------------------------------------------------------------

void TQLXExprEvaluator::HandleBetween(TQLXExprToken& node) {
  TQLXExprToken* tested = node.Item(piSubject);
  const TQLXValue& x = Operand(tested);
  TQLXValue& result = ValueOf(node);
  // A NULL subject ends the work here, before the bounds are evaluated.
  if (NullIn(x)) return result.SetNull(true);
  const TQLXValue& low = Operand(node.Item(piLowerBound));
  const TQLXValue& high = Operand(node.Item(piUpperBound));
  if (NullIn(low) || NullIn(high)) return result.SetNull(true);
  TQLXCompareOptions options;
  options.PartialLength = node.PartialLength;
  options.Collation = tested->Collation;
  const Int32 a = x.Compare(low, options);
  const Int32 b = x.Compare(high, options);
  // Both bounds belong to the range. They are not put in order: 3 BETWEEN 5 AND 1 is false because
  // 3 is below the first bound, and NOT BETWEEN is then true.
  const bool between = a >= 0 && b <= 0;
  StoreBoolean(result, node.Op == opBetween ? between : !between);
}

void TQLXExprEvaluator::HandleIn(TQLXExprToken& node) {
  TQLXExprToken* tested = node.Item(piSubject);
  const TQLXValue& x = Operand(tested);
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  // With no items after the subject the list is empty, and nothing is in an empty list.
  if (node.Count() <= piInValues) return StoreBoolean(result, false);
  TQLXExprToken* first = node.Item(piInValues);
  if (first != nullptr && first->Kind == nkQuery)
    return EvaluateInQuery(*tested, node.PartialLength, node, *first);
  // The node's value object may itself carry the prepared list. Its dynamic type selects the
  // lookup path; any other value type is handled by comparing item by item.
  auto* fixedList = dynamic_cast<TQLXInContainedValue*>(&result);
  if (fixedList != nullptr) {
    // The list is built on first use and kept for later rows. Changed parameters force a rebuild,
    // because the list would otherwise still answer for the old values.
    if (!fixedList->Filled() || fixedList->ParametersChanged()) {
      // The items have to be evaluated before Fill, which is handed the node and takes the list
      // from it.
      for (Int32 i = piInValues; i < node.Count(); ++i) EvaluateIfAssigned(node.Item(i));
      fixedList->Fill(node, !StandardNullBehavior_, tested->Collation);
    }
    // A Result of 0 from the search means that an equal value was found.
    return StoreBoolean(result, fixedList->List().FindValue(x, tested->Collation).Result == 0);
  }
  TQLXCompareOptions options;
  options.PartialLength = node.PartialLength;
  options.Collation = tested->Collation;
  for (Int32 i = piInValues; i < node.Count(); ++i) {
    TQLXExprToken* item = node.Item(i);
    if (item == nullptr) continue;
    const TQLXValue& value = Operand(item);
    // A NULL item is passed over: it neither matches nor makes the answer NULL, so 1 IN (2, NULL)
    // is false.
    if (StandardNullBehavior_ && value.IsNull()) continue;
    // The first match ends the loop, so later items are not evaluated for this row.
    if (x.Compare(value, options) == 0) return StoreBoolean(result, true);
  }
  StoreBoolean(result, false);
}

void TQLXExprEvaluator::HandleNotIn(TQLXExprToken& node) {
  TQLXExprToken* tested = node.Item(piSubject);
  const TQLXValue& x = Operand(tested);
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  if (node.Count() <= piInValues) return StoreBoolean(result, true);
  TQLXExprToken* first = node.Item(piInValues);
  if (first != nullptr && first->Kind == nkQuery) {
    // The query evaluation leaves the IN answer in this node's own value, where it is then
    // inverted. A NULL answer is left alone, since the negation of unknown is still unknown.
    EvaluateInQuery(*tested, node.PartialLength, node, *first);
    if (!result.IsNull()) StoreBoolean(result, !result.GetAsBoolean());
    return;
  }
  // The NULLs of the list are skipped, as IN skips them: a list of NULLs
  // alone is an empty list, which holds no value, so x is not in it.
  TQLXCompareOptions options;
  options.PartialLength = node.PartialLength;
  options.Collation = tested->Collation;
  bool found = false;
  for (Int32 i = piInValues; i < node.Count(); ++i) {
    TQLXExprToken* item = node.Item(i);
    if (item == nullptr) continue;
    const TQLXValue& value = Operand(item);
    if (value.IsNull()) continue;
    // A match stops further comparisons but not the loop: the remaining items are still evaluated,
    // unlike in HandleIn.
    if (!found && x.Compare(value, options) == 0) found = true;
  }
  StoreBoolean(result, !found);
}

void TQLXExprEvaluator::HandleIsNull(TQLXExprToken& node) {
  TQLXExprToken* tested = node.Item(piSubject);
  const TQLXValue& x = Operand(tested);
  for (Int32 i = piSubject + 1; i < node.Count(); ++i) EvaluateIfAssigned(node.Item(i));
  bool answer = false;
  if (tested->Kind == nkRowValue) {
    // Read from the members, so that the answer does not depend on the NULL
    // model that set the row's own flag.
    bool anyNull = false;
    bool allNull = true;
    for (Int32 i = 0; i < tested->Count(); ++i) {
      if (const TQLXExprToken* member = tested->Item(i)) {
        const bool memberNull = member->Value()->IsNull();
        anyNull = anyNull || memberNull;
        allNull = allNull && memberNull;
      }
    }
    // For a row, IS NULL asks that every member be NULL and IS NOT NULL that none be. The row (1,
    // NULL) is false for both, so one cannot be computed by negating the other.
    answer = node.Op == opIsNull ? allNull : !anyNull;
  } else {
    answer = node.Op == opIsNull ? x.GetNullFlag() : !x.IsNull();
  }
  StoreBoolean(ValueOf(node), answer);
}

void TQLXExprEvaluator::HandleLike(TQLXExprToken& node) {
  TQLXExprToken* tested = node.Item(piSubject);
  const TQLXValue& x = Operand(tested);
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  const TQLXValue& pattern = Operand(node.Item(piPattern));
  TQLXExprToken* escapeNode = node.Item(piEscape);
  // The escape operand is evaluated before the pattern is tested for NULL, so it is evaluated even
  // for a row whose pattern is NULL.
  const TQLXValue* escapeValue = escapeNode != nullptr ? &Operand(escapeNode) : nullptr;
  if (NullIn(pattern)) return result.SetNull(true);
  // Only this handler hangs an object on a LIKE node.
  if (node.ExecObject() == nullptr) node.SetExecObject(std::make_unique<LikeNodeMatchers>());
  auto& matchers = static_cast<LikeNodeMatchers&>(*node.ExecObject());
  WithTexts([&](auto& first, auto& second, auto& third) {
    using Char = typename std::decay_t<decltype(first)>::value_type;
    // Zero stands for no escape character. An empty escape text leaves it at zero, and of a longer
    // text only the first character is used.
    Char escape = 0;
    if (escapeValue != nullptr) {
      const auto& text = ReadText(*escapeValue, third);
      if (!text.empty()) escape = text[0];
    }
    using View = std::basic_string_view<Char>;
    // A text's characters in place when they are stored in the form wanted,
    // else converted into the scratch.
    const auto textOf = [](const TQLXValue& value, std::basic_string<Char>& scratch) -> View {
      Int32 count = 0;
      if (value.DataType() == DT_CHAR) {
        if constexpr (sizeof(Char) == 1) {
          // Text already in the matcher's character form is viewed in place, which saves a copy
          // per row. Any other text, CLOBs included, goes through ReadText below.
          if (value.CharacterSet() == csAnsi) {
            const char* text = value.GetNativeStringBuffer(count);
            return View(text, static_cast<std::size_t>(count));
          }
        } else if (value.CharacterSet() == csUnicode) {
          const char16_t* text = value.GetNativeWideBuffer(count);
          return View(text, static_cast<std::size_t>(count));
        }
      }
      // The view may point into the scratch string and is valid only while that string is
      // unchanged. This is why the pattern and the tested text are given different scratch
      // strings.
      return ReadText(value, scratch);
    };
    TQLXLikeMatcher<Char>& matcher = matchers.For(Char());
    const View patternText = textOf(pattern, second);
    // Collation, pattern, escape and wildcards together identify a compiled pattern, and a change
    // in any of them compiles it again. A constant pattern is thus compiled once, while one read
    // from a column is compiled whenever its text changes.
    if (!matcher.CompiledFor(tested->Collation, patternText, escape, Char('_'), Char('%')))
      matcher.Compile(tested->Collation, patternText, escape, Char('_'), Char('%'));
    const bool match = matcher.Matches(textOf(x, first));
    StoreBoolean(result, node.Op == opLike ? match : !match);
  });
}

void TQLXExprEvaluator::HandleContains(TQLXExprToken& node) {
  TQLXExprToken* column = node.Item(piSubject);
  const TQLXValue& x = Operand(column);
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  TQLXExprToken* search = node.Item(piPattern);
  // The search expression is evaluated for its effect on the tree; its value is not tested for
  // NULL here. The Contains functions below are given the node itself.
  Evaluate(*search);
  // The negated operators run the same search as their positive forms. Operators other than
  // opContains and opNotContains take the "any" search.
  const bool all = node.Op == opContains || node.Op == opNotContains;
  if (all) {
    EvaluateContainsAll(*column, *search, node);
  } else {
    EvaluateContainsAny(*column, *search, node);
  }
  // The search has stored its positive answer in the node by now, so negation has to come last. A
  // NULL answer stays NULL.
  if ((node.Op == opNotContains || node.Op == opNotContainsAny) && !result.IsNull())
    StoreBoolean(result, !result.GetAsBoolean());
}

}  // namespace qlx
