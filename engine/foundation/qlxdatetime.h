// Calendar arithmetic on the engine's date, time and interval integers.
//
// A date is a day number (1 = 0001-01-01, proleptic Gregorian, years 1 to
// 9999); a time is milliseconds since midnight; a timestamp is day number *
// 86,400,000 + time; a year-month interval counts months and a day-time
// interval milliseconds, both possibly negative (every decoded field then
// carries the sign). Each encoding has its own thin type so that the argument
// orders of the routines below cannot be swapped by accident.
//
// Encoders report failure by returning false with an output of 0; the
// arithmetic routines pass that 0 on ("no date", midnight, a zero timestamp).
// A date of 0 or less is "no date": arithmetic on it gives 0.
// Stateless and reentrant; the clock is read through platform::Now().
#pragma once

#include <compare>

#include "qlxmath.h"
#include "qlxtype.h"
#include "qlxtypes.h"

namespace qlx {

// A distinct integer type per encoding: explicit construction, no arithmetic.
template <typename Tag, typename Rep>
struct TQLXCalendarInteger {
  Rep Value = 0;
  constexpr TQLXCalendarInteger() = default;
  constexpr explicit TQLXCalendarInteger(Rep value) : Value(value) {}
  friend constexpr auto operator<=>(const TQLXCalendarInteger&,
                                    const TQLXCalendarInteger&) = default;
};

using Date = TQLXCalendarInteger<struct DateTag, Int32>;
using Time = TQLXCalendarInteger<struct TimeTag, Int32>;
using Timestamp = TQLXCalendarInteger<struct TimestampTag, Int64>;
using YearMonthInterval = TQLXCalendarInteger<struct YearMonthIntervalTag, Int32>;
using DayTimeInterval = TQLXCalendarInteger<struct DayTimeIntervalTag, Int64>;

constexpr Int64 MSecsPerDay = 86400000;
// Day number of 1899-12-30, day 0 of the platform's floating-point date-time.
constexpr Int32 DateTimeDelta = 693594;
// Day number of 9999-12-31, the last encodable date.
constexpr Int32 MaxDateValue = 3652059;

struct TQLXDateParts {
  Int32 Year = 0;
  Int32 Month = 0;
  Int32 Day = 0;
};

struct TQLXTimeParts {
  Int32 Hour = 0;
  Int32 Minute = 0;
  Int32 Second = 0;
  Int32 MSecond = 0;
};

struct TQLXTimestampParts {
  Int32 Year = 0;
  Int32 Month = 0;
  Int32 Day = 0;
  Int32 Hour = 0;
  Int32 Minute = 0;
  Int32 Second = 0;
  Int32 MSecond = 0;
};

struct TQLXYearMonthParts {
  Int32 Years = 0;
  Int32 Months = 0;
};

struct TQLXDayTimeParts {
  Int32 Days = 0;
  Int64 Hours = 0;
  Int64 Minutes = 0;
  Int64 Seconds = 0;
  Int64 MSeconds = 0;
};

// The platform's conversion error: a day number below 1 given to the
// platform's floating-point date-time, or a date-time outside the range of
// day numbers. Like EQLXArithmeticError it is not an engine error.
class EQLXConvertError : public EQLXBaseException {
 public:
  using EQLXBaseException::EQLXBaseException;
};

// Conversions between encodings.
Timestamp DateToTimestamp(Date date);
Timestamp TimeToTimestamp(Time time);
Date TimestampToDate(Timestamp timestamp);  // division toward zero
Time TimestampToTime(Timestamp timestamp);  // remainder of that division
Int32 DateToMonthCount(Date date);          // Year * 12 + Month - 1
Int64 TimestampDifferenceSeconds(Timestamp t1, Timestamp t2);

// Encoders. With clamp a day beyond the month's end becomes its last day.
bool EncodeDateValue(const TQLXDateParts& parts, Date& date, bool clamp);
bool EncodeTimeValue(const TQLXTimeParts& parts, Time& time);
bool EncodeTimestampValue(const TQLXTimestampParts& parts, Timestamp& timestamp, bool clamp);
// Raise EQLXArithmeticError when the count leaves its integer range.
YearMonthInterval EncodeYearMonthInterval(const TQLXYearMonthParts& parts);
DayTimeInterval EncodeDayTimeInterval(const TQLXDayTimeParts& parts);

// Decoders. A date of 0 or less decodes to 0/0/0; a time of a day or more
// gives an hour of 24 or more. The interval decoders fill the fields of the
// qualifier (the largest takes the whole excess, what lies below the
// smallest is dropped) and leave the parts alone for an invalid qualifier.
void DecodeDateValue(Date date, TQLXDateParts& parts);
void DecodeTimeValue(Time time, TQLXTimeParts& parts);
void DecodeTimestampValue(Timestamp timestamp, TQLXTimestampParts& parts);
void DecodeYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                             TQLXYearMonthParts& parts);
void DecodeDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                           TQLXDayTimeParts& parts);

