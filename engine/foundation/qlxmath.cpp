#include "qlxmath.h"

#include <cmath>
#include <cstdint>

#include "qlxos.h"

namespace qlx {

namespace {

[[noreturn]] void RaiseInvalidOperation() {
  throw EQLXArithmeticError("Invalid floating point operation");
}

[[noreturn]] void RaiseFloatDivisionByZero() {
  throw EQLXArithmeticError("Floating point division by zero");
}

// Callers store the results as doubles: an extended value that does not fit a
// double is an overflow, a NaN an invalid operation.
double CheckedDouble(long double r) {
  const double d = static_cast<double>(r);
  if (std::isnan(d)) RaiseInvalidOperation();
  if (std::isinf(d)) throw EQLXArithmeticError("Floating point overflow");
  return d;
}

long double PowerOfTen(Int32 decimals) {
  long double p = 1;  // exact up to 10^27 in the 64-bit mantissa
  for (Int32 i = 0; i < decimals; ++i) p *= 10;
  return p;
}

// Multiple of `unit` nearest to v, halves away from zero. The unit is a
// constant of each instance, so the division is a multiplication: every
// stored DECIMAL is rounded through here.
template <Int64 unit>
Int64 RoundToUnit(Int64 v) {
  Int64 q = v / unit;
  const Int64 r = v % unit;
  if (r > 0 && r >= unit - r) ++q;
  if (r < 0 && -r >= unit + r) --q;
  Int64 result;
  if (__builtin_mul_overflow(q, unit, &result)) RaiseIntegerOverflow();
  return result;
}

// The decimal unit kept by `decimals` places of a value scaled by 10,000.
Int64 DecimalUnit(Int32 decimals) {
  switch (decimals) {
    case 1:
      return 1000;
    case 2:
      return 100;
    case 3:
      return 10;
    default:
      return 10000;
  }
}

}  // namespace

void RaiseDivisionByZero() {
  throw EQLXArithmeticError("Division by zero");
}

void RaiseIntegerOverflow() {
  throw EQLXArithmeticError("Integer overflow");
}

bool TryTruncateFloatToInt64(long double x, Int64& value) {
  value = 0;
  if (!std::isfinite(x)) return false;
  const long double t = std::trunc(x);
  // -2^63 and 2^63 are exact in extended precision.
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) return false;
  value = static_cast<Int64>(t);
  return true;
}

Int32 IncrementWrapping(Int32& counter, Int32 step) {
  if (counter == INT32_MAX) {
    counter = step;
  } else {
    counter = static_cast<Int32>(static_cast<UInt32>(counter) + static_cast<UInt32>(step));
  }
  return counter;
}

Int32 InterlockedIncrementWrapping(std::atomic<Int32>& counter, Int32 restart) {
  for (;;) {
    Int32 current = counter.load();
    const Int32 next = current == INT32_MAX ? restart : current + 1;
    if (counter.compare_exchange_strong(current, next)) return next;
    // Another thread moved the counter: let it run before trying again.
    platform::Sleep(0);
  }
}

double SqlArcCos(double x) {
  return CheckedDouble(std::acos(static_cast<long double>(x)));
}

double SqlArcSin(double x) {
  return CheckedDouble(std::asin(static_cast<long double>(x)));
}

double SqlArcTan2(double y, double x) {
  return CheckedDouble(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}

double SqlTan(double x) {
  return CheckedDouble(std::tan(static_cast<long double>(x)));
}

double SqlCot(double x) {
  const long double t = std::tan(static_cast<long double>(x));
  if (t == 0) RaiseFloatDivisionByZero();
  return CheckedDouble(1 / t);
}

double SqlDegrees(double x) {
  return CheckedDouble(x * 57.295779513082320877L);
}

double SqlRadians(double x) {
  return CheckedDouble(x * 0.017453292519943295769L);
}

double SqlLog10(double x) {
  if (x == 0) RaiseFloatDivisionByZero();
  return CheckedDouble(std::log10(static_cast<long double>(x)));
}

double SqlPower(double base, double exponent) {
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0) {
    const Int64 n = static_cast<Int64>(exponent);
    UInt64 k = static_cast<UInt64>(n < 0 ? -n : n);
    long double result = 1;
    long double square = base;
    while (k != 0) {
      if (k & 1) result *= square;
      k >>= 1;
      if (k != 0) square *= square;
    }
    if (n < 0) {
      if (result == 0) RaiseFloatDivisionByZero();
      result = 1 / result;
    }
    return CheckedDouble(result);
  }
  if (base == 0) return 0;
  if (base < 0) RaiseInvalidOperation();  // fractional power of a negative base
  return CheckedDouble(std::exp2(exponent * std::log2(static_cast<long double>(base))));
}

Int64 SqlCeiling(double x) {
  Int64 value;
  if (!TryTruncateFloatToInt64(std::ceil(static_cast<long double>(x)), value)) {
    RaiseIntegerOverflow();
  }
  return value;
}

Int64 SqlFloor(double x) {
  Int64 value;
  if (!TryTruncateFloatToInt64(std::floor(static_cast<long double>(x)), value)) {
    RaiseIntegerOverflow();
  }
  return value;
}

double TruncateFloat(Int32 decimals, double x) {
  if (x == 0) return 0;
  if (decimals > 20) decimals = 20;
  const long double lx = x;
  if (decimals <= 0) return CheckedDouble(std::trunc(lx));
  const long double p = PowerOfTen(decimals);
  // The nudge keeps values such as 0.29 (stored as 0.28999...) from losing
  // their last digit.
  const long double e = std::fmax(std::fabs(lx) * 1e-16L, 1e-16L);
  const long double shifted = x > 0 ? lx + e : lx - e;
  return CheckedDouble(std::trunc(p * shifted) / p);
}

double RoundFloat(Int32 decimals, double x) {
  if (x == 0) return 0;
  if (decimals > 20) decimals = 20;
  const long double lx = x;
  const long double half = x > 0 ? 0.5L : -0.5L;
  if (decimals <= 0) return CheckedDouble(std::trunc(lx + half));
  const long double p = PowerOfTen(decimals);
  return CheckedDouble(std::trunc(lx * p + half) / p);
}

Int64 TruncateDecimal(Int32 decimals, Int64 value) {
  if (value == 0 || decimals > 3) return value;
  const Int64 unit = DecimalUnit(decimals);
  return value / unit * unit;
}

Int64 RoundDecimal(Int32 decimals, Int64 value) {
  if (value == 0 || decimals > 3) return value;
  switch (decimals) {
    case 1:
      return RoundToUnit<1000>(value);
    case 2:
      return RoundToUnit<100>(value);
    case 3:
      return RoundToUnit<10>(value);
    default:
      return RoundToUnit<10000>(value);
  }
}

}  // namespace qlx
