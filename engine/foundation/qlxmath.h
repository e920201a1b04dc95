// Small numeric helpers of the SQL functions and of value storage: minimum and
// maximum, wrapping counters, trigonometric wrappers, powers, ceiling and
// floor, and the rounding and truncation of floats and decimals.
//
// All routines are stateless and reentrant. The floating-point helpers work in
// extended precision and return doubles; a result that is not a finite double
// (a domain error, a pole, an overflow) raises EQLXArithmeticError instead of
// handing back NaN or infinity. Decimals are the engine's scaled integers (the
// value times 10,000) and are rounded in 64-bit integer arithmetic.
#pragma once

#include <atomic>

#include "qlxerror.h"
#include "qlxtypes.h"

namespace qlx {

// The arithmetic error of the platform: division by zero, an invalid
// floating-point operation, an overflow. It is not an EQLXException on
// purpose: handlers of engine errors (EXCEPTION lists of routines) let it
// pass, and the evaluator decides where it becomes NULL.
class EQLXArithmeticError : public EQLXBaseException {
 public:
  using EQLXBaseException::EQLXBaseException;
};

// Raises EQLXArithmeticError with the text for an integer division by zero;
// shared with the interval arithmetic.
[[noreturn]] void RaiseDivisionByZero();
// Raises EQLXArithmeticError for an integer result outside its range.
[[noreturn]] void RaiseIntegerOverflow();

// True and the value when x is finite and its integer part lies in the Int64
// range; false otherwise (never converts out of range).
bool TryTruncateFloatToInt64(long double x, Int64& value);

inline Int32 MinInteger(Int32 a, Int32 b) {
  return a < b ? a : b;
}
inline Int32 MaxInteger(Int32 a, Int32 b) {
  return a > b ? a : b;
}
inline Int64 MinInt64(Int64 a, Int64 b) {
  return a < b ? a : b;
}
inline Int64 MaxInt64(Int64 a, Int64 b) {
  return a > b ? a : b;
}

// Counter := step when it holds the largest Int32, else counter + step;
// returns the new value. REQUIRES: the owner's lock guards the counter.
Int32 IncrementWrapping(Int32& counter, Int32 step);
// The same step by 1 for a counter shared between threads: after the largest
// Int32 the counter restarts at `restart`. Returns the stored value.
Int32 InterlockedIncrementWrapping(std::atomic<Int32>& counter, Int32 restart);

double SqlArcCos(double x);
double SqlArcSin(double x);
double SqlArcTan2(double y, double x);
double SqlTan(double x);
// 1 / tan x; raises EQLXArithmeticError where the tangent is 0.
double SqlCot(double x);
double SqlDegrees(double x);
double SqlRadians(double x);
double SqlLog10(double x);
double SqlPower(double base, double exponent);

// Smallest integer not below x / largest not above x; raises
// EQLXArithmeticError when that integer lies outside the Int64 range.
Int64 SqlCeiling(double x);
Int64 SqlFloor(double x);

// Decimals above 20 count as 20; 0 or below gives a whole number.
double TruncateFloat(Int32 decimals, double x);
// Half away from zero.
double RoundFloat(Int32 decimals, double x);

// On scaled decimals (value times 10,000). Decimals above 3 leave the value;
// rounding is half away from zero. RoundDecimal raises EQLXArithmeticError
// when the rounded value leaves the Int64 range.
Int64 TruncateDecimal(Int32 decimals, Int64 value);
Int64 RoundDecimal(Int32 decimals, Int64 value);

}  // namespace qlx