// Bring out-of-range fields into range by borrowing and carrying. With
// clamp a day beyond its month's end becomes the last day instead of moving
// into the next month. Hours of a time are not brought into any range.
void NormalizeDateParts(TQLXDateParts& parts, bool clamp);
void NormalizeTimeParts(TQLXTimeParts& parts);
void NormalizeTimestampParts(TQLXTimestampParts& parts, bool clamp);

// Interval arithmetic: a result outside the calendar is 0. Adding months
// clamps the day to the month's end; a time wraps around midnight.
Date AddYearMonthIntervalToDate(Date date, YearMonthInterval interval, TQLXSubTypeCode subType);
Date SubtractYearMonthIntervalFromDate(Date date, YearMonthInterval interval,
                                       TQLXSubTypeCode subType);
Timestamp AddYearMonthIntervalToTimestamp(YearMonthInterval interval, TQLXSubTypeCode subType,
                                          Timestamp timestamp);
Timestamp SubtractYearMonthIntervalFromTimestamp(YearMonthInterval interval,
                                                 TQLXSubTypeCode subType, Timestamp timestamp);
Time AddDayTimeIntervalToTime(Time time, TQLXSubTypeCode subType, DayTimeInterval interval);
Time SubtractDayTimeIntervalFromTime(Time time, TQLXSubTypeCode subType, DayTimeInterval interval);
Timestamp AddDayTimeIntervalToTimestamp(TQLXSubTypeCode subType, DayTimeInterval interval,
                                        Timestamp timestamp);
Timestamp SubtractDayTimeIntervalFromTimestamp(TQLXSubTypeCode subType, DayTimeInterval interval,
                                               Timestamp timestamp);

// Differences, cut to the precision of the qualifier.
DayTimeInterval DateDifferenceDayTime(Date date1, Date date2, TQLXSubTypeCode subType);
YearMonthInterval DateDifferenceYearMonth(Date date1, Date date2, TQLXSubTypeCode subType);
DayTimeInterval TimeDifference(Time time1, Time time2, TQLXSubTypeCode subType);
DayTimeInterval TimestampDifference(TQLXSubTypeCode subType, Timestamp timestamp1,
                                    Timestamp timestamp2);

// Scaling: the interval cut to its qualifier, its count in units of the
// qualifier's smallest field multiplied or divided (toward zero). A divisor of
// 0 or a result outside the interval's range raises EQLXArithmeticError.
YearMonthInterval MultiplyYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                                            Int32 factor);
YearMonthInterval DivideYearMonthInterval(YearMonthInterval interval, TQLXSubTypeCode subType,
                                          Int64 divisor);
DayTimeInterval MultiplyDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                                        Int64 factor);
DayTimeInterval DivideDayTimeInterval(TQLXSubTypeCode subType, DayTimeInterval interval,
                                      Int64 divisor);

// Calendar helpers. Dates of 0 or less give 0 (false for the predicate).
bool YearIsLeap(Int32 year);
Date LastDayOfMonthValue(Date date);
Int32 DayOfWeekValue(Date date);  // 1 Monday to 7 Sunday
Int32 DayOfYearValue(Date date);
Date FirstWeekStart(Int32 year);   // Monday of ISO week 1
Int32 WeekOfYearValue(Date date);  // ISO 8601, 1 to 53
// Which 1 to 4: the Which-th such weekday of the month; 5: the last one.
bool IsNthWeekdayOfMonth(Date date, Int32 which, Int32 weekday);
// Replaces the millisecond field; an invalid result gives time 0.
void SetTimeMilliseconds(Time& time, Int32 mSecond);

// Current values from the wall clock, in UTC or local time.
Date CurrentDateValue(bool utc);
Time CurrentTimeValue(bool utc);
Timestamp CurrentTimestampValue(bool utc);
Int32 CurrentYearValue();

// The platform's floating-point date-time (days since 1899-12-30, the
// fraction the time of day; a negative value keeps a positive time).
Timestamp DateTimeToTimestampValue(double dateTime);
Date DateTimeToDateValue(double dateTime);
Time DateTimeToTimeValue(double dateTime);
// Raise EQLXConvertError for a day number below 1 (day 0 is a pure time).
double TimestampValueToDateTime(Timestamp timestamp);
double DateValueToDateTime(Date date);
double TimeValueToDateTime(Time time);

}  // namespace qlx
