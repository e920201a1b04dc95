/*
 * Checks calendar, clock and interval arithmetic on plain integer values. A Date counts days with
 * 0001-01-01 as 1, a Time counts milliseconds since midnight, and a Timestamp is the day number
 * times 86400000 plus the time, so a day number of 0 or less means no date. Intervals hold months
 * or milliseconds, and a qualifier cuts them to its smallest field before they are used. The
 * helpers D, T and TS go through the encoders, so a broken encoder shows up in nearly every test.
 * The last test swaps the clock source and has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qlxos.h"
#include "qlxdatetime.h"

namespace qlx {
namespace {

// Clamping is off, so an impossible literal such as D(2009, 2, 29) is reported instead of quietly
// becoming another day. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used
// in a function that returns a value.
Date D(Int32 year, Int32 month, Int32 day) {
  Date date;
  EXPECT_TRUE(EncodeDateValue({year, month, day}, date, false))
      << year << "-" << month << "-" << day;
  return date;
}

Time T(Int32 hour, Int32 minute, Int32 second = 0, Int32 ms = 0) {
  Time time;
  EXPECT_TRUE(EncodeTimeValue({hour, minute, second, ms}, time));
  return time;
}

// Like D, refuses an impossible day, so an expected value cannot be shifted by clamping.
Timestamp TS(Int32 year, Int32 month, Int32 day, Int32 hour, Int32 minute, Int32 second = 0,
             Int32 ms = 0) {
  Timestamp ts;
  EXPECT_TRUE(EncodeTimestampValue({year, month, day, hour, minute, second, ms}, ts, false));
  return ts;
}

DayTimeInterval Ms(Int64 ms) {
  return DayTimeInterval(ms);
}

// Int64 keeps products such as 730120 * kDay, about 6.3e13, out of 32-bit arithmetic.
constexpr Int64 kHour = 3600000;
constexpr Int64 kMinute = 60000;
constexpr Int64 kDay = 86400000;
// Qualifiers are built by or-ing field bits without a gap; this one is 128 + 64 = 192.
constexpr TQLXSubTypeCode kDayToHour = IQ_DAY | IQ_HOUR;
constexpr TQLXSubTypeCode kHourToMinute = IQ_HOUR | IQ_MINUTE;
constexpr TQLXSubTypeCode kDayToMSecond = IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND;

// Two parts of the design pass the day-time interval and the timestamp in
// different orders; only the declared order may compile.
template <typename A, typename B>
concept AddsDayTimeToTimestamp = requires(A a, B b) {
  // The call sits in a requires expression, so it is only checked for validity and never run. A
  // swapped order makes the concept false instead of breaking the build.
  AddDayTimeIntervalToTimestamp(TQLXSubTypeCode{}, a, b);
};
static_assert(AddsDayTimeToTimestamp<DayTimeInterval, Timestamp>);
static_assert(!AddsDayTimeToTimestamp<Timestamp, DayTimeInterval>);
// Bare integers must not match either, or a millisecond count could be passed in either position.
static_assert(!AddsDayTimeToTimestamp<Int64, Int64>);
// A day number or a time of day has to be wrapped explicitly before it can serve as a Date.
static_assert(!std::is_convertible_v<Int32, Date> && !std::is_convertible_v<Time, Date>);

// These fixed points pin the absolute numbering, which the round-trip test below cannot do alone:
// an encoder and decoder that share an offset would still agree with each other. 2000-02-29 is
// 730120 + 59 = 730179, 31 days of January plus 28 of February.
TEST(Calendar, AnchorDaysEncodeAndDecode) {
  struct Case {
    Int32 date, year, month, day;
  } cases[] = {{1, 1, 1, 1},
               {693594, 1899, 12, 30},
               {730120, 2000, 1, 1},
               {730179, 2000, 2, 29},
               {MaxDateValue, 9999, 12, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(D(c.year, c.month, c.day).Value, c.date);
    TQLXDateParts parts;
    DecodeDateValue(Date(c.date), parts);
    EXPECT_EQ(parts.Year, c.year);
    EXPECT_EQ(parts.Month, c.month);
    EXPECT_EQ(parts.Day, c.day);
  }
  for (Int32 noDate : {0, -1, INT32_MIN}) {
    // Seeded with 7s, so a decoder that leaves its output untouched gives a sum of 21 and fails.
    TQLXDateParts parts{7, 7, 7};
    DecodeDateValue(Date(noDate), parts);
    EXPECT_EQ(parts.Year + parts.Month + parts.Day, 0);
  }
}

TEST(Calendar, EveryDayRoundTripsAndFollowsItsPredecessor) {
  // The day before 0001-01-01, so day 1 passes through the year-change branch without a special
  // case.
  TQLXDateParts previous{0, 12, 31};
  for (Int32 d = 1; d <= MaxDateValue; ++d) {
    TQLXDateParts parts;
    DecodeDateValue(Date(d), parts);
    const bool nextDay = parts.Year == previous.Year && parts.Month == previous.Month &&
                         parts.Day == previous.Day + 1;
    // Month lengths are not tested here. They are covered by the encoder below, which refuses a
    // day past the end of its month because clamping is off.
    const bool nextMonth =
        parts.Day == 1 &&
        ((parts.Year == previous.Year && parts.Month == previous.Month + 1) ||
         (parts.Year == previous.Year + 1 && parts.Month == 1 && previous.Month == 12));
    // ASSERT ends the loop at the first bad day; EXPECT could print a message for each of more
    // than three million days.
    ASSERT_TRUE(nextDay || nextMonth) << d;
    Date back;
    ASSERT_TRUE(EncodeDateValue(parts, back, false)) << d;
    ASSERT_EQ(back.Value, d);
    previous = parts;
  }
}

// Clamping repairs one thing, a day beyond the end of a valid month: 1900-02-29 becomes
// 1900-02-28, day 693654. A year or month out of range, or a day below 1, fails even with clamping
// on.
TEST(Calendar, InvalidDatesFailOrClamp) {
  struct Case {
    TQLXDateParts parts;
    bool clamp;
    Int32 expected;  // 0: fails
  } cases[] = {
      {{2000, 2, 29}, false, 730179}, {{1900, 2, 29}, false, 0},
      {{1900, 2, 29}, true, 693654},  {{2001, 4, 31}, true, 730605},
      {{2001, 4, 31}, false, 0},      {{0, 1, 1}, true, 0},
      {{10000, 1, 1}, true, 0},       {{2001, 0, 1}, true, 0},
      {{2001, 13, 1}, true, 0},       {{2001, 1, 0}, true, 0},
      {{2001, 1, -5}, true, 0},       {{INT32_MAX, INT32_MAX, INT32_MAX}, true, 0},
  };
  for (const auto& c : cases) {
    // Starts at 99 to show that a failed encode resets the output to 0 and does not leave the old
    // value.
    Date date(99);
    EXPECT_EQ(EncodeDateValue(c.parts, date, c.clamp), c.expected != 0)
        << c.parts.Year << "-" << c.parts.Month << "-" << c.parts.Day;
    EXPECT_EQ(date.Value, c.expected);
  }
  // Ties the clamped numbers in the table to the dates they stand for.
  EXPECT_EQ(D(1900, 2, 28).Value, 693654);
  EXPECT_EQ(D(2001, 4, 30).Value, 730605);
  Time time(5);
  EXPECT_FALSE(EncodeTimeValue({24, 0, 0, 0}, time));
  EXPECT_EQ(time.Value, 0);
  EXPECT_FALSE(EncodeTimeValue({0, 0, 0, 1000}, time));
  EXPECT_FALSE(EncodeTimeValue({0, -1, 0, 0}, time));
  Timestamp ts(5);
  // A bad date part fails the whole timestamp. With clamping the day moves to the 28th and the
  // time stays 12:00.
  EXPECT_FALSE(EncodeTimestampValue({2001, 2, 29, 12, 0, 0, 0}, ts, false));
  EXPECT_EQ(ts.Value, 0);
  EXPECT_TRUE(EncodeTimestampValue({2001, 2, 29, 12, 0, 0, 0}, ts, true));
  EXPECT_EQ(ts, TS(2001, 2, 28, 12, 0));
}

// Independent ISO 8601 rule: the week holding the year's first Thursday is 1.
Int32 IsoWeekByFormula(Date date) {
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  // Gives the weekday of 31 December of year y, with 0 for Sunday. For 2004: 2004 + 501 - 20 + 5 =
  // 2490, and 2490 % 7 = 5, a Friday.
  auto p = [](Int32 y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
  // A year has 53 weeks when it ends on a Thursday (4), or begins on one, which means the year
  // before ended on a Wednesday (3). p(2003) is 3, so 2004 has 53.
  auto weeksIn = [&](Int32 y) { return (p(y) == 4 || p(y - 1) == 3) ? 53 : 52; };
  // Needs weekdays numbered from Monday 1 to Sunday 7. For Sunday 2005-01-02 this is (2 - 7 + 10)
  // / 7 = 0, which the next line turns into the last week of 2004, 53.
  const Int32 week = (DayOfYearValue(date) - DayOfWeekValue(date) + 10) / 7;
  if (week < 1) return weeksIn(parts.Year - 1);
  // 2008-12-29 is day 364 and a Monday: (364 - 1 + 10) / 7 = 53, but 2008 has 52 weeks, so the day
  // belongs to week 1 of 2009.
  if (week > weeksIn(parts.Year)) return 1;
  return week;
}

TEST(Calendar, WeekdaysAndIsoWeeks) {
  EXPECT_EQ(DayOfWeekValue(Date(1)), 1);
  EXPECT_EQ(DayOfWeekValue(Date(693594)), 6);
  EXPECT_EQ(DayOfWeekValue(D(2001, 1, 1)), 1);
  EXPECT_EQ(DayOfYearValue(D(2008, 12, 31)), 366);
  EXPECT_EQ(DayOfYearValue(D(2009, 1, 1)), 1);
  struct Case {
    Date date;
    Int32 week;
  } cases[] = {{D(2004, 12, 31), 53}, {D(2005, 1, 2), 53},     {D(2005, 1, 3), 1},
               {D(2008, 12, 29), 1},  {D(2021, 1, 3), 53},     {D(2010, 1, 4), 1},
               {Date(1), 1},          {Date(MaxDateValue), 52}};
  for (const auto& c : cases) EXPECT_EQ(WeekOfYearValue(c.date), c.week) << c.date.Value;
  // The result is the Monday of ISO week 1, which can lie in the previous year, as for 2009 and
  // 2004.
  EXPECT_EQ(FirstWeekStart(2005), D(2005, 1, 3));
  EXPECT_EQ(FirstWeekStart(2009), D(2008, 12, 29));
  EXPECT_EQ(FirstWeekStart(2004), D(2003, 12, 29));
  // From 1901 to 2099 the calendar repeats every 28 years, so this span meets each combination of
  // leap year and starting weekday.
  for (Int32 d = D(1990, 1, 1).Value; d <= D(2040, 12, 31).Value; ++d) {
    ASSERT_EQ(WeekOfYearValue(Date(d)), IsoWeekByFormula(Date(d))) << d;
  }
  // A value that is no date gives 0, which is neither a valid week nor a valid day of the year.
  EXPECT_EQ(WeekOfYearValue(Date(0)), 0);
  EXPECT_EQ(DayOfYearValue(Date(-3)), 0);
}

// The occurrence follows from the day alone, (day - 1) / 7 + 1: 8 January is the 2nd Tuesday and
// 29 January the 5th. An occurrence of 0 or 6, a weekday of 8 or a missing date gives false, not
// an error.
TEST(Calendar, NthWeekdayOfMonth) {
  struct Case {
    Date date;
    Int32 which, weekday;
    bool expected;
  } cases[] = {
      {D(2008, 1, 8), 2, 2, true},  {D(2008, 1, 15), 2, 2, false}, {D(2008, 1, 29), 5, 2, true},
      {D(2008, 1, 1), 1, 2, true},  {D(2008, 1, 22), 4, 2, true},  {D(2008, 1, 22), 5, 2, false},
      {D(2008, 2, 29), 5, 5, true}, {D(2008, 2, 29), 4, 5, false}, {D(2008, 1, 8), 0, 2, false},
      {D(2008, 1, 8), 6, 2, false}, {D(2008, 1, 8), 2, 8, false},  {Date(0), 1, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNthWeekdayOfMonth(c.date, c.which, c.weekday), c.expected)
        << c.date.Value << " " << c.which << " " << c.weekday;
  }
}

TEST(Calendar, LastDayOfMonth) {
  EXPECT_EQ(LastDayOfMonthValue(D(2008, 2, 10)), D(2008, 2, 29));
  // 2100 is divisible by 100 but not by 400, so its February has 28 days.
  EXPECT_EQ(LastDayOfMonthValue(D(2100, 2, 1)), D(2100, 2, 28));
  EXPECT_EQ(LastDayOfMonthValue(D(2008, 12, 31)), D(2008, 12, 31));
  // The month after December 9999 cannot be encoded; the answer still can.
  EXPECT_EQ(LastDayOfMonthValue(D(9999, 12, 5)), Date(MaxDateValue));
  EXPECT_EQ(LastDayOfMonthValue(Date(0)), Date(0));
}

TEST(Calendar, LeapYears) {
  EXPECT_TRUE(YearIsLeap(2000));
  EXPECT_TRUE(YearIsLeap(2008));
  EXPECT_FALSE(YearIsLeap(1900));
  EXPECT_FALSE(YearIsLeap(2001));
}

// The month is brought into range before the day is, since the length of a month is known only
// once its year is settled. For 2008-14-0, month 14 becomes February 2009, and day 0 then steps
// back to 31 January 2009. The two large rows move by 146097 days, exactly 400 Gregorian years.
TEST(Calendar, NormalisationBorrowsAndCarries) {
  struct DateCase {
    TQLXDateParts in;
    bool clamp;
    TQLXDateParts out;
  } dateCases[] = {
      {{2008, 3, 0}, false, {2008, 2, 29}},         {{2008, 1, -1}, false, {2007, 12, 30}},
      {{2008, 14, 0}, false, {2009, 1, 31}},  // month out of range before the borrow
      {{2008, 0, 0}, false, {2007, 11, 30}},        {{2008, -24, 15}, false, {2005, 12, 15}},
      {{2008, 2, 31}, false, {2008, 3, 2}},         {{2008, 2, 31}, true, {2008, 2, 29}},
      {{2000, 1, 146097 + 1}, false, {2400, 1, 1}}, {{2000, 1, -146097 + 1}, false, {1600, 1, 1}},
  };
  for (const auto& c : dateCases) {
    TQLXDateParts p = c.in;
    NormalizeDateParts(p, c.clamp);
    EXPECT_EQ(p.Year, c.out.Year) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
    EXPECT_EQ(p.Month, c.out.Month) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
    EXPECT_EQ(p.Day, c.out.Day) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
  }
  // Borrows ripple upward from the smallest field: millisecond -1 becomes 999 and takes a second,
  // 0 - 1 becomes 59 and takes a minute, and -1 - 1 becomes 58 and takes an hour.
  TQLXTimeParts time{10, -1, 0, -1};
  NormalizeTimeParts(time);
  EXPECT_EQ(time.Hour, 9);
  EXPECT_EQ(time.Minute, 58);
  EXPECT_EQ(time.Second, 59);
  EXPECT_EQ(time.MSecond, 999);
  time = {23, 59, 59, 1001};
  NormalizeTimeParts(time);
  EXPECT_EQ(time.Hour, 24);  // hours are left unbounded
  EXPECT_EQ(time.MSecond, 1);

  // Clamping is on, yet 23:75 still carries into 1 January. The clamp therefore concerns the day
  // as passed in, not the day that the time carries over; otherwise 31 December plus one would
  // stay in December.
  TQLXTimestampParts ts{2008, 12, 31, 23, 75, 0, 0};
  NormalizeTimestampParts(ts, true);
  EXPECT_EQ(ts.Year, 2009);
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 1);
  EXPECT_EQ(ts.Hour, 0);
  EXPECT_EQ(ts.Minute, 15);
  // Hour -1 borrows a day, and 1 March steps back to 29 February because 2008 is a leap year.
  ts = {2008, 3, 1, -1, 0, 0, 0};
  NormalizeTimestampParts(ts, false);
  EXPECT_EQ(ts.Month, 2);
  EXPECT_EQ(ts.Day, 29);
  EXPECT_EQ(ts.Hour, 23);
  ts = {2008, 2, 31, 1, 0, 0, 0};
  NormalizeTimestampParts(ts, true);
  EXPECT_EQ(ts.Day, 29);
}

TEST(DateTime, YearMonthIntervalsClampTheDay) {
  const YearMonthInterval one(1);
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 1, 31), one, IQ_MONTH), D(2008, 2, 29));
  // YEAR cuts 13 months to 12, so the day stays the 31st. The next check keeps all 13, lands in
  // February and clamps to the 28th.
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 1, 31), YearMonthInterval(13), IQ_YEAR),
            D(2009, 1, 31));
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 1, 31), YearMonthInterval(13), IQ_YEAR_TO_MONTH),
            D(2009, 2, 28));
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 2, 29), YearMonthInterval(12), IQ_YEAR),
            D(2009, 2, 28));
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 3, 31), YearMonthInterval(-1), IQ_MONTH),
            D(2008, 2, 29));
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(D(2008, 1, 15), YearMonthInterval(25), IQ_MONTH),
            D(2005, 12, 15));
  // An unknown qualifier returns the date unchanged, while a result outside the calendar returns
  // 0.
  EXPECT_EQ(AddYearMonthIntervalToDate(D(2008, 1, 15), one, 99), D(2008, 1, 15));
  // Beyond the calendar, or from "no date", the result is 0.
  EXPECT_EQ(AddYearMonthIntervalToDate(D(9999, 12, 1), one, IQ_MONTH), Date(0));
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(D(1, 1, 1), one, IQ_MONTH), Date(0));
  // Adding 24 months must not lift a value from below the calendar into it. The timestamps carry
  // an hour, so with noDate 0 the value is positive and still has no date.
  for (Int32 noDate : {0, -1, -400, INT32_MIN}) {
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(noDate), YearMonthInterval(24), IQ_MONTH), Date(0));
    EXPECT_EQ(AddYearMonthIntervalToTimestamp(YearMonthInterval(24), IQ_MONTH,
                                              Timestamp(noDate * kDay + kHour)),
              Timestamp(0));
  }

  // The time of day passes through unchanged while the day is clamped.
  EXPECT_EQ(AddYearMonthIntervalToTimestamp(one, IQ_MONTH, TS(2008, 1, 31, 13, 45, 10, 5)),
            TS(2008, 2, 29, 13, 45, 10, 5));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimestamp(YearMonthInterval(12), IQ_YEAR,
                                                   TS(2008, 2, 29, 23, 59)),
            TS(2007, 2, 28, 23, 59));
}

TEST(DateTime, DayTimeIntervalsRollOverTimestamps) {
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_MINUTE, Ms(45 * kMinute), TS(2008, 12, 31, 23, 30)),
            TS(2009, 1, 1, 0, 15));
  EXPECT_EQ(
      SubtractDayTimeIntervalFromTimestamp(IQ_MINUTE, Ms(45 * kMinute), TS(2009, 1, 1, 0, 15)),
      TS(2008, 12, 31, 23, 30));
  // 29 days after 1 February 23:00 is 1 March 23:00 in a leap year; the 2 hours then cross
  // midnight into 2 March.
  EXPECT_EQ(
      AddDayTimeIntervalToTimestamp(kDayToHour, Ms(29 * kDay + 2 * kHour), TS(2008, 2, 1, 23, 0)),
      TS(2008, 3, 2, 1, 0));
  // The qualifier cuts the interval first: 90 seconds under MINUTE is 1 minute.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_MINUTE, Ms(90000), TS(2008, 1, 1, 0, 0)),
            TS(2008, 1, 1, 0, 1));
  // SECOND cuts 1 millisecond to nothing, so the last representable moment stays valid. With
  // MSECOND, below, the same interval leaves the calendar and gives 0.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_SECOND, Ms(1), TS(9999, 12, 31, 23, 59, 59, 999)),
            TS(9999, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_MSECOND, Ms(1), TS(9999, 12, 31, 23, 59, 59, 999)),
            Timestamp(0));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(IQ_MSECOND, Ms(1), TS(1, 1, 1, 0, 0)),
            Timestamp(0));
  // The extreme intervals must be caught before the sum wraps, or a wrapped value could look like
  // a real timestamp.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_MSECOND, Ms(INT64_MAX), TS(2008, 1, 1, 0, 0)),
            Timestamp(0));
  // INT64_MIN has no positive counterpart, so subtraction cannot be done by negating the interval
  // and adding it.
  EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(IQ_MSECOND, Ms(INT64_MIN), TS(2008, 1, 1, 0, 0)),
            Timestamp(0));
  // One hour past day 0 is a time without a date, so the result is 0 although the sum itself is
  // small.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(IQ_HOUR, Ms(kHour), Timestamp(kHour)), Timestamp(0));
}

// Whole days drop out and the remainder is brought back into 0:00 to 23:59:59.999: 10:00 plus 1
// day 2 hours is 12:00, and 0:30 minus 1 hour is 23:30.
TEST(DateTime, TimeArithmeticWrapsAroundMidnight) {
  struct Case {
    Time time;
    TQLXSubTypeCode subType;
    Int64 interval;
    bool add;
    Time expected;
  } cases[] = {
      {T(23, 0), IQ_HOUR, 2 * kHour, true, T(1, 0)},
      {T(10, 0), kDayToHour, kDay + 2 * kHour, true, T(12, 0)},
      {T(10, 0), IQ_HOUR, 26 * kHour, true, T(12, 0)},
      {T(0, 30), IQ_HOUR, kHour, false, T(23, 30)},
      {T(0, 30), kHourToMinute, -kHour, true, T(23, 30)},
      {T(12, 0), IQ_HOUR, 48 * kHour, false, T(12, 0)},
  };
  for (const auto& c : cases) {
    const Time result = c.add ? AddDayTimeIntervalToTime(c.time, c.subType, Ms(c.interval))
                              : SubtractDayTimeIntervalFromTime(c.time, c.subType, Ms(c.interval));
    EXPECT_EQ(result, c.expected) << c.time.Value << " " << c.interval;
  }
  // The most negative interval: -INT64_MIN does not exist, the wrap still does.
  const Int64 back = -(INT64_MIN % kDay);  // 0:00 minus the interval
  // The remainder of a negative number is negative in C++ and smaller in size than kDay, so its
  // negation is a valid time that fits Int32. Here it is 25975808, or 07:12:55.808.
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(0, 0), IQ_MSECOND, Ms(INT64_MIN)),
            Time(static_cast<Int32>(back)));
  // A value that is not a time of day has no place on the clock.
  EXPECT_EQ(AddDayTimeIntervalToTime(Time(static_cast<Int32>(kDay)), IQ_HOUR, Ms(kHour)), Time(0));
  // Together with the check above this marks both ends of the valid range, 0 to kDay - 1.
  EXPECT_EQ(AddDayTimeIntervalToTime(Time(-1), IQ_HOUR, Ms(kHour)), Time(0));
}

TEST(Interval, DifferencesAreReshapedToTheQualifier) {
  // Months are counted from year and month alone, so 31 January to 1 February is a full month
  // although one day has passed.
  EXPECT_EQ(DateDifferenceYearMonth(D(2008, 2, 1), D(2008, 1, 31), IQ_MONTH), YearMonthInterval(1));
  // The distance is 26 months, and YEAR cuts it to 24.
  EXPECT_EQ(DateDifferenceYearMonth(D(2010, 3, 1), D(2008, 1, 31), IQ_YEAR), YearMonthInterval(24));
  EXPECT_EQ(DateDifferenceYearMonth(D(2008, 1, 31), D(2010, 3, 1), IQ_YEAR_TO_MONTH),
            YearMonthInterval(-26));
  EXPECT_EQ(DateDifferenceDayTime(D(2008, 2, 1), D(2008, 1, 31), IQ_HOUR), Ms(24 * kHour));
  EXPECT_EQ(DateDifferenceDayTime(D(2008, 1, 31), D(2008, 2, 1), IQ_DAY), Ms(-kDay));
  EXPECT_EQ(TimeDifference(T(10, 30, 15), T(8, 0), kHourToMinute), Ms(2 * kHour + 30 * kMinute));
  // Cutting goes toward zero: minus 2:30:15 becomes minus 2 hours, not minus 3. The negative
  // second below follows the same rule.
  EXPECT_EQ(TimeDifference(T(8, 0), T(10, 30, 15), IQ_HOUR), Ms(-2 * kHour));
  EXPECT_EQ(TimestampDifference(IQ_SECOND, Timestamp(10 * kDay + 1500), Timestamp(10 * kDay)),
            Ms(1000));
  EXPECT_EQ(TimestampDifference(IQ_SECOND, Timestamp(10 * kDay), Timestamp(10 * kDay + 1500)),
            Ms(-1000));
  EXPECT_EQ(TimestampDifference(kDayToMSecond, TS(2009, 1, 1, 0, 15), TS(2008, 12, 31, 23, 30)),
            Ms(45 * kMinute));
  // 40 has a gap in its bits, and an invalid qualifier yields an empty interval.
  EXPECT_EQ(TimestampDifference(40, TS(2009, 1, 1, 0, 15), TS(2008, 12, 31, 23, 30)), Ms(0));
  EXPECT_EQ(TimestampDifferenceSeconds(Timestamp(5500), Timestamp(1000)), 4);
  // INT64_MIN minus 1 does not fit, and this function throws where the timestamp additions return
  // 0.
  EXPECT_THROW(TimestampDifference(IQ_SECOND, Timestamp(INT64_MIN), Timestamp(1)),
               EQLXArithmeticError);
}

// The leading field takes the whole amount above it, so HOUR gives 24 + 2 = 26 hours. Fields below
// the smallest one in the qualifier are dropped, and fields above the leading one stay 0.
TEST(Interval, DecodeFillsTheQualifiersFields) {
  // 1 day 02:03:04.005
  const Int64 ms = kDay + 2 * kHour + 3 * kMinute + 4005;
  struct Case {
    TQLXSubTypeCode subType;
    TQLXDayTimeParts expected;
  } cases[] = {
      {8, {0, 0, 0, 0, ms}},
      {16, {0, 0, 0, ms / 1000, 0}},
      {24, {0, 0, 0, ms / 1000, 5}},
      {32, {0, 0, ms / kMinute, 0, 0}},
      {48, {0, 0, ms / kMinute, 4, 0}},
      {56, {0, 0, ms / kMinute, 4, 5}},
      {64, {0, 26, 0, 0, 0}},
      {96, {0, 26, 3, 0, 0}},
      {112, {0, 26, 3, 4, 0}},
      {120, {0, 26, 3, 4, 5}},
      {128, {1, 0, 0, 0, 0}},
      {192, {1, 2, 0, 0, 0}},
      {224, {1, 2, 3, 0, 0}},
      {240, {1, 2, 3, 4, 0}},
      {248, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    // With a negative interval each nonzero field carries the sign, not just the leading one.
    for (const Int64 sign : {1, -1}) {
      TQLXDayTimeParts p;
      DecodeDayTimeInterval(c.subType, Ms(sign * ms), p);
      EXPECT_EQ(p.Days, sign * c.expected.Days) << c.subType;
      EXPECT_EQ(p.Hours, sign * c.expected.Hours) << c.subType;
      EXPECT_EQ(p.Minutes, sign * c.expected.Minutes) << c.subType;
      EXPECT_EQ(p.Seconds, sign * c.expected.Seconds) << c.subType;
      EXPECT_EQ(p.MSeconds, sign * c.expected.MSeconds) << c.subType;
    }
  }
  TQLXDayTimeParts untouched{9, 9, 9, 9, 9};
  // An invalid qualifier leaves the output alone, so a caller cannot rely on the fields being
  // cleared.
  DecodeDayTimeInterval(40, Ms(ms), untouched);
  EXPECT_EQ(untouched.Days, 9);
  EXPECT_EQ(untouched.MSeconds, 9);

  TQLXYearMonthParts ym;
  DecodeYearMonthInterval(YearMonthInterval(27), IQ_YEAR, ym);
  EXPECT_EQ(ym.Years, 2);
  EXPECT_EQ(ym.Months, 0);
  DecodeYearMonthInterval(YearMonthInterval(-27), IQ_YEAR_TO_MONTH, ym);
  EXPECT_EQ(ym.Years, -2);
  EXPECT_EQ(ym.Months, -3);
}

// Zero hours cannot hold a minus sign, so the sign has to sit on the minutes. Encoding simply adds
// up the signed fields, and minus 30 minutes survives the round trip.
TEST(Interval, NegativeIntervalWithZeroLeadingFieldKeepsItsSign) {
  TQLXDayTimeParts p;
  DecodeDayTimeInterval(kHourToMinute, Ms(-30 * kMinute), p);
  EXPECT_EQ(p.Hours, 0);
  EXPECT_EQ(p.Minutes, -30);
  EXPECT_EQ(EncodeDayTimeInterval(p), Ms(-30 * kMinute));
  TQLXYearMonthParts ym;
  DecodeYearMonthInterval(YearMonthInterval(-5), IQ_YEAR_TO_MONTH, ym);
  EXPECT_EQ(ym.Years, 0);
  EXPECT_EQ(ym.Months, -5);
  EXPECT_EQ(EncodeYearMonthInterval(ym), YearMonthInterval(-5));
  EXPECT_EQ(TimeDifference(T(8, 0), T(8, 30), kHourToMinute), Ms(-30 * kMinute));
}

TEST(Interval, EncodeRangeIsChecked) {
  EXPECT_EQ(EncodeDayTimeInterval({1, 2, 3, 4, 5}), Ms(kDay + 2 * kHour + 3 * kMinute + 4005));
  EXPECT_EQ(EncodeYearMonthInterval({2, 3}), YearMonthInterval(27));
  // The hour count fits Int64 by itself; converting it to milliseconds is what overflows.
  EXPECT_THROW(EncodeDayTimeInterval({0, INT64_MAX / 1000, 0, 0, 0}), EQLXArithmeticError);
  // A sixth of INT32_MAX times 12 months is about twice what Int32 can hold.
  EXPECT_THROW(EncodeYearMonthInterval({INT32_MAX / 6, 0}), EQLXArithmeticError);
}

TEST(Interval, ScalingTakesTheWholeCount) {
  const TQLXSubTypeCode kYearToMonth = IQ_YEAR_TO_MONTH;
  // Single-field qualifiers scale their one field.
  EXPECT_EQ(MultiplyYearMonthInterval(YearMonthInterval(5), IQ_MONTH, 3), YearMonthInterval(15));
  // The qualifier cuts before scaling: 27 months become 24, and 24 * 3 = 72, not 81.
  EXPECT_EQ(MultiplyYearMonthInterval(YearMonthInterval(27), IQ_YEAR, 3), YearMonthInterval(72));
  // Division truncates toward zero, so -7 / 2 is -3.
  EXPECT_EQ(DivideYearMonthInterval(YearMonthInterval(-7), IQ_MONTH, 2), YearMonthInterval(-3));
  EXPECT_EQ(MultiplyDayTimeInterval(IQ_HOUR, Ms(3 * kHour + 5), 4), Ms(12 * kHour));
  // The count of days is divided, not the milliseconds, so half of 7 days is 3 days and not 3 days
  // 12 hours.
  EXPECT_EQ(DivideDayTimeInterval(IQ_DAY, Ms(7 * kDay), 2), Ms(3 * kDay));
  // Multi-field qualifiers scale the count of their smallest field.
  EXPECT_EQ(MultiplyYearMonthInterval(YearMonthInterval(14), kYearToMonth, 2),
            YearMonthInterval(28));
  EXPECT_EQ(DivideYearMonthInterval(YearMonthInterval(15), kYearToMonth, 2), YearMonthInterval(7));
  EXPECT_EQ(MultiplyDayTimeInterval(kDayToHour, Ms(kDay + 3 * kHour), 2), Ms(2 * kDay + 6 * kHour));
  // 1 day 3 hours is 27 hours, and 27 / 2 = 13; the lost half hour is below the smallest field.
  EXPECT_EQ(DivideDayTimeInterval(kDayToHour, Ms(kDay + 3 * kHour), 2), Ms(13 * kHour));
  EXPECT_EQ(DivideDayTimeInterval(kDayToMSecond, Ms(-1001), 2), Ms(-500));
  EXPECT_EQ(MultiplyDayTimeInterval(40, Ms(kHour), 2), Ms(0));
  // Division by zero and overflow are errors, not signals or wrapped values.
  EXPECT_THROW(DivideYearMonthInterval(YearMonthInterval(12), IQ_YEAR, 0), EQLXArithmeticError);
  EXPECT_THROW(DivideDayTimeInterval(IQ_SECOND, Ms(1000), 0), EQLXArithmeticError);
  // The quotient would be INT64_MAX + 1. In C++ this division is undefined and can trap, so it has
  // to be tested for before dividing.
  EXPECT_THROW(DivideDayTimeInterval(IQ_MSECOND, Ms(INT64_MIN), -1), EQLXArithmeticError);
  // The product fits as a count of days but not as milliseconds, so the conversion back needs its
  // own check.
  EXPECT_THROW(MultiplyDayTimeInterval(IQ_DAY, Ms(kDay), INT64_MAX / 1000), EQLXArithmeticError);
  EXPECT_THROW(MultiplyYearMonthInterval(YearMonthInterval(INT32_MAX), IQ_MONTH, 2),
               EQLXArithmeticError);
}

TEST(DateTime, SetTimeMilliseconds) {
  Time time = T(10, 20, 30, 400);
  SetTimeMilliseconds(time, 999);
  EXPECT_EQ(time, T(10, 20, 30, 999));
  // A value of 1000 is not carried into the seconds and does not leave the old time in place: the
  // whole time becomes 0.
  SetTimeMilliseconds(time, 1000);
  EXPECT_EQ(time, Time(0));
}

// A platform date-time counts days from 1899-12-30, day 693594, and its fraction is a time of day
// that runs forward even when the number is negative. So -1.25 is one day before the base at 6:00,
// not 6 hours before that day. In the other direction 730120 - 693594 = 36526.
TEST(DateTime, PlatformDateTimeConversions) {
  EXPECT_EQ(DateTimeToTimestampValue(-1.25), Timestamp(693593 * kDay + 6 * kHour));
  EXPECT_EQ(DateTimeToDateValue(-1.25), Date(693593));
  EXPECT_EQ(DateTimeToTimeValue(-1.25), T(6, 0));
  EXPECT_EQ(DateTimeToTimestampValue(36526.5), TS(2000, 1, 1, 12, 0));
  // A timestamp with day 0 is a bare time and converts to the fraction alone.
  EXPECT_EQ(TimestampValueToDateTime(Timestamp(6 * kHour)), 0.25);
  EXPECT_EQ(TimestampValueToDateTime(Timestamp(693593 * kDay + 6 * kHour)), -1.25);
  EXPECT_EQ(TimestampValueToDateTime(TS(2000, 1, 1, 12, 0)), 36526.5);
  EXPECT_EQ(DateValueToDateTime(D(1899, 12, 30)), 0.0);
  EXPECT_EQ(DateValueToDateTime(D(2000, 1, 1)), 36526.0);
  EXPECT_EQ(TimeValueToDateTime(T(18, 0)), 0.75);
  // Most milliseconds have no exact binary fraction, so the way back must round to the nearest
  // one; truncating could lose a millisecond.
  for (Int64 ts : {Int64{1} * kDay, 730120 * kDay + 12345678, Int64{MaxDateValue} * kDay}) {
    EXPECT_EQ(DateTimeToTimestampValue(TimestampValueToDateTime(Timestamp(ts))), Timestamp(ts));
  }
  // Negative dates throw here, whereas the calendar functions above return 0 for them.
  EXPECT_THROW(DateValueToDateTime(Date(-1)), EQLXConvertError);
  EXPECT_THROW(TimestampValueToDateTime(Timestamp(-2 * kDay)), EQLXConvertError);
  // NaN compares false with any bound, so a range check has to be written in a way that still
  // rejects it.
  EXPECT_THROW(DateTimeToTimestampValue(std::numeric_limits<double>::quiet_NaN()),
               EQLXConvertError);
  EXPECT_THROW(DateTimeToTimestampValue(1e300), EQLXConvertError);
  // Finite, but far beyond the last day of the calendar.
  EXPECT_THROW(DateTimeToTimestampValue(3e9), EQLXConvertError);
}

TEST(DateTime, CurrentValuesReadTheInjectedClock) {
  // 2009-01-01 00:15:00.250 UTC; local time two hours behind.
  const Int64 unixMs = (Int64{D(2009, 1, 1).Value} - 719163) * kDay + 15 * kMinute + 250;
  // The hook gets milliseconds since 1970-01-01, which is day 719163 in this numbering, and an
  // offset in minutes. The lambda captures unixMs by value, so it does not depend on the local
  // variable.
  platform::SetClockHook([unixMs] { return platform::WallClock{unixMs, -120}; });
  EXPECT_EQ(CurrentTimestampValue(true), TS(2009, 1, 1, 0, 15, 0, 250));
  EXPECT_EQ(CurrentTimestampValue(false), TS(2008, 12, 31, 22, 15, 0, 250));
  EXPECT_EQ(CurrentDateValue(true), D(2009, 1, 1));
  EXPECT_EQ(CurrentDateValue(false), D(2008, 12, 31));
  EXPECT_EQ(CurrentTimeValue(false), T(22, 15, 0, 250));
  // The year follows local time: it is already 2009 in UTC but still 2008 two hours behind.
  EXPECT_EQ(CurrentYearValue(), 2008);
  // Must be reached, or later tests in the same process would see the frozen clock. The checks
  // above are EXPECTs, which carry on after a failure; an ASSERT would return before this line.
  platform::SetClockHook(nullptr);
}

}  // namespace
}  // namespace qlx
