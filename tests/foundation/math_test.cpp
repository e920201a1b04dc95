/*
 * Pins the arithmetic rules of the SQL number functions at their edges: rounding and truncation of
 * decimals and doubles, conversion to Int64, and math functions that report a bad argument or an
 * overflow by throwing. Decimals are Int64 values scaled by 10,000, so 25000 stands for 2.5, and
 * most cases sit in tables of input and expected result. The last test covers counters that wrap,
 * first on one thread and then under contention.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "qlxmath.h"

namespace qlx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Digit counts outside 0 to 4 act as the nearest bound: -3 rounds 15000 (1.5) to 20000, and 7
// leaves -12345 as it is. With two digits the step is 100, so 12350 goes up to 12400 and -12350
// down to -12400.
TEST(Math, RoundDecimalHalfAwayFromZero) {
  struct Case {
    Int32 decimals;
    Int64 value, expected;  // scaled by 10,000
  } cases[] = {
      {0, 25000, 30000},
      {0, -25000, -30000},
      {0, 24999, 20000},
      {0, -4999, 0},
      {-3, 15000, 20000},
      {4, 12345, 12345},
      {7, -12345, -12345},
      {2, 12345, 12300},
      {2, 12350, 12400},
      {2, -12350, -12400},
      {1, 12349, 12000},
      {1, 12500, 13000},
      {1, -12500, -13000},
      {3, 5, 10},
      {3, -5, -10},
      {3, 4, 0},
      {2, 0, 0},
      // Beyond the 53 bits of a double every digit still counts.
      {2, 922337203685477565, 922337203685477600},
      {0, INT64_MIN + 4000, INT64_MIN + 4000 - (INT64_MIN + 4000) % 10000},
      {2, INT64_MIN, INT64_MIN + 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundDecimal(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
  }
  // Rounding up past the largest decimal is an error, not a wrapped value.
  EXPECT_THROW(RoundDecimal(0, INT64_MAX), EQLXArithmeticError);
  // The last four digits of INT64_MIN are 5808, over half a unit, so rounding away from zero would
  // pass the smallest Int64. Truncating the same value is fine, since it moves toward zero.
  EXPECT_THROW(RoundDecimal(0, INT64_MIN), EQLXArithmeticError);
}

TEST(Math, TruncateDecimalTowardZero) {
  struct Case {
    Int32 decimals;
    Int64 value, expected;
  } cases[] = {
      {0, 19999, 10000},   {0, -19999, -10000}, {2, 12399, 12300},
      {3, -12349, -12340}, {4, 12349, 12349},   {0, INT64_MIN, INT64_MIN + 5808},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateDecimal(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
  }
}

// The double nearest 2.675 lies just below it, so two digits give 2.67 and not 2.68. Truncating
// 0.29 must still give 0.29, although 0.29 * 100 in doubles comes out just under 29.
TEST(Math, RoundAndTruncateFloat) {
  struct Case {
    Int32 decimals;
    double value, rounded, truncated;
  } cases[] = {
      {1, 1.25, 1.3, 1.2},
      {2, 2.675, 2.67, 2.67},
      {0, 2.5, 3, 2},
      {0, -2.5, -3, -2},
      {0, -1.9, -2, -1},
      {2, 0.29, 0.29, 0.29},
      {2, -0.29, -0.29, -0.29},
      {-2, 1234.5, 1235, 1234},
      {3, 0, 0, 0},
      // Far beyond the Int64 range: nothing is converted to an integer.
      {0, 1e300, 1e300, 1e300},
      {2, -1e300, -1e300, -1e300},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.value), c.rounded) << c.decimals << " " << c.value;
    EXPECT_DOUBLE_EQ(TruncateFloat(c.decimals, c.value), c.truncated)
        << c.decimals << " " << c.value;
  }
  // Above 20 digits the count has no further effect, so 25 must give exactly the result of 20.
  for (double x : {0.123456789012345678, -2.675, 1e-25}) {
    EXPECT_EQ(RoundFloat(25, x), RoundFloat(20, x));
    EXPECT_EQ(TruncateFloat(25, x), TruncateFloat(20, x));
  }
}

TEST(Math, CeilingAndFloorUseTheInt64Range) {
  EXPECT_EQ(SqlCeiling(-1.5), -1);
  EXPECT_EQ(SqlFloor(-1.5), -2);
  EXPECT_EQ(SqlCeiling(2.0), 2);
  EXPECT_EQ(SqlFloor(2.0), 2);
  EXPECT_EQ(SqlCeiling(3e9 + 0.5), 3000000001);
  EXPECT_EQ(SqlFloor(-3e9 - 0.5), -3000000001);
  // -2^63 is a valid Int64 and an exact double, while +2^63 is one more than INT64_MAX and must
  // throw.
  EXPECT_EQ(SqlFloor(-9223372036854775808.0), INT64_MIN);
  EXPECT_THROW(SqlCeiling(9223372036854775808.0), EQLXArithmeticError);
  EXPECT_THROW(SqlFloor(-1e19), EQLXArithmeticError);
  EXPECT_THROW(SqlFloor(std::numeric_limits<double>::quiet_NaN()), EQLXArithmeticError);
  EXPECT_THROW(SqlCeiling(std::numeric_limits<double>::infinity()), EQLXArithmeticError);

  // Starts at 7 so that the failed call is seen to set the value to 0.
  Int64 value = 7;
  EXPECT_FALSE(TryTruncateFloatToInt64(1e19L, value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(TryTruncateFloatToInt64(-2.9L, value));
  EXPECT_EQ(value, -2);
}

TEST(Math, FloatFunctionsAndTheirErrors) {
  EXPECT_DOUBLE_EQ(SqlPower(2, 10), 1024);
  EXPECT_DOUBLE_EQ(SqlPower(2, -2), 0.25);
  EXPECT_DOUBLE_EQ(SqlPower(-2, 3), -8);
  EXPECT_DOUBLE_EQ(SqlPower(5, 0), 1);
  EXPECT_DOUBLE_EQ(SqlPower(9, 0.5), 3);
  EXPECT_DOUBLE_EQ(SqlPower(0, 0.5), 0);
  EXPECT_DOUBLE_EQ(SqlDegrees(kPi), 180);
  EXPECT_DOUBLE_EQ(SqlRadians(180), kPi);
  EXPECT_DOUBLE_EQ(SqlArcTan2(1, 1), kPi / 4);
  EXPECT_DOUBLE_EQ(SqlArcCos(1), 0);
  EXPECT_DOUBLE_EQ(SqlArcSin(1), kPi / 2);
  EXPECT_DOUBLE_EQ(SqlTan(kPi / 4), 1);
  EXPECT_DOUBLE_EQ(SqlCot(kPi / 4), 1);
  EXPECT_DOUBLE_EQ(SqlLog10(1000), 3);

  // Each failure is an exception the evaluator can catch, never NaN or inf.
  EXPECT_THROW(SqlArcCos(2), EQLXArithmeticError);
  EXPECT_THROW(SqlArcSin(-1.5), EQLXArithmeticError);
  EXPECT_THROW(SqlCot(0), EQLXArithmeticError);
  EXPECT_THROW(SqlLog10(0), EQLXArithmeticError);
  EXPECT_THROW(SqlLog10(-1), EQLXArithmeticError);
  EXPECT_THROW(SqlPower(0, -1), EQLXArithmeticError);
  // A negative base with a fractional exponent has no real result; 10^400 and 1e307 radians in
  // degrees both exceed the largest double.
  EXPECT_THROW(SqlPower(-8, 1.0 / 3), EQLXArithmeticError);
  EXPECT_THROW(SqlPower(10, 400), EQLXArithmeticError);
  EXPECT_THROW(SqlDegrees(1e307), EQLXArithmeticError);
}

TEST(Math, MinMaxAndWrappingCounters) {
  EXPECT_EQ(MinInteger(-3, 2), -3);
  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinInt64(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(MaxInt64(INT64_MAX, 0), INT64_MAX);

  Int32 counter = INT32_MAX;
  // Past INT32_MAX the counter restarts at 1, skipping zero and the negative numbers.
  EXPECT_EQ(IncrementWrapping(counter, 1), 1);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(IncrementWrapping(counter, 1), 2);

  std::atomic<Int32> shared{INT32_MAX - 1};
  EXPECT_EQ(InterlockedIncrementWrapping(shared, 1), INT32_MAX);
  EXPECT_EQ(InterlockedIncrementWrapping(shared, 1), 1);

  // Threads racing on one counter never lose or repeat a step.
  shared = 0;
  constexpr int kThreads = 4;
  constexpr int kSteps = 2000;
  std::vector<std::vector<Int32>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own vector, made before the threads start, so the shared
      // counter is the only thing they contend for.
      for (int i = 0; i < kSteps; ++i) seen[t].push_back(InterlockedIncrementWrapping(shared, 1));
    });
  }
  for (auto& thread : threads) thread.join();
  // Values run from 1 to 8000, so the extra slot lets a value index the vector directly and slot 0
  // stays unused.
  std::vector<bool> hit(kThreads * kSteps + 1, false);
  for (const auto& values : seen) {
    for (Int32 v : values) {
      ASSERT_FALSE(hit[v]) << v;
      hit[v] = true;
    }
  }
  EXPECT_EQ(shared.load(), kThreads * kSteps);
}

}  // namespace
}  // namespace qlx
