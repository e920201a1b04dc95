/*
 * Converts between calendar fields and linear day, millisecond and month counts, and does interval
 * arithmetic on those counts. Date arithmetic in months decodes a day number to year, month and
 * day, changes the fields and encodes them again, while day-time arithmetic works directly on
 * milliseconds. Interval operands are first cut to the precision of their qualifier, so digits
 * below its smallest field never reach a result. The local helpers widen to Int64 and hold the
 * range checks, and the public functions are mostly thin combinations of them. The normalising
 * helpers depend on their order: month first, then days, because month lengths are looked up by a
 * month from 1 to 12.
 */
#include "qlxdatetime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qlxos.h"

namespace qlx {

namespace {

constexpr Int64 MSecsPerHour = 3600000;
constexpr Int64 MSecsPerMinute = 60000;
constexpr Int64 MSecsPerSecond = 1000;
constexpr Int64 DaysPer400Years = 146097;
// A century without the extra leap day of a 400-year cycle: 100 * 365 + 24. Four of them make
// 146,096, one day short of DaysPer400Years, which is why DecodeDateValue corrects a century count
// of 4.
constexpr Int64 DaysPer100Years = 36524;
constexpr Int64 DaysPer4Years = 1461;
// Day number of 1970-01-01, the origin of the wall clock.
constexpr Int64 UnixEpochDate = 719163;

// Lengths for a common year; DaysInMonth overrides February in leap years.
constexpr Int32 MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Division rounding toward negative infinity, where the built-in operator rounds toward zero: -1 /
// 12 is 0, but FloorDiv(-1, 12) is -1. Borrowing from a larger field relies on this. The divisors
// passed here are positive constants.
Int64 FloorDiv(Int64 a, Int64 b) {
  Int64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// REQUIRES: 1 <= month <= 12 (callers normalise the month first, so the table
// is never indexed out of bounds).
Int32 DaysInMonth(Int64 year, Int64 month) {
  if (month == 2 && YearIsLeap(static_cast<Int32>(year))) return 29;
  return MonthDays[month - 1];
}

// Days from 0001-01-01 to January 1 of year, for any year (floor division
// keeps the proleptic calendar exact below year 1).
Int64 DaysBeforeYear(Int64 year) {
  // Counts the complete years before this one, then their leap days. For 1970, y is 1969: 718,685
  // + 492 - 19 + 4 = 719,162, so January 1 is day 719,163, matching UnixEpochDate.
  const Int64 y = year - 1;
  return y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

Int64 DaysBeforeMonth(Int64 year, Int64 month) {
  Int64 days = 0;
  for (Int64 m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days;
}

bool DateInCalendar(Int64 date) {
  return date >= 1 && date <= MaxDateValue;
}

// The lower bound is midnight of day 1, so a pure time, which has day number 0, is rejected as
// well as a negative value.
bool TimestampInCalendar(Int64 timestamp) {
  return timestamp >= MSecsPerDay && timestamp < (MaxDateValue + Int64{1}) * MSecsPerDay;
}

// Moves whole years out of the month so that it lies in 1 to 12.
void NormalizeMonth(Int64& year, Int64& month) {
  // The month is made zero-based for the division and the floor handles months below 1. Month 14
  // gives 1 year and month 2; month 0 gives -1 year and month 12.
  const Int64 years = FloorDiv(month - 1, 12);
  year += years;
  month -= years * 12;
}

// Moves a day below 1 into the previous months. 400 Gregorian years are
// 146,097 days from any starting month, so whole cycles are skipped at once.
void BorrowDays(Int64& year, Int64& month, Int64& day) {
  // Needs a month already in 1 to 12. March 0 of 2024 steps back to February and becomes 0 + 29 =
  // 29.
  if (day >= 1) return;
  // Leaves fewer than 400 years for the loop below, so a hugely negative day costs no more steps
  // than a moderate one. Dividing 1 - day keeps the result at 1 or less: day -146,096 takes one
  // cycle and lands exactly on 1.
  const Int64 cycles = (1 - day) / DaysPer400Years;
  day += cycles * DaysPer400Years;
  year -= cycles * 400;
  while (day < 1) {
    if (--month < 1) {
      month = 12;
      --year;
    }
    day += DaysInMonth(year, month);
  }
}

// Moves a day beyond its month's end into the following months.
void CarryDays(Int64& year, Int64& month, Int64& day) {
  if (day <= DaysInMonth(year, month)) return;
  // Dividing day - 1 rather than day keeps at least 1 after the cycles are removed; day 146,097
  // itself takes no cycle and is walked month by month.
  const Int64 cycles = (day - 1) / DaysPer400Years;
  day -= cycles * DaysPer400Years;
  year += cycles * 400;
  while (day > DaysInMonth(year, month)) {
    // The length must be subtracted before the month advances, since it belongs to the month being
    // left. January 60 of 2023 becomes February 29, which is still too large, then March 1.
    day -= DaysInMonth(year, month);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

// A day beyond its month's end becomes the last day (clamp) or moves on.
void ClampOrCarryDays(Int64& year, Int64& month, Int64& day, bool clamp) {
  if (clamp) {
    day = std::min<Int64>(day, DaysInMonth(year, month));
  } else {
    CarryDays(year, month, day);
  }
}

// Floor-divides value by base, leaving 0 <= value < base; returns the carry.
Int64 CarryField(Int64& value, Int64 base) {
  // For value -1 and base 1000 the carry is -1 and the value left is 999.
  const Int64 carry = FloorDiv(value, base);
  value -= carry * base;
  return carry;
}

// Brings milliseconds, seconds and minutes into range (borrowing for negative
// fields, carrying for large ones); returns the hours with the carry added.
Int64 CarryIntoHours(TQLXTimeParts& parts) {
  // Works from the smallest field up so that each carry is included before the next field is
  // reduced. 1:00:00 with -1 ms becomes 0:59:59.999. The sums are Int64, so a carry added to an
  // extreme Int32 field cannot overflow.
  Int64 ms = parts.MSecond;
  Int64 second = parts.Second + CarryField(ms, 1000);
  Int64 minute = parts.Minute + CarryField(second, 60);
  const Int64 hour = parts.Hour + CarryField(minute, 60);
  parts.Minute = static_cast<Int32>(minute);
  parts.Second = static_cast<Int32>(second);
  parts.MSecond = static_cast<Int32>(ms);
  return hour;
}

// Months in the qualifier's smallest field; 0 marks a qualifier that is not a year-month one, and
// callers must test it before dividing.
Int64 YearMonthUnit(TQLXSubTypeCode subType) {
  switch (subType) {
    case IQ_MONTH:
    case IQ_YEAR_TO_MONTH:
      return 1;
    case IQ_YEAR:
      return 12;
    default:
      return 0;
  }
}

struct DayTimeField {
  TQLXSubTypeCode Bit;
  Int64 Unit;
};
// Ordered from largest to smallest, and three functions depend on it: DayTimeUnit keeps the last
// match, EncodeDayTimeInterval pairs entries with its fields by index, and DecodeDayTimeInterval
// takes the preceding entry as its modulus.
constexpr DayTimeField DayTimeFields[5] = {{IQ_DAY, MSecsPerDay},
                                           {IQ_HOUR, MSecsPerHour},
                                           {IQ_MINUTE, MSecsPerMinute},
                                           {IQ_SECOND, MSecsPerSecond},
                                           {IQ_MSECOND, 1}};

// Milliseconds of the qualifier's smallest field; 0 for an invalid qualifier.
Int64 DayTimeUnit(TQLXSubTypeCode subType) {
  if (!IsDayTimeQualifier(subType)) return 0;
  Int64 unit = 0;
  for (const auto& field : DayTimeFields) {
    // No early exit: a later match overwrites an earlier one, so the smallest field of the
    // qualifier remains.
    if (subType & field.Bit) unit = field.Unit;
  }
  return unit;
}

// Decoding with the qualifier and encoding again: the count cut toward zero
// to the qualifier's precision (0 for an invalid qualifier).
Int64 ReshapeYearMonth(Int64 months, TQLXSubTypeCode subType) {
  const Int64 unit = YearMonthUnit(subType);
  return unit == 0 ? 0 : months / unit * unit;
}

// The day-time counterpart of ReshapeYearMonth. 5,400,000 ms (90 minutes) under IQ_HOUR becomes
// 3,600,000, and -5,400,000 becomes -3,600,000.
Int64 ReshapeDayTime(Int64 milliseconds, TQLXSubTypeCode subType) {
  const Int64 unit = DayTimeUnit(subType);
  return unit == 0 ? 0 : milliseconds / unit * unit;
}

Int32 CheckedInt32(Int64 value) {
  if (value < INT32_MIN || value > INT32_MAX) RaiseIntegerOverflow();
  return static_cast<Int32>(value);
}

// Date moved by a number of months, the day clamped to the month's end; 0
// when the date or the result lies outside the calendar.
Int32 ShiftDateByMonths(Int32 date, Int64 months) {
  if (!DateInCalendar(date)) return 0;
  TQLXDateParts parts;
  DecodeDateValue(Date(date), parts);
  // A zero-based month count makes the shift a plain addition. For 2024-01-31 plus 1 month it is
  // 24,289, which splits into year 2024 and month 2, and the day is clamped to 29.
  const Int64 count = Int64{parts.Year} * 12 + (parts.Month - 1) + months;
  const Int64 year = FloorDiv(count, 12);
  if (year < 1 || year > 9999) return 0;
  TQLXDateParts shifted{static_cast<Int32>(year), static_cast<Int32>(count - year * 12 + 1),
                        parts.Day};
  Date result;
  // The result needs no test: year and month are in range by now, the day is at least 1 and
  // clamping handles a day that is too large.
  EncodeDateValue(shifted, result, true);
  return result.Value;
}

// Only the date part moves; the time of day is added back unchanged. A 0 from ShiftDateByMonths
// must be caught first, or the result would be a bare time instead of 0.
Timestamp ShiftTimestampByMonths(Timestamp timestamp, Int64 months) {
  if (!TimestampInCalendar(timestamp.Value)) return Timestamp(0);
  const Int32 date = ShiftDateByMonths(TimestampToDate(timestamp).Value, months);
  if (date == 0) return Timestamp(0);
  return Timestamp(date * MSecsPerDay + TimestampToTime(timestamp).Value);
}

// Time moved by the hours to milliseconds of a reshaped interval, wrapped
// around midnight; 0 for a time that is not within one day.
Time ShiftTime(Time time, Int64 milliseconds) {
  if (time.Value < 0 || time.Value >= MSecsPerDay) return Time(0);
  // Reducing the interval to less than a day first keeps the sum far from overflow. 01:00 moved by
  // -2 hours gives -3,600,000, and adding a day yields 82,800,000, which is 23:00. An interval of
  // whole days leaves the time as it is.
  Int64 result = (time.Value + milliseconds % MSecsPerDay) % MSecsPerDay;
  if (result < 0) result += MSecsPerDay;
  return Time(static_cast<Int32>(result));
}

Timestamp ShiftTimestamp(Timestamp timestamp, Int64 milliseconds) {
  Int64 result;
  // The order of the tests matters: result is written by the addition, so it may be checked only
  // after that has run without overflow.
  if (!TimestampInCalendar(timestamp.Value) ||
      __builtin_add_overflow(timestamp.Value, milliseconds, &result) ||
      !TimestampInCalendar(result)) {
    return Timestamp(0);
  }
  return Timestamp(result);
}

Int64 CheckedDifference(Int64 a, Int64 b) {
  Int64 result;
  if (__builtin_sub_overflow(a, b, &result)) RaiseIntegerOverflow();
  return result;
}

// Returns count * factor * unit, checking both products, since the count may still fit when its
// conversion back to the base unit does not.
Int64 ScaleCount(Int64 count, Int64 factor, Int64 unit) {
  Int64 result;
  if (__builtin_mul_overflow(count, factor, &result) ||
      __builtin_mul_overflow(result, unit, &result)) {
    RaiseIntegerOverflow();
  }
  return result;
}

Int64 DivideCount(Int64 count, Int64 divisor, Int64 unit) {
  if (divisor == 0) RaiseDivisionByZero();
  // The one quotient that does not fit in Int64. In other cases the quotient is no larger in
  // magnitude than the count, so multiplying by the unit the caller divided by cannot overflow.
  if (count == INT64_MIN && divisor == -1) RaiseIntegerOverflow();
  return count / divisor * unit;
}

}  // namespace

Timestamp DateToTimestamp(Date date) {
  return Timestamp(date.Value * MSecsPerDay);
}

// The day number stays 0, which TimestampValueToDateTime recognises as a pure time.
Timestamp TimeToTimestamp(Time time) {
  return Timestamp(time.Value);
}

Date TimestampToDate(Timestamp timestamp) {
  return Date(static_cast<Int32>(timestamp.Value / MSecsPerDay));
}

Time TimestampToTime(Timestamp timestamp) {
  return Time(static_cast<Int32>(timestamp.Value % MSecsPerDay));
}

// Counts from month 0 of year 0, so only differences between two counts are meaningful. A date of
// 0 or less decodes to zeros and counts as -1.
Int32 DateToMonthCount(Date date) {
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  return parts.Year * 12 + parts.Month - 1;
}

// The difference is taken in milliseconds and then cut toward zero: -1,500 ms gives -1.
Int64 TimestampDifferenceSeconds(Timestamp t1, Timestamp t2) {
  return CheckedDifference(t1.Value, t2.Value) / MSecsPerSecond;
}

bool EncodeDateValue(const TQLXDateParts& parts, Date& date, bool clamp) {
  // Set before any check so that each failing return leaves 0 in the output.
  date = Date(0);
  // The month must be checked before DaysInMonth uses it as a table index.
  if (parts.Day <= 0 || parts.Month <= 0 || parts.Year <= 0 || parts.Year > 9999 ||
      parts.Month > 12) {
    return false;
  }
  Int32 day = parts.Day;
  const Int32 length = DaysInMonth(parts.Year, parts.Month);
  if (day > length) {
    if (!clamp) return false;
    day = length;
  }
  date = Date(static_cast<Int32>(DaysBeforeYear(parts.Year) +
                                 DaysBeforeMonth(parts.Year, parts.Month) + day));
  return true;
}

// Accepts only a time within one day, so the largest result is 86,399,999; leap seconds are
// refused. As in EncodeDateValue, the output is zeroed first.
bool EncodeTimeValue(const TQLXTimeParts& parts, Time& time) {
  time = Time(0);
  if (parts.Hour < 0 || parts.Hour >= 24 || parts.Minute < 0 || parts.Minute >= 60 ||
      parts.Second < 0 || parts.Second >= 60 || parts.MSecond < 0 || parts.MSecond >= 1000) {
    return false;
  }
  time = Time(static_cast<Int32>(parts.Hour * MSecsPerHour + parts.Minute * MSecsPerMinute +
                                 parts.Second * MSecsPerSecond + parts.MSecond));
  return true;
}

bool EncodeTimestampValue(const TQLXTimestampParts& parts, Timestamp& timestamp, bool clamp) {
  timestamp = Timestamp(0);
  Date date;
  Time time;
  // Clamping applies to the day alone; an out-of-range time field fails the whole encoding, and
  // the timestamp keeps the 0 set above.
  if (!EncodeDateValue({parts.Year, parts.Month, parts.Day}, date, clamp) ||
      !EncodeTimeValue({parts.Hour, parts.Minute, parts.Second, parts.MSecond}, time)) {
    return false;
  }
  timestamp = Timestamp(date.Value * MSecsPerDay + time.Value);
  return true;
}

YearMonthInterval EncodeYearMonthInterval(const TQLXYearMonthParts& parts) {
  return YearMonthInterval(CheckedInt32(Int64{parts.Years} * 12 + parts.Months));
}

// Fields may differ in sign, so 1 day and -1 hour gives 23 hours. Both the scaling and the running
// sum are checked, because the Int64 fields can exceed the range even before they are added.
DayTimeInterval EncodeDayTimeInterval(const TQLXDayTimeParts& parts) {
  const Int64 fields[5] = {parts.Days, parts.Hours, parts.Minutes, parts.Seconds, parts.MSeconds};
  Int64 total = 0;
  for (int i = 0; i < 5; ++i) {
    Int64 term;
    if (__builtin_mul_overflow(fields[i], DayTimeFields[i].Unit, &term) ||
        __builtin_add_overflow(total, term, &total)) {
      RaiseIntegerOverflow();
    }
  }
  return DayTimeInterval(total);
}

void DecodeDateValue(Date date, TQLXDateParts& parts) {
  parts = TQLXDateParts{};
  if (date.Value <= 0) return;
  // Zero-based, so that the divisions below split whole cycles cleanly. Day 146,097 gives n =
  // 146,096: 4 centuries corrected to 3, then 24 four-year groups, then 4 years corrected to 3,
  // ending at December 31 of year 400.
  Int64 n = date.Value - 1;
  Int64 year = 1 + n / DaysPer400Years * 400;
  n %= DaysPer400Years;
  Int64 centuries = n / DaysPer100Years;
  Int64 r = n % DaysPer100Years;
  // Without this the last day would be counted into a fifth century and come out as a day of the
  // following year.
  if (centuries == 4) {  // the last day of a 400-year cycle
    centuries = 3;
    r += DaysPer100Years;
  }
  year += centuries * 100 + r / DaysPer4Years * 4;
  r %= DaysPer4Years;
  Int64 years = r / 365;
  r %= 365;
  if (years == 4) {  // the last day of a leap year
    years = 3;
    r += 365;
  }
  year += years;
  // The remainder is a zero-based day of the year; month lengths are removed until it falls inside
  // a month, and 1 is added for the day.
  Int64 month = 1;
  while (r >= DaysInMonth(year, month)) r -= DaysInMonth(year, month++);
  parts.Year = static_cast<Int32>(year);
  parts.Month = static_cast<Int32>(month);
  parts.Day = static_cast<Int32>(r + 1);
}

void DecodeTimeValue(Time time, TQLXTimeParts& parts) {
  const Int32 t = time.Value;
  parts.Hour = static_cast<Int32>(t / MSecsPerHour);
  parts.Minute = static_cast<Int32>(t / MSecsPerMinute % 60);
  parts.Second = static_cast<Int32>(t % MSecsPerMinute / MSecsPerSecond);
  parts.MSecond = static_cast<Int32>(t % MSecsPerSecond);
}

// A timestamp with day number 0 gives a date of zeros while its time fields are still filled.
void DecodeTimestampValue(Timestamp timestamp, TQLXTimestampParts& parts) {
  TQLXDateParts date;
  TQLXTimeParts time;
  DecodeDateValue(TimestampToDate(timestamp), date);
  DecodeTimeValue(TimestampToTime(timestamp), time);
  parts = {date.Year, date.Month, date.Day, time.Hour, time.Minute, time.Second, time.MSecond};
}

// Remainders follow the sign of the count: -14 under IQ_YEAR_TO_MONTH gives -1 year and -2 months,
// and under IQ_YEAR the -2 months are dropped.
void DecodeYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                             TQLXYearMonthParts& parts) {
  const Int32 months = interval.Value;
  switch (subType) {
    case IQ_MONTH:
      parts = {0, months};
      break;
    case IQ_YEAR:
      parts = {months / 12, 0};
      break;
    case IQ_YEAR_TO_MONTH:
      parts = {months / 12, months % 12};
      break;
    default:
      break;
  }
}

// Walks from the largest field to the smallest. 90,061,001 ms under a qualifier of hour to second
// gives 25 hours, 1 minute and 1 second: the day is folded into the hours and the last millisecond
// is dropped.
void DecodeDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                           TQLXDayTimeParts& parts) {
  if (!IsDayTimeQualifier(subType)) return;
  const Int64 ms = interval.Value;
  Int64 fields[5] = {0, 0, 0, 0, 0};
  // True until the first field of the qualifier is found. It also guards the i - 1 index in the
  // loop, which is used only once an earlier field has been passed.
  bool largest = true;
  for (int i = 0; i < 5; ++i) {
    if (!(subType & DayTimeFields[i].Bit)) continue;
    // The largest field takes the whole excess; the others their usual range.
    const Int64 above = largest ? ms : ms % DayTimeFields[i - 1].Unit;
    fields[i] = above / DayTimeFields[i].Unit;
    largest = false;
  }
  parts = {static_cast<Int32>(fields[0]), fields[1], fields[2], fields[3], fields[4]};
}

void NormalizeDateParts(TQLXDateParts& parts, bool clamp) {
  Int64 year = parts.Year;
  Int64 month = parts.Month;
  Int64 day = parts.Day;
  // The month comes first because the day steps look up month lengths. Month 14, day 31 of 2023
  // becomes February 31 of 2024, then February 29 with clamp or March 2 without.
  NormalizeMonth(year, month);
  BorrowDays(year, month, day);
  ClampOrCarryDays(year, month, day, clamp);
  parts = {static_cast<Int32>(year), static_cast<Int32>(month), static_cast<Int32>(day)};
}

// The hours absorb the final carry and may end up negative or above 23; only
// NormalizeTimestampParts has a day to pass them on to.
void NormalizeTimeParts(TQLXTimeParts& parts) {
  parts.Hour = static_cast<Int32>(CarryIntoHours(parts));
}

void NormalizeTimestampParts(TQLXTimestampParts& parts, bool clamp) {
  TQLXTimeParts time{parts.Hour, parts.Minute, parts.Second, parts.MSecond};
  Int64 hour = CarryIntoHours(time);
  // Leaves the hour in 0 to 23; days is negative when the time fields borrowed from the date. With
  // clamp, January 31 of 2024 at 25:00 gives 1 day and hour 1, so day 32 rolls over to February 1
  // at 01:00.
  const Int64 days = CarryField(hour, 24);
  Int64 year = parts.Year;
  Int64 month = parts.Month;
  Int64 day = parts.Day + days;
  NormalizeMonth(year, month);
  BorrowDays(year, month, day);
  // Days carried from the hours roll into the next months whatever clamp
  // says; only a day that was already beyond its month's end is clamped.
  if (days > 0) CarryDays(year, month, day);
  ClampOrCarryDays(year, month, day, clamp);
  parts = {static_cast<Int32>(year),
           static_cast<Int32>(month),
           static_cast<Int32>(day),
           static_cast<Int32>(hour),
           time.Minute,
           time.Second,
           time.MSecond};
}

Date AddYearMonthIntervalToDate(Date date, YearMonthInterval interval, TQLXSubTypeCode subType) {
  return Date(ShiftDateByMonths(date.Value, ReshapeYearMonth(interval.Value, subType)));
}

Date SubtractYearMonthIntervalFromDate(Date date, YearMonthInterval interval,
                                       TQLXSubTypeCode subType) {
  // The negation is done in Int64, so even the lowest Int32 interval has a positive counterpart.
  return Date(ShiftDateByMonths(date.Value, -ReshapeYearMonth(interval.Value, subType)));
}

Timestamp AddYearMonthIntervalToTimestamp(YearMonthInterval interval, TQLXSubTypeCode subType,
                                          Timestamp timestamp) {
  return ShiftTimestampByMonths(timestamp, ReshapeYearMonth(interval.Value, subType));
}

Timestamp SubtractYearMonthIntervalFromTimestamp(YearMonthInterval interval,
                                                 TQLXSubTypeCode subType, Timestamp timestamp) {
  return ShiftTimestampByMonths(timestamp, -ReshapeYearMonth(interval.Value, subType));
}

Time AddDayTimeIntervalToTime(Time time, TQLXSubTypeCode subType, DayTimeInterval interval) {
  return ShiftTime(time, ReshapeDayTime(interval.Value, subType));
}

Time SubtractDayTimeIntervalFromTime(Time time, TQLXSubTypeCode subType, DayTimeInterval interval) {
  // Reduced to less than a day before negating, because the lowest Int64 value cannot be negated.
  // Whole days do not matter to a time that wraps.
  return ShiftTime(time, -(ReshapeDayTime(interval.Value, subType) % MSecsPerDay));
}

Timestamp AddDayTimeIntervalToTimestamp(TQLXSubTypeCode subType, DayTimeInterval interval,
                                        Timestamp timestamp) {
  return ShiftTimestamp(timestamp, ReshapeDayTime(interval.Value, subType));
}

Timestamp SubtractDayTimeIntervalFromTimestamp(TQLXSubTypeCode subType, DayTimeInterval interval,
                                               Timestamp timestamp) {
  const Int64 ms = ReshapeDayTime(interval.Value, subType);
  if (ms == INT64_MIN) return Timestamp(0);  // lies outside the calendar either way
  return ShiftTimestamp(timestamp, -ms);
}

// Widened before subtracting; the difference of two Int32 day numbers still fits in Int64 once it
// is expressed in milliseconds.
DayTimeInterval DateDifferenceDayTime(Date date1, Date date2, TQLXSubTypeCode subType) {
  const Int64 days = Int64{date1.Value} - date2.Value;
  return DayTimeInterval(ReshapeDayTime(days * MSecsPerDay, subType));
}

// Compares year and month only and ignores the day: from January 31 to February 1 counts as one
// month. The count is then cut to the qualifier, so 14 months under IQ_YEAR becomes 12.
YearMonthInterval DateDifferenceYearMonth(Date date1, Date date2, TQLXSubTypeCode subType) {
  const Int64 months = Int64{DateToMonthCount(date1)} - DateToMonthCount(date2);
  return YearMonthInterval(CheckedInt32(ReshapeYearMonth(months, subType)));
}

DayTimeInterval TimeDifference(Time time1, Time time2, TQLXSubTypeCode subType) {
  return DayTimeInterval(ReshapeDayTime(Int64{time1.Value} - time2.Value, subType));
}

// Raises on overflow instead of returning 0, because timestamps are not checked against the
// calendar here.
DayTimeInterval TimestampDifference(TQLXSubTypeCode subType, Timestamp timestamp1,
                                    Timestamp timestamp2) {
  return DayTimeInterval(
      ReshapeDayTime(CheckedDifference(timestamp1.Value, timestamp2.Value), subType));
}

YearMonthInterval MultiplyYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                                            Int32 factor) {
  const Int64 unit = YearMonthUnit(subType);
  if (unit == 0) return YearMonthInterval(0);
  // The cut happens before scaling: 30 months under IQ_YEAR times 3 is 2 years * 3 = 72 months,
  // not 90. ScaleCount guards the Int64 range and CheckedInt32 the narrower one of the interval.
  return YearMonthInterval(CheckedInt32(ScaleCount(interval.Value / unit, factor, unit)));
}

YearMonthInterval DivideYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                                          Int64 divisor) {
  // Tested before the qualifier, so a zero divisor raises even where an invalid qualifier would
  // otherwise give 0.
  if (divisor == 0) RaiseDivisionByZero();
  const Int64 unit = YearMonthUnit(subType);
  if (unit == 0) return YearMonthInterval(0);
  // The quotient is cut to whole units as well: 60 months under IQ_YEAR divided by 2 is 5 / 2 = 2
  // years, so 24 months.
  return YearMonthInterval(CheckedInt32(DivideCount(interval.Value / unit, divisor, unit)));
}

DayTimeInterval MultiplyDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                                        Int64 factor) {
  const Int64 unit = DayTimeUnit(subType);
  if (unit == 0) return DayTimeInterval(0);
  return DayTimeInterval(ScaleCount(interval.Value / unit, factor, unit));
}

DayTimeInterval DivideDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                                      Int64 divisor) {
  if (divisor == 0) RaiseDivisionByZero();
  const Int64 unit = DayTimeUnit(subType);
  if (unit == 0) return DayTimeInterval(0);
  // One hour under IQ_HOUR divided by 2 gives 0, while under IQ_MINUTE it gives 30 minutes.
  return DayTimeInterval(DivideCount(interval.Value / unit, divisor, unit));
}

