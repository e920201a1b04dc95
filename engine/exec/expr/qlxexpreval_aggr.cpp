// AVG, STDDEV and RUNSUM: each evaluates the hidden accumulators the
// compiler puts under it (item 1 on) and derives its own result from their
// running values.
#include <cmath>

#include "qlxerror.h"
#include "qlxexpreval.h"
#include "qlxstring.h"

namespace qlx {

namespace {

constexpr Int32 kHiddenSum = 1;
constexpr Int32 kHiddenSecond = 2;  // AVG: the COUNT; STDDEV: the sum of squares
// STDDEV keeps its count one slot further on than AVG does, so the two handlers must not share an
// index for it.
constexpr Int32 kHiddenStdDevCount = 3;

template <typename T>
T CheckedAdd(T a, T b, std::string_view function, TQLXTypeCode type) {
  T sum{};
  // The builtin reports overflow instead of wrapping, and the raise throws, so the return is
  // reached only with an exact sum. For Int32, 2147483647 + 1 raises.
  if (__builtin_add_overflow(a, b, &sum)) TQLXExprEvaluator::RaiseAccumulationRange(function, type);
  return sum;
}

// A running value read as 0 when NULL.
Int64 RunningLargeInt(const TQLXValue& value) { return value.IsNull() ? 0 : value.GetAsLargeInt(); }

// The value as a double, a DECIMAL from its scaled form.
double AsDouble(const TQLXValue& value) {
  // NULL is tested first so that a missing value reads as 0. A DECIMAL is an integer scaled by
  // 10000, so 125000 comes back as 12.5.
  if (value.IsNull()) return 0;
  if (value.DataType() == DT_DECIMAL) return static_cast<double>(value.GetAsDecimal()) / 10000.0;
  return value.GetAsFloat();
}

}  // namespace

// The inner FormatText builds the reason, which then fills the brackets of the outer message.
// CheckedAdd relies on this method throwing.
void TQLXExprEvaluator::RaiseAccumulationRange(std::string_view function, TQLXTypeCode type) {
  throw EQLXException(
      ecValue,
      FormatText("An error occurred with the %s %s (%s)",
                 {"operation", function,
                  FormatText("The result is out of the range of permissible values for the %s type",
                             {DataTypeName(type, ST_NONE)})}));
}

// The type of result picks the branch, and addend is read as that same type. A NULL result means
// nothing has been added yet and counts as 0: adding 5 and then 7 leaves 5, then 12. A NULL addend
// is not tested for here, so the caller must drop it first.
void TQLXExprEvaluator::AddToRunningResult(TQLXValue& result, const TQLXValue& addend,
                                           std::string_view function) {
  // This must be read before the stores below, which give result a value.
  const bool empty = result.IsNull();
  switch (result.DataType()) {
    case DT_INTEGER:
      UpdateInteger(result, empty,
                    CheckedAdd<Int32>(empty ? 0 : result.GetAsInteger(), addend.GetAsInteger(),
                                      function, DT_INTEGER));
      break;
    case DT_BIGINT:
      UpdateLargeInt(result, empty,
                     CheckedAdd<Int64>(empty ? 0 : result.GetAsLargeInt(), addend.GetAsLargeInt(),
                                       function, DT_BIGINT));
      break;
    // Floating-point addition does not wrap as integers do, so CheckedAdd is not used here.
    case DT_FLOAT:
      UpdateFloat(result, empty, (empty ? 0.0 : result.GetAsFloat()) + addend.GetAsFloat());
      break;
    case DT_DECIMAL:
      StoreDecimal(result, CheckedAdd<Int64>(empty ? 0 : result.GetAsDecimal(),
                                             addend.GetAsDecimal(), function, DT_DECIMAL));
      break;
    // The interval branches store the raw number and clear the NULL flag in a step of its own.
    case DT_YEARMONTH_INTERVAL:
      result.SetNativeInteger(CheckedAdd<Int32>(empty ? 0 : result.GetNativeInteger(),
                                                addend.GetNativeInteger(), function,
                                                DT_YEARMONTH_INTERVAL));
      result.SetNullFlag(false);
      break;
    case DT_DAYTIME_INTERVAL:
      result.SetNativeLargeInt(CheckedAdd<Int64>(empty ? 0 : result.GetNativeLargeInt(),
                                                 addend.GetNativeLargeInt(), function,
                                                 DT_DAYTIME_INTERVAL));
      result.SetNullFlag(false);
      break;
    default:
      break;
  }
}

void TQLXExprEvaluator::HandleAvg(TQLXExprToken& node) {
  TQLXExprToken* sumNode = node.Item(kHiddenSum);
  TQLXExprToken* countNode = node.Item(kHiddenSecond);
  if (sumNode == nullptr || countNode == nullptr) return SetNullResult(node);
  // The accumulators are evaluated before their running values are read, so the average includes
  // what this evaluation adds.
  Evaluate(*sumNode);
  Evaluate(*countNode);
  TQLXValue& result = RunningResult(node);
  const TQLXValue& sum = RunningResult(*sumNode);
  const TQLXValue& count = RunningResult(*countNode);
  // A sum that gets past this test and is still NULL is read as 0 in the typed branches below.
  if (NullIn(sum)) return result.SetNull(true);
  const Int64 n = RunningLargeInt(count);
  switch (sum.DataType()) {
    // Integer division drops the fraction, so a sum of 7 over 2 rows gives 3, and -7 gives -3. The
    // test for n == 0 keeps the division from trapping.
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
      // n > 0, so the quotient lies within the sum's range.
      return StoreLargeInt(result, n == 0 ? 0 : RunningLargeInt(sum) / n);
    case DT_FLOAT:
      return StoreFloat(result, n == 0 ? 0.0 : AsDouble(sum) / static_cast<double>(n));
    // The division works on the scaled integer and rounds half away from zero. A sum of 10 is held
    // as 100000; over 3 rows it gives 33333, which is 3.3333.
    case DT_DECIMAL: {
      const Int64 scaled = sum.IsNull() ? 0 : sum.GetAsDecimal();
      return StoreDecimal(
          result, n == 0 ? 0
                         : static_cast<Int64>(std::llround(static_cast<long double>(scaled) /
                                                           static_cast<long double>(n))));
    }
    case DT_YEARMONTH_INTERVAL:
      result.SetNativeInteger(n == 0 || sum.IsNull()
                                  ? 0
                                  : static_cast<Int32>(sum.GetNativeInteger() / n));
      return result.SetNullFlag(false);
    case DT_DAYTIME_INTERVAL:
      result.SetNativeLargeInt(n == 0 || sum.IsNull() ? 0 : sum.GetNativeLargeInt() / n);
      return result.SetNullFlag(false);
    default:
      return result.SetNull(true);
  }
}

// The sample deviation comes from three totals, without a second pass over the rows. For 2, 4 and
// 6 the sum is 12, the squares add up to 56 and s2 is 144 / 3 = 48, so the result is sqrt((56 -
// 48) / 2) = 2.
void TQLXExprEvaluator::HandleStdDev(TQLXExprToken& node) {
  TQLXExprToken* sumNode = node.Item(kHiddenSum);
  TQLXExprToken* squaresNode = node.Item(kHiddenSecond);
  TQLXExprToken* countNode = node.Item(kHiddenStdDevCount);
  if (sumNode == nullptr || squaresNode == nullptr || countNode == nullptr)
    return SetNullResult(node);
  Evaluate(*sumNode);
  Evaluate(*squaresNode);
  Evaluate(*countNode);
  TQLXValue& result = RunningResult(node);
  const TQLXValue& sum = RunningResult(*sumNode);
  const TQLXValue& squares = RunningResult(*squaresNode);
  const TQLXValue& count = RunningResult(*countNode);
  if (NullIn(sum) || NullIn(squares)) return result.SetNull(true);
  const Int64 n = RunningLargeInt(count);
  // With a single row the divisor n - 1 would be zero, so the result is set to 0 here.
  if (n <= 1) return StoreFloat(result, 0.0);
  const double s = AsDouble(sum);
  const double s2 = s * s / static_cast<double>(n);
  StoreFloat(result, std::sqrt((AsDouble(squares) - s2) / static_cast<double>(n - 1)));
}

// Each call adds the hidden sum to the node's own running value, so evaluating the node twice for
// one step would count that sum twice.
void TQLXExprEvaluator::HandleRunSum(TQLXExprToken& node) {
  TQLXExprToken* sumNode = node.Item(kHiddenSum);
  if (sumNode == nullptr) return;
  Evaluate(*sumNode);
  const TQLXValue& sum = RunningResult(*sumNode);
  // Leaving here keeps the total reached so far and meets AddToRunningResult's need for an addend
  // that is not NULL.
  if (sum.IsNull()) return;
  AddToRunningResult(RunningResult(node), sum, "RUNSUM");
}

}  // namespace qlx