bool YearIsLeap(Int32 year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

Date LastDayOfMonthValue(Date date) {
  if (!DateInCalendar(date.Value)) return Date(0);
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  // Subtracting the day gives the last day of the previous month; adding this month's length
  // reaches its end.
  return Date(date.Value - parts.Day + DaysInMonth(parts.Year, parts.Month));
}

Int32 DayOfWeekValue(Date date) {
  if (date.Value <= 0) return 0;
  // Works because day 1 is a Monday. Day 719,163 gives 719,162 % 7 + 1 = 4, a Thursday. There is
  // no upper limit, since FirstWeekStart asks for January 1 of year 10000.
  return (date.Value - 1) % 7 + 1;
}

Int32 DayOfYearValue(Date date) {
  if (!DateInCalendar(date.Value)) return 0;
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  return static_cast<Int32>(date.Value - DaysBeforeYear(parts.Year));
}

Date FirstWeekStart(Int32 year) {
  // Year 10000 is still needed for the last week of 9999.
  if (year < 1 || year > 10000) return Date(0);
  const Int64 january1 = DaysBeforeYear(year) + 1;
  // First Monday on or after January 1. In 2020 January 1 is a Wednesday, giving January 6; that
  // is later than January 4, so the week starts on December 30, 2019. In 2021 the first Monday is
  // January 4 and stays.
  Int64 monday = january1 + (8 - DayOfWeekValue(Date(static_cast<Int32>(january1)))) % 7;
  if (monday > january1 + 3) monday -= 7;  // week 1 holds January 4
  return Date(static_cast<Int32>(monday));
}

Int32 WeekOfYearValue(Date date) {
  if (!DateInCalendar(date.Value)) return 0;
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  // The next year is tried first because the last days of December can already belong to its week
  // 1, as December 31, 2024 does.
  Date start = FirstWeekStart(parts.Year + 1);
  if (date < start) {
    start = FirstWeekStart(parts.Year);
    // Early January can belong to the last week of the previous year. This never asks for year 0,
    // since January 1 of year 1 is a Monday and starts its own week 1.
    if (date < start) start = FirstWeekStart(parts.Year - 1);
  }
  // One-based day within the week year, divided by 7 rounding up. January 1, 2021 is day 369 from
  // December 30, 2019, which gives 52 + 1 = 53.
  const Int32 f = date.Value - start.Value + 1;
  return f / 7 + (f % 7 != 0 ? 1 : 0);
}

bool IsNthWeekdayOfMonth(Date date, Int32 which, Int32 weekday) {
  if (!DateInCalendar(date.Value) || which < 1 || which > 5 || weekday < 1 || weekday > 7) {
    return false;
  }
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  const Int32 length = DaysInMonth(parts.Year, parts.Month);
  const Int32 first = date.Value - parts.Day + 1;
  Int32 day;
  if (which == 5) {
    // Steps back from the month's last day to the wanted weekday; adding 7 keeps the remainder
    // non-negative. May 31, 2024 is a Friday, so the last Monday is 31 - 4 = 27.
    day = length - (DayOfWeekValue(Date(first + length - 1)) - weekday + 7) % 7;
  } else {
    // Steps forward from the first of the month, then by whole weeks. November 1, 2024 is a
    // Friday, so the fourth Thursday is 1 + 6 + 21 = 28.
    day = 1 + (weekday - DayOfWeekValue(Date(first)) + 7) % 7 + 7 * (which - 1);
  }
  return day <= length && day == parts.Day;
}

void SetTimeMilliseconds(Time& time, Int32 mSecond) {
  TQLXTimeParts parts;
  DecodeTimeValue(time, parts);
  parts.MSecond = mSecond;
  // The returned flag can be ignored, as EncodeTimeValue has already set time to 0 on failure.
  EncodeTimeValue(parts, time);
}

// Reads the clock once, so date and time agree. Calling CurrentDateValue and CurrentTimeValue
// separately can straddle midnight; take one timestamp and split it when both are needed.
Timestamp CurrentTimestampValue(bool utc) {
  const platform::WallClock now = platform::Now();
  const Int64 offset = utc ? 0 : Int64{now.LocalOffsetMinutes} * MSecsPerMinute;
  return Timestamp(UnixEpochDate * MSecsPerDay + now.UnixMilliseconds + offset);
}

Date CurrentDateValue(bool utc) {
  return TimestampToDate(CurrentTimestampValue(utc));
}

Time CurrentTimeValue(bool utc) {
  return TimestampToTime(CurrentTimestampValue(utc));
}

Int32 CurrentYearValue() {
  TQLXDateParts parts;
  DecodeDateValue(CurrentDateValue(false), parts);
  return parts.Year;
}

Timestamp DateTimeToTimestampValue(double dateTime) {
  Int64 m;
  // Rounded to the nearest millisecond before splitting, so a fraction just below a full day
  // carries into the day number instead of being cut off.
  if (!TryTruncateFloatToInt64(std::round(static_cast<long double>(dateTime) * MSecsPerDay), m)) {
    throw EQLXConvertError("Date-time value out of range");
  }
  // The division cuts toward zero, matching a format whose fraction never counts backwards. For
  // -1.25, m is -108,000,000: the day is one before DateTimeDelta and the time is 06:00.
  const Int64 day = DateTimeDelta + m / MSecsPerDay;
  if (day < INT32_MIN || day > INT32_MAX) throw EQLXConvertError("Date-time value out of range");
  Int64 time = m % MSecsPerDay;
  if (time < 0) time = -time;  // the fraction is the time of day on either side of day 0
  return Timestamp(day * MSecsPerDay + time);
}

Date DateTimeToDateValue(double dateTime) {
  return TimestampToDate(DateTimeToTimestampValue(dateTime));
}

Time DateTimeToTimeValue(double dateTime) {
  return TimestampToTime(DateTimeToTimestampValue(dateTime));
}

double TimestampValueToDateTime(Timestamp timestamp) {
  Int64 day = timestamp.Value / MSecsPerDay;
  // Treated as day 0 of the floating-point format, so that only the fraction remains. It must
  // precede the check below, which would otherwise reject it.
  if (day == 0) day = DateTimeDelta;  // a pure time
  if (day < 1) throw EQLXConvertError("Invalid timestamp");
  const Int64 time = timestamp.Value % MSecsPerDay;
  const Int64 days = (day - DateTimeDelta) * MSecsPerDay;
  // Before day 0 the time is subtracted so that the fraction grows away from zero: one day before
  // at 06:00 is -86,400,000 - 21,600,000, giving -1.25. This mirrors DateTimeToTimestampValue.
  const long double total = days < 0 ? days - time : days + time;
  return static_cast<double>(total / MSecsPerDay);
}

// Date 0 becomes timestamp 0, which is taken as a pure time and gives 0.0 instead of an error;
// negative dates raise.
double DateValueToDateTime(Date date) {
  return TimestampValueToDateTime(DateToTimestamp(date));
}

double TimeValueToDateTime(Time time) {
  return static_cast<double>(static_cast<long double>(time.Value) / MSecsPerDay);
}

}  // namespace qlx
