/*
 * Pins how values convert between the engine's column types through getters, setters, assignment,
 * variants and comparison. In the two matrices Probe turns each call into one text cell, with a
 * raised error reduced to a letter, and Row joins the cells for a single comparison. Expected
 * cells are positional, so a new getter or target must be inserted at the same place in every row.
 * The same units recur in the expected numbers: dates count days with 0001-01-01 as 1, times,
 * timestamps and day-time intervals count milliseconds, year-month intervals count months, and
 * decimals count ten-thousandths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qlxdatetime.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxvalue.h"
#include "value_test_storage.h"

namespace qlx {
namespace {

using test::MakeValue;
using test::TestValue;
using ValuePtr = std::unique_ptr<TestValue>;

// NaN is unequal to itself, so the tests look at it as text ("nan" or "NAN") or through Compare,
// not with EXPECT_EQ on the double.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "C" for the conversion error, "R" for the range error, else the result.
std::string Probe(const std::function<std::string()>& read) {
  // The engine wraps the reason in an outer message that quotes the value, hence the search for a
  // phrase instead of an exact match. A message with neither phrase comes back whole behind a "?",
  // so it shows up in the failed row.
  try {
    return read();
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecValue);
    if (e.ErrorMsg().find("out of the range") != std::string::npos) return "R";
    if (e.ErrorMsg().find("conversion error") != std::string::npos) return "C";
    return "?" + e.ErrorMsg();
  }
}

// Ten significant digits drop the last bits of a double: the Int64 maximum prints as
// 9.223372037e+18. The exponent has printf's form, so 1e300 gives "1e+300" here but "1E300" from
// GetAsString.
std::string Number(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", d);
  return text;
}

// Comparing one joined string makes a wrong cell fail once and appear next to its neighbours,
// which helps to find the column.
std::string Row(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& cell : cells) text += (text.empty() ? "" : " | ") + cell;
  return text;
}

// A non-NULL value of the type holding the datum that `fill` stores.
ValuePtr Source(TQLXTypeCode type, TQLXSubTypeCode subType, Int32 length,
                const std::function<void(TQLXValue&)>& fill) {
  // Scale 4 lets a Decimal keep all the digits of its ten-thousandths. The result is non-NULL only
  // if fill stores a datum or clears the NULL flag itself.
  auto v = MakeValue(type, subType, length, csAnsi, 4);
  fill(*v);
  return v;
}

// Every getter applied to one value of every source type.
TEST(ConvertGetters, Matrix) {
  struct Case {
    const char* name;
    ValuePtr value;
    // Boolean, SmallInt, Integer, LargeInt, Decimal, Float, Date, Time,
    // Timestamp, YearMonth, DayTime, String, Bytes.
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  // Rows are pushed one at a time because ValuePtr can only be moved, and an initializer list
  // would have to copy it.
  const auto add = [&](const char* name, ValuePtr v, std::vector<std::string> e) {
    cases.push_back({name, std::move(v), std::move(e)});
  };
  // Text is parsed by the rules of the type asked for: "12" is the number 12, but as a time it is
  // the hour 12, or 43200000 ms. As bytes it gives the character codes 31 32.
  add("char", Source(DT_CHAR, 0, 0, [](TQLXValue& v) { v.SetAsString("12"); }),
      {"C", "12", "12", "12", "120000", "12", "C", "43200000", "C", "C", "C", "12", "3132"});
  // One above the Int32 maximum: the text is a valid number, so SmallInt and Integer report a
  // range error where "12a" below gives a conversion error.
  add("char-big", Source(DT_CHAR, 0, 0, [](TQLXValue& v) { v.SetAsString("2147483648"); }),
      {"C", "R", "R", "2147483648", "21474836480000", "2147483648", "C", "C", "C", "C", "C",
       "2147483648", "32313437343833363438"});
  add("char-bad", Source(DT_CHAR, 0, 0, [](TQLXValue& v) { v.SetAsString("12a"); }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "12a", "313261"});
  // Day 2 plus one hour: 2 * 86400000 + 3600000 = 176400000. Only the timestamp getter accepts the
  // combined literal; the date and time getters do not pick out their half.
  add("char-literals",
      Source(DT_CHAR, 0, 0, [](TQLXValue& v) { v.SetAsString("0001-01-02 01:00"); }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "176400000", "C", "C", "0001-01-02 01:00",
       "303030312D30312D30322030313A3030"});
  add("char-boolean", Source(DT_CHAR, 0, 0, [](TQLXValue& v) { v.SetAsString("true"); }),
      {"1", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "true", "74727565"});
  add("byte4",
      Source(DT_BYTE, ST_FIXED, 4,
             [](TQLXValue& v) {
               // Raw bytes are read as the stored form of the requested type, low byte first, and
               // only when the fixed width equals that type's size. Four bytes therefore suit
               // Integer, Date, Time and YearMonth.
               v.SetAsBytes({1, 0, 0, 0});
             }),
      {"C", "C", "1", "C", "C", "C", "1", "1", "C", "1", "C", "01000000", "01000000"});
  add("byte2",
      Source(DT_BYTE, ST_FIXED, 2,
             [](TQLXValue& v) {
               // Low byte first this is 0xFFFE, which is -2 as a signed 16-bit number.
               v.SetAsBytes({0xFE, 0xFF});
             }),
      {"C", "-2", "C", "C", "C", "C", "C", "C", "C", "C", "C", "FEFF", "FEFF"});
  add("byte8",
      Source(DT_BYTE, ST_FIXED, 8,
             [](TQLXValue& v) {
               // The eight bytes are reinterpreted, not converted: Decimal gets the raw count 2
               // (0.0002, not 2), and Float gets the bit pattern 2, a denormal near 9.88e-324.
               v.SetAsBytes({2, 0, 0, 0, 0, 0, 0, 0});
             }),
      {"C", "C", "C", "2", "2", "9.881312917e-324", "C", "C", "2", "C", "2", "0200000000000000",
       "0200000000000000"});
  // Without ST_FIXED there is no width to match against a type, so just the text and byte getters
  // answer.
  add("varbyte", Source(DT_BYTE, 0, 0, [](TQLXValue& v) { v.SetAsBytes({1}); }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "01", "01"});
  add("blob",
      Source(DT_BLOB, 0, 0,
             [](TQLXValue& v) {
               v.SetAsBytes({1, 2});
             }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "0102", "0102"});
  // A character BLOB is parsed as text for the numeric getters, unlike the plain BLOB above, but
  // it is refused for dates, times and intervals.
  add("clob", Source(DT_BLOB, ST_CLOB, 0, [](TQLXValue& v) { v.SetAsString("-5"); }),
      {"C", "-5", "-5", "-5", "-50000", "-5", "C", "C", "C", "C", "C", "-5", "2D35"});
  add("boolean", Source(DT_BOOLEAN, 0, 0, [](TQLXValue& v) { v.SetAsBoolean(true); }),
      {"1", "1", "1", "1", "10000", "1", "C", "C", "C", "C", "C", "TRUE", "01"});
  // A plain number counts months for a year-month interval and days for a day-time interval: -3 *
  // 86400000 = -259200000. The Boolean getter gives 1 for a negative number, while
  // SetAsSmallInt(-3) into a Boolean stores FALSE.
  add("smallint", Source(DT_SMALLINT, 0, 0, [](TQLXValue& v) { v.SetAsSmallInt(-3); }),
      {"1", "-3", "-3", "-3", "-30000", "-3", "C", "C", "C", "-3", "-259200000", "-3", "FDFF"});
  add("integer", Source(DT_INTEGER, 0, 0, [](TQLXValue& v) { v.SetAsInteger(70000); }),
      {"1", "R", "70000", "70000", "700000000", "70000", "C", "C", "C", "70000", "6048000000000",
       "70000", "70110100"});
  // The day-time getter reports a range error although 3000000000 days, 2.592e17 ms, would fit an
  // Int64, so overflow of the product is not what decides.
  add("bigint", Source(DT_BIGINT, 0, 0, [](TQLXValue& v) { v.SetAsLargeInt(3000000000); }),
      {"1", "R", "R", "3000000000", "30000000000000", "3000000000", "C", "C", "C", "R", "R",
       "3000000000", "005ED0B200000000"});
  // Decimal is refused because multiplying by 10000 would overflow Int64; the LargeInt getter
  // returns the number unchanged.
  add("bigint-max",
      Source(DT_BIGINT, 0, 0,
             [](TQLXValue& v) { v.SetAsLargeInt(std::numeric_limits<Int64>::max()); }),
      {"1", "R", "R", "9223372036854775807", "R", "9.223372037e+18", "C", "C", "C", "R", "R",
       "9223372036854775807", "FFFFFFFFFFFFFF7F"});
  // Whole-number getters cut the fraction before they check the range. So 32767.9 fits a SmallInt
  // as 32767, and -32768.5 in the next row fits as -32768. Decimal keeps the fraction as
  // 327679000.
  add("float", Source(DT_FLOAT, 0, 0, [](TQLXValue& v) { v.SetAsFloat(32767.9); }),
      {"1", "32767", "32767", "32767", "327679000", "32767.9", "C", "C", "C", "32767",
       "2831068800000", "32767.9", "9A999999F9FFDF40"});
  add("float-negative", Source(DT_FLOAT, 0, 0, [](TQLXValue& v) { v.SetAsFloat(-32768.5); }),
      {"1", "-32768", "-32768", "-32768", "-327685000", "-32768.5", "C", "C", "C", "-32768",
       "-2831155200000", "-32768.5", "000000001000E0C0"});
  add("float-40000", Source(DT_FLOAT, 0, 0, [](TQLXValue& v) { v.SetAsFloat(40000.0); }),
      {"1", "R", "40000", "40000", "400000000", "40000", "C", "C", "C", "40000", "3456000000000",
       "40000", "000000000088E340"});
  add("float-huge", Source(DT_FLOAT, 0, 0, [](TQLXValue& v) { v.SetAsFloat(1e300); }),
      {"1", "R", "R", "R", "R", "1e+300", "C", "C", "C", "R", "R", "1E300", "9C7500883CE4377E"});
  // NaN has no whole-number form and fails with the range error, not the conversion error. The
  // Boolean getter still yields 1.
  add("float-nan", Source(DT_FLOAT, 0, 0, [](TQLXValue& v) { v.SetAsFloat(kNaN); }),
      {"1", "R", "R", "R", "R", "nan", "C", "C", "C", "R", "R", "NAN", "000000000000F87F"});
  // 15000 stands for 1.5. The Decimal getter returns the raw count, the whole-number getters
  // truncate to 1, and the day-time interval becomes one whole day.
  add("decimal", Source(DT_DECIMAL, 0, 0, [](TQLXValue& v) { v.SetAsDecimal(15000); }),
      {"1", "1", "1", "1", "15000", "1.5", "C", "C", "C", "1", "86400000", "1.5",
       "983A000000000000"});
  add("date", Source(DT_DATE, 0, 0, [](TQLXValue& v) { v.SetAsDate(Date(1)); }),
      {"C", "C", "1", "C", "C", "C", "1", "C", "86400000", "C", "C", "0001-01-01", "01000000"});
  // Read as a timestamp, a time falls on day 0 and keeps its 3600000 ms. Storing a time into a
  // Timestamp with SetAsTime behaves differently and adds today's date.
  add("time", Source(DT_TIME, 0, 0, [](TQLXValue& v) { v.SetAsTime(Time(3600000)); }),
      {"C", "C", "3600000", "C", "C", "C", "C", "3600000", "3600000", "C", "C", "01:00",
       "80EE3600"});
  // 90000000 = 1 * 86400000 + 3600000, which splits into day 1 and one hour.
  add("timestamp",
      Source(DT_TIMESTAMP, 0, 0, [](TQLXValue& v) { v.SetAsTimestamp(Timestamp(90000000)); }),
      {"C", "C", "C", "90000000", "C", "C", "1", "3600000", "90000000", "C", "C",
       "0001-01-01 01:00", "804A5D0500000000"});
  // With a single YEAR field, numbers and text see whole years: 14 / 12 = 1. The interval getter
  // and the bytes still carry all 14 months.
  add("interval-year",
      Source(DT_YEARMONTH_INTERVAL, IQ_YEAR, 0,
             [](TQLXValue& v) { v.SetAsYearMonthInterval(YearMonthInterval(14)); }),
      {"C", "1", "1", "1", "C", "C", "C", "C", "C", "14", "C", "1", "0E000000"});
  // 90500 ms reads as 90 in the SECOND field, and the half second survives only in the interval
  // getter and the bytes.
  add("interval-second",
      Source(DT_DAYTIME_INTERVAL, IQ_SECOND, 0,
             [](TQLXValue& v) { v.SetAsDayTimeInterval(DayTimeInterval(90500)); }),
      {"C", "90", "90", "90", "C", "C", "C", "C", "C", "C", "90500", "90", "8461010000000000"});
  // The same datum with two fields has no single count, so the numeric getters refuse it. The text
  // splits it into 1 minute and 30 seconds.
  add("interval-minute-to-second",
      Source(DT_DAYTIME_INTERVAL, IQ_MINUTE | IQ_SECOND, 0,
             [](TQLXValue& v) { v.SetAsDayTimeInterval(DayTimeInterval(90500)); }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "90500", "1:30", "8461010000000000"});
  // SetNull(false) makes the value non-NULL without giving it a type, so the getters have to reach
  // their conversion and fail there.
  add("untyped", Source(DT_NONE, 0, 0, [](TQLXValue& v) { v.SetNull(false); }),
      {"C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"});

  for (const Case& c : cases) {
    const TQLXValue& v = *c.value;
    // The reads follow the column order listed in Case; swapping two of them shifts every expected
    // row.
    const std::vector<std::string> actual = {
        Probe([&] { return std::to_string(v.GetAsBoolean()); }),
        Probe([&] { return std::to_string(v.GetAsSmallInt()); }),
        Probe([&] { return std::to_string(v.GetAsInteger()); }),
        Probe([&] { return std::to_string(v.GetAsLargeInt()); }),
        Probe([&] { return std::to_string(v.GetAsDecimal()); }),
        Probe([&] { return Number(v.GetAsFloat()); }),
        Probe([&] { return std::to_string(v.GetAsDate().Value); }),
        Probe([&] { return std::to_string(v.GetAsTime().Value); }),
        Probe([&] { return std::to_string(v.GetAsTimestamp().Value); }),
        Probe([&] { return std::to_string(v.GetAsYearMonthInterval().Value); }),
        Probe([&] { return std::to_string(v.GetAsDayTimeInterval().Value); }),
        Probe([&] { return v.GetAsString(); }),
        Probe([&] { return BytesToHexText(v.GetAsBytes()); }),
    };
    EXPECT_EQ(Row(actual), Row(c.expected)) << c.name;
  }
}

TEST(ConvertGetters, IntervalsOfQualifier) {
  // 90500 ms is 1 min 30.5 s. The qualifier passed to the getter cuts smaller fields off, giving
  // 90000 for SECOND and 60000 for MINUTE, but the result stays in milliseconds.
  const auto dayTime =
      MakeValue(DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND);
  dayTime->SetAsDayTimeInterval(DayTimeInterval(90500));
  // 14 months is 1 year and 2 months, so asking for YEAR leaves 12 and asking for MONTH keeps 14.
  const auto yearMonth = MakeValue(DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH);
  yearMonth->SetAsYearMonthInterval(YearMonthInterval(14));
  // A number counts the one field that the qualifier names: 3 gives 36 months for YEAR and 180000
  // ms for MINUTE. With two fields it is unclear which one it counts, and the getter raises a
  // conversion error.
  const auto three = MakeValue(DT_SMALLINT);
  three->SetAsSmallInt(3);
  const auto text = MakeValue(DT_CHAR);
  // A literal can fill both fields, where a number cannot: 1 * 12 + 2 = 14.
  text->SetAsString("1-02");
  const auto flag = MakeValue(DT_BOOLEAN);
  flag->SetAsBoolean(true);

  struct Case {
    const char* name;
    std::function<std::string()> read;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"day-time to SECOND",
       [&] { return std::to_string(dayTime->GetAsDayTimeIntervalOf(IQ_SECOND).Value); }, "90000"},
      {"day-time to MINUTE",
       [&] { return std::to_string(dayTime->GetAsDayTimeIntervalOf(IQ_MINUTE).Value); }, "60000"},
      {"year-month to YEAR",
       [&] { return std::to_string(yearMonth->GetAsYearMonthIntervalOf(IQ_YEAR).Value); }, "12"},
      {"year-month to MONTH",
       [&] { return std::to_string(yearMonth->GetAsYearMonthIntervalOf(IQ_MONTH).Value); }, "14"},
      {"number as years",
       [&] { return std::to_string(three->GetAsYearMonthIntervalOf(IQ_YEAR).Value); }, "36"},
      {"number, two fields",
       [&] { return std::to_string(three->GetAsYearMonthIntervalOf(IQ_YEAR_TO_MONTH).Value); },
       "C"},
      {"number as minutes",
       [&] { return std::to_string(three->GetAsDayTimeIntervalOf(IQ_MINUTE).Value); }, "180000"},
      {"number as days",
       [&] { return std::to_string(three->GetAsDayTimeIntervalOf(IQ_DAY).Value); }, "259200000"},
      {"number, two fields",
       [&] { return std::to_string(three->GetAsDayTimeIntervalOf(IQ_HOUR | IQ_MINUTE).Value); },
       "C"},
      {"text YEAR TO MONTH",
       [&] { return std::to_string(text->GetAsYearMonthIntervalOf(IQ_YEAR_TO_MONTH).Value); },
       "14"},
      {"boolean refused",
       [&] { return std::to_string(flag->GetAsYearMonthIntervalOf(IQ_MONTH).Value); }, "C"},
      {"date-time of a date",
       [&] {
         const auto date = MakeValue(DT_DATE);
         // A date-time counts its days from DateTimeDelta, so this date must come back as 2.
         date->SetAsDate(Date(DateTimeDelta + 2));
         return Number(date->GetAsDateTime());
       },
       "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Probe(c.read), c.expected) << c.name;
}

// Every setter into a value of every target type. Cells: the value's text
// afterwards (hexadecimal for bytes), "NULL", or the error letter.
TEST(ConvertSetters, Matrix) {
  // One column of the matrix. The interval targets have a single field, since a multi-field
  // interval refuses plain integers.
  struct Target {
    TQLXTypeCode type;
    TQLXSubTypeCode subType;
    Int32 scale;
  };
  // Char, Byte(width), VarByte, Boolean, SmallInt, Integer, BigInt, Float,
  // Decimal(scale 2), Date, Time, Timestamp, Interval Month, Interval Second.
  const Target targets[] = {{DT_CHAR, 0, 0},
                            {DT_BYTE, ST_FIXED, 0},
                            {DT_BYTE, 0, 0},
                            {DT_BOOLEAN, 0, 0},
                            {DT_SMALLINT, 0, 0},
                            {DT_INTEGER, 0, 0},
                            {DT_BIGINT, 0, 0},
                            {DT_FLOAT, 0, 0},
                            {DT_DECIMAL, 0, 2},
                            {DT_DATE, 0, 0},
                            {DT_TIME, 0, 0},
                            {DT_TIMESTAMP, 0, 0},
                            {DT_YEARMONTH_INTERVAL, IQ_MONTH, 0},
                            {DT_DAYTIME_INTERVAL, IQ_SECOND, 0}};
  struct Case {
    const char* name;
    // Set to the size of the datum being stored, for example 2 for a SmallInt and 8 for a Float,
    // so that the Byte(n) cell shows its stored bytes.
    Int32 width;  // of the raw Byte(n) target
    std::function<void(TQLXValue&)> set;
    std::vector<std::string> expected;
  };
  // Setters do not mirror getters: a Date refuses to be stored in an Integer, and an interval
  // refuses Float and Decimal. An Integer goes into a Date as a day number and into a Time as
  // milliseconds (70000 is 00:01:10), while a Timestamp takes only a LargeInt. There -1 is a
  // conversion error, whereas day 0 and time 86400000 are range errors. SetAsBytes needs at least
  // the target's size and uses the leading bytes: 31 32 33 34 in a SmallInt is 0x3231, or 12849.
  const std::vector<Case> cases = {
      {"boolean",
       1,
       [](TQLXValue& v) { v.SetAsBoolean(true); },
       {"TRUE", "01", "C", "TRUE", "1", "1", "1", "1", "1", "C", "C", "C", "C", "C"}},
      {"smallint -3",
       2,
       [](TQLXValue& v) { v.SetAsSmallInt(-3); },
       {"-3", "FDFF", "C", "FALSE", "-3", "-3", "-3", "-3", "-3", "C", "C", "C", "-3", "-3"}},
      {"smallint 3",
       2,
       [](TQLXValue& v) { v.SetAsSmallInt(3); },
       {"3", "0300", "C", "TRUE", "3", "3", "3", "3", "3", "C", "C", "C", "3", "3"}},
      {"integer 70000",
       4,
       [](TQLXValue& v) { v.SetAsInteger(70000); },
       {"70000", "70110100", "C", "TRUE", "R", "70000", "70000", "70000", "70000", "0192-08-26",
        "00:01:10", "C", "70000", "70000"}},
      {"integer -1",
       4,
       [](TQLXValue& v) { v.SetAsInteger(-1); },
       {"-1", "FFFFFFFF", "C", "FALSE", "-1", "-1", "-1", "-1", "-1", "C", "C", "C", "-1", "-1"}},
      {"integer 0",
       4,
       [](TQLXValue& v) { v.SetAsInteger(0); },
       {"0", "00000000", "C", "FALSE", "0", "0", "0", "0", "0", "R", "00:00", "C", "0", "0"}},
      {"integer 86400000",
       4,
       [](TQLXValue& v) { v.SetAsInteger(86400000); },
       {"86400000", "005C2605", "C", "TRUE", "R", "86400000", "86400000", "86400000", "86400000",
        "R", "R", "C", "86400000", "86400000"}},
      {"largeint 3e9",
       8,
       [](TQLXValue& v) { v.SetAsLargeInt(3000000000); },
       {"3000000000", "005ED0B200000000", "C", "TRUE", "R", "R", "3000000000", "3000000000",
        "3000000000", "C", "C", "0001-02-03 17:20", "R", "3000000000"}},
      {"largeint -1",
       8,
       [](TQLXValue& v) { v.SetAsLargeInt(-1); },
       {"-1", "FFFFFFFFFFFFFFFF", "C", "FALSE", "-1", "-1", "-1", "-1", "-1", "C", "C", "C", "-1",
        "-1"}},
      {"largeint max",
       8,
       [](TQLXValue& v) { v.SetAsLargeInt(std::numeric_limits<Int64>::max()); },
       {"9223372036854775807", "FFFFFFFFFFFFFF7F", "C", "TRUE", "R", "R", "9223372036854775807",
        "9.22337203685478E18", "R", "C", "C", "0000-00-00 07:12:55.807", "R", "R"}},
      {"decimal 1.5",
       8,
       [](TQLXValue& v) { v.SetAsDecimal(15000); },
       {"1.5", "983A000000000000", "C", "TRUE", "1", "1", "1", "1.5", "1.5", "C", "C", "C", "C",
        "C"}},
      {"decimal 40000.9",
       8,
       [](TQLXValue& v) { v.SetAsDecimal(400009000); },
       {"40000.9", "28A7D71700000000", "C", "TRUE", "R", "40000", "40000", "40000.9", "40000.9",
        "C", "C", "C", "C", "C"}},
      {"float 32767.9",
       8,
       [](TQLXValue& v) { v.SetAsFloat(32767.9); },
       {"32767.9", "9A999999F9FFDF40", "C", "TRUE", "32767", "32767", "32767", "32767.9", "32767.9",
        "C", "C", "C", "C", "C"}},
      {"float 1e300",
       8,
       [](TQLXValue& v) { v.SetAsFloat(1e300); },
       {"1E300", "9C7500883CE4377E", "C", "TRUE", "R", "R", "R", "1E300", "R", "C", "C", "C", "C",
        "C"}},
      {"float NaN",
       8,
       [](TQLXValue& v) { v.SetAsFloat(kNaN); },
       {"NAN", "000000000000F87F", "C", "FALSE", "R", "R", "R", "NAN", "R", "C", "C", "C", "C",
        "C"}},
      {"date",
       4,
       [](TQLXValue& v) { v.SetAsDate(Date(1)); },
       {"0001-01-01", "01000000", "C", "C", "C", "C", "C", "C", "C", "0001-01-01", "C",
        "0001-01-01 00:00", "C", "C"}},
      {"time",
       4,
       [](TQLXValue& v) { v.SetAsTime(Time(3600000)); },
       {"01:00", "80EE3600", "C", "C", "C", "C", "C", "C", "C", "C", "01:00", "*", "C", "C"}},
      {"timestamp",
       8,
       [](TQLXValue& v) { v.SetAsTimestamp(Timestamp(90000000)); },
       {"0001-01-01 01:00", "804A5D0500000000", "C", "C", "C", "C", "C", "C", "C", "0001-01-01",
        "01:00", "0001-01-01 01:00", "C", "C"}},
      {"date-time",
       8,
       [](TQLXValue& v) { v.SetAsDateTime(1.5); },
       {"1899-12-31 12:00", "00E2C1C280360000", "C", "C", "C", "C", "C", "C", "C", "1899-12-31",
        "12:00", "1899-12-31 12:00", "C", "C"}},
      {"year-month",
       4,
       [](TQLXValue& v) { v.SetAsYearMonthInterval(YearMonthInterval(14)); },
       {"1-02", "0E000000", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "14", "C"}},
      {"day-time",
       8,
       [](TQLXValue& v) { v.SetAsDayTimeInterval(DayTimeInterval(90500)); },
       {"0 0:01:30.500", "8461010000000000", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C",
        "90"}},
      {"string 12",
       1,
       [](TQLXValue& v) { v.SetAsString("12"); },
       {"12", "12", "12", "C", "12", "12", "12", "12", "12", "C", "12:00", "C", "12", "12"}},
      {"string 0AFF",
       2,
       [](TQLXValue& v) { v.SetAsString("0AFF"); },
       {"0AFF", "0AFF", "0AFF", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"}},
      {"string ZZ",
       1,
       [](TQLXValue& v) { v.SetAsString("ZZ"); },
       {"ZZ", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"}},
      {"bytes 4",
       4,
       [](TQLXValue& v) { v.SetAsBytes({0x31, 0x32, 0x33, 0x34}); },
       {"1234", "31323334", "31323334", "TRUE", "12849", "875770417", "C", "C", "C",
        "2397778-12-17", "243:16:10.417", "C", "875770417", "C"}},
      {"variant null",
       1,
       [](TQLXValue& v) { v.SetAsVariant(TQLXVariantNull()); },
       {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
        "NULL", "NULL", "NULL"}},
      {"variant empty",
       1,
       [](TQLXValue& v) { v.SetAsVariant(TQLXVariantEmpty()); },
       {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
        "NULL", "NULL", "NULL"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> actual;
    for (const Target& t : targets) {
      // Only the fixed Byte target takes the row's width. A length on the variable one would blur
      // the difference between the two byte columns.
      const Int32 length = t.type == DT_BYTE && t.subType == ST_FIXED ? c.width : 0;
      // Each cell starts from a new value, so a failed or earlier setter cannot colour the next
      // result.
      const auto v = MakeValue(t.type, t.subType, length, csAnsi, t.scale);
      // Setter and read-back share one Probe, so a letter in a cell may come from either call.
      actual.push_back(Probe([&] {
        c.set(*v);
        // Tested before the read so that a NULL gets its own cell text and cannot be taken for an
        // empty string.
        if (v->IsNull()) return std::string("NULL");
        return v->GetAsString();
      }));
    }
    // SetAsTime into a Timestamp takes today's date (tested on its own).
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // Overwriting the cell instead of skipping it keeps both rows equally long for the joined
      // comparison. The star accepts whatever the call produced, an error included.
      if (c.expected[i] == "*") actual[i] = "*";
    }
    EXPECT_EQ(Row(actual), Row(c.expected)) << c.name;
  }
}

TEST(ConvertSetters, ErrorTexts) {
  // The outer part of a message quotes the value as it stands, or the rejected input when the
  // value is NULL. The bracketed part gives the reason, and for a setter it names the input.
  struct Case {
    const char* name;
    TQLXTypeCode type;
    std::function<void(TQLXValue&)> set;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"setter range names the value's type", DT_SMALLINT,
       [](TQLXValue& v) { v.SetAsInteger(70000); },
       "An error occurred with the value 5 (The value 70000 is out of the range of permissible "
       "values for the SmallInt type)"},
      {"truncated decimal names the integer", DT_SMALLINT,
       [](TQLXValue& v) { v.SetAsDecimal(400009000); },
       "An error occurred with the value 5 (The value 40000 is out of the range of permissible "
       "values for the SmallInt type)"},
      {"getter range names the result type", DT_CHAR,
       [](TQLXValue& v) {
         // For a getter error the datum must already be in place, so the lambda stores it first
         // and the read below raises. The reason then names the result type, Integer, not the type
         // of the value.
         v.SetAsString("2147483648");
         v.GetAsInteger();
       },
       "An error occurred with the value 2147483648 (The value is out of the range of "
       "permissible values for the Integer type)"},
      {"getter conversion", DT_CHAR,
       [](TQLXValue& v) {
         v.SetAsString("12a");
         v.GetAsInteger();
       },
       "An error occurred with the value 12a (A conversion error occurred with the value)"},
      {"setter conversion", DT_BYTE, [](TQLXValue& v) { v.SetAsString("ZZ"); },
       "An error occurred with the value ZZ (A conversion error occurred with the value ZZ)"},
      {"short byte array", DT_INTEGER,
       [](TQLXValue& v) {
         // Two bytes are too few for a four-byte Integer. The message shows them in hexadecimal.
         v.SetAsBytes({1, 2});
       },
       "An error occurred with the value 0102 (A conversion error occurred with the value "
       "0102)"},
      {"float beyond BigInt", DT_BIGINT, [](TQLXValue& v) { v.SetAsFloat(1e300); },
       "An error occurred with the value 5 (The value 1E300 is out of the range of permissible "
       "values for the BigInt type)"},
      {"negative into Date", DT_DATE, [](TQLXValue& v) { v.SetAsInteger(-1); },
       "An error occurred with the value -1 (A conversion error occurred with the value -1)"},
      {"untyped text", DT_NONE, [](TQLXValue& v) { v.GetAsString(); },
       "An error occurred with the value  (A conversion error occurred with the value)"},
  };
  for (const Case& c : cases) {
    const auto v = MakeValue(c.type);
    // The stored 5 shows that the outer message quotes the old datum and not the rejected input.
    // The remaining types start as NULL.
    if (c.type == DT_SMALLINT || c.type == DT_BIGINT) v->SetAsSmallInt(5);
    try {
      c.set(*v);
      // Reached only if nothing was raised. It records the failure without ending the test, so the
      // later cases still run.
      ADD_FAILURE() << "no error: " << c.name;
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecValue) << c.name;
      EXPECT_EQ(e.ErrorMsg(), c.message) << c.name;
    }
  }
}

// A setter that fails leaves the value exactly as it was: NULL stays NULL, a
// datum stays.
TEST(ConvertSetters, FailureLeavesValueUnchanged) {
  struct Case {
    const char* name;
    TQLXTypeCode type;
    TQLXSubTypeCode subType;
    std::function<void(TQLXValue&)> fill;
    // Called twice on the same value, once while it is NULL and once after fill, so it must raise
    // in both states.
    std::function<void(TQLXValue&)> fail;
  };
  const std::vector<Case> cases = {
      {"smallint range", DT_SMALLINT, 0, [](TQLXValue& v) { v.SetAsSmallInt(9); },
       [](TQLXValue& v) { v.SetAsInteger(70000); }},
      {"integer parse", DT_INTEGER, 0, [](TQLXValue& v) { v.SetAsInteger(9); },
       [](TQLXValue& v) { v.SetAsString("x"); }},
      {"decimal from huge float", DT_DECIMAL, 0, [](TQLXValue& v) { v.SetAsDecimal(90000); },
       [](TQLXValue& v) { v.SetAsFloat(1e300); }},
      {"time range", DT_TIME, 0, [](TQLXValue& v) { v.SetAsTime(Time(9)); },
       [](TQLXValue& v) { v.SetAsInteger(86400000); }},
      {"interval field", DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH,
       [](TQLXValue& v) { v.SetAsYearMonthInterval(YearMonthInterval(9)); },
       [](TQLXValue& v) { v.SetAsInteger(1); }},
      {"variant bytes into integer", DT_INTEGER, 0, [](TQLXValue& v) { v.SetAsInteger(9); },
       [](TQLXValue& v) {
         // Four bytes have the right size, and SetAsBytes would accept them for an Integer. The
         // same bytes inside a variant are refused.
         v.SetAsVariant(TQLXBytes{1, 2, 3, 4});
       }},
  };
  for (const Case& c : cases) {
    const auto v = MakeValue(c.type, c.subType);
    EXPECT_THROW(c.fail(*v), EQLXException) << c.name;
    // A new value starts as NULL; a setter that cleared the flag before converting would fail
    // here.
    EXPECT_TRUE(v->IsNull()) << c.name;
    c.fill(*v);
    // The text before the second attempt serves as the snapshot, since it can be compared in the
    // same way for all the types in the table.
    const std::string before = v->GetAsString();
    EXPECT_THROW(c.fail(*v), EQLXException) << c.name;
    EXPECT_FALSE(v->IsNull()) << c.name;
    EXPECT_EQ(v->GetAsString(), before) << c.name;
  }
}

TEST(ConvertSetters, FloatIntoDecimalRoundsHalfAwayFromZero) {
  struct Case {
    double value;
    Int32 scale;
    // Counted in ten-thousandths whatever the scale, so 1.3 is 13000 even at scale 1.
    Int64 expected;
  };
  // 1.25 and 2.5 are exact in binary and therefore true ties. Rounding half to even would give 1.2
  // and 2 instead of 1.3 and 3, and the negative row shows that the direction is away from zero,
  // not upward.
  for (const Case& c :
       std::vector<Case>{{1.25, 1, 13000}, {-1.25, 1, -13000}, {2.5, 0, 30000}, {0.00005, 4, 1}}) {
    const auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, c.scale);
    v->SetAsFloat(c.value);
    EXPECT_EQ(v->GetAsDecimal(), c.expected) << c.value << " scale " << c.scale;
  }
}

TEST(ConvertSetters, TimeIntoTimestampTakesToday) {
  const auto v = MakeValue(DT_TIMESTAMP);
  const Date today = CurrentDateValue(false);
  v->SetAsTime(Time(3600000));
  // One hour past the start of today. The time alone, without a date, would give just 3600000.
  EXPECT_EQ(v->GetAsTimestamp().Value, DateToTimestamp(today).Value + 3600000);
}

TEST(ConvertAssign, BetweenTypes) {
  // Char into a Byte storage that has no string form: an error, not a silent loss.
  const auto text = MakeValue(DT_CHAR);
  // "AB" would also be valid hexadecimal, so the refusal below depends on the pair of types and
  // not on the characters.
  text->SetAsString("AB");
  const auto bytes = MakeValue(DT_BYTE);
  bytes->SetAsBytes({7});
  EXPECT_THROW(bytes->Assign(*text), EQLXException);
  // The old byte must survive the failed assignment.
  EXPECT_EQ(bytes->GetAsString(), "07");

  // Char into a plain BLOB keeps the characters.
  const auto blob = MakeValue(DT_BLOB);
  blob->Assign(*text);
  // 41 and 42 are the codes of the letters A and B; parsing the text as hexadecimal would have
  // given the single byte AB.
  EXPECT_EQ(blob->GetAsString(), "4142");

  // A BLOB goes only into a BLOB, Char or Byte.
  const auto integer = MakeValue(DT_INTEGER);
  EXPECT_THROW(integer->Assign(*blob), EQLXException);
  EXPECT_TRUE(integer->IsNull());

  // Intervals carry their qualifier into numbers.
  const auto seconds = MakeValue(DT_DAYTIME_INTERVAL, IQ_SECOND);
  // The SECOND qualifier makes 90500 ms count as 90, where a copy of the raw datum would give
  // 90500.
  seconds->SetAsDayTimeInterval(DayTimeInterval(90500));
  integer->Assign(*seconds);
  EXPECT_EQ(integer->GetAsInteger(), 90);
  const auto years = MakeValue(DT_YEARMONTH_INTERVAL, IQ_YEAR);
  // 26 months are 2 whole years under the YEAR qualifier; the remaining 2 months are dropped.
  years->SetAsYearMonthInterval(YearMonthInterval(26));
  integer->Assign(*years);
  EXPECT_EQ(integer->GetAsInteger(), 2);

  const auto decimal = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 4);
  const auto flag = MakeValue(DT_BOOLEAN);
  flag->SetAsBoolean(true);
  decimal->Assign(*flag);
  // TRUE becomes 1, held as 10000 ten-thousandths.
  EXPECT_EQ(decimal->GetAsDecimal(), 10000);
}

TEST(ConvertVariant, RoundTripAndForms) {
  struct Case {
    const char* name;
    ValuePtr value;
    // Position of the alternative inside TQLXVariant, so reordering that type breaks these
    // numbers. Date, time and timestamp share index 8, a year-month interval uses the same one as
    // Integer (4), and a day-time interval the same one as BigInt (5).
    std::size_t variantIndex;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, TQLXTypeCode type, TQLXSubTypeCode subType,
                       const char* text, std::size_t index) {
    // Scale 4 is needed for "1.2345" to survive the trip unrounded.
    auto v = MakeValue(type, subType, 0, csAnsi, 4);
    v->SetAsString(text);
    cases.push_back({name, std::move(v), index});
  };
  add("char", DT_CHAR, 0, "abc", 9);
  add("byte", DT_BYTE, 0, "0102", 11);
  add("clob", DT_BLOB, ST_CLOB, "text", 9);
  add("blob", DT_BLOB, 0, "FF", 11);
  add("boolean", DT_BOOLEAN, 0, "TRUE", 2);
  add("smallint", DT_SMALLINT, 0, "-7", 3);
  add("integer", DT_INTEGER, 0, "70000", 4);
  add("bigint", DT_BIGINT, 0, "3000000000", 5);
  add("float", DT_FLOAT, 0, "2.5", 6);
  add("decimal", DT_DECIMAL, 0, "1.2345", 7);
  add("date", DT_DATE, 0, "2024-02-29", 8);
  add("time", DT_TIME, 0, "13:45:10.5", 8);
  add("timestamp", DT_TIMESTAMP, 0, "2024-02-29 13:45", 8);
  add("year-month", DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH, "3-04", 4);
  add("day-time", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR, "2 05", 5);
  // A single-field interval comes back as the same count, not that many fields.
  add("hours", DT_DAYTIME_INTERVAL, IQ_HOUR, "1", 5);
  add("years", DT_YEARMONTH_INTERVAL, IQ_YEAR, "2", 4);
  for (const Case& c : cases) {
    const TQLXVariant variant = c.value->GetAsVariant();
    EXPECT_EQ(variant.index(), c.variantIndex) << c.name;
    // The variant carries no qualifier or column type, so the receiving value has to be built with
    // the same type, subtype and scale as the source.
    const auto back = MakeValue(c.value->DataType(), c.value->SubType(), 0, csAnsi, 4);
    back->SetAsVariant(variant);
    // Compare checks the datum itself. For the single-field intervals it would expose a count
    // taken in the wrong unit, such as 1 hour returning as 1 ms.
    EXPECT_EQ(back->Compare(*c.value), 0) << c.name;
  }
  EXPECT_TRUE(std::holds_alternative<TQLXVariantNull>(MakeValue(DT_INTEGER)->GetAsVariant()));

  // A date-time into Char stores the timestamp literal; text into bytes keeps
  // its characters (UTF-16 units for wide text).
  const auto text = MakeValue(DT_CHAR);
  // 1.5 is noon on day 1, and day 1 is 1899-12-31.
  text->SetAsVariant(TQLXDateTime{1.5});
  EXPECT_EQ(text->GetAsString(), "1899-12-31 12:00");
  const auto bytes = MakeValue(DT_BYTE);
  // Text in a variant goes into bytes as character codes, unlike SetAsString, which parses
  // hexadecimal for a Byte value.
  bytes->SetAsVariant(std::string("AB"));
  EXPECT_EQ(bytes->GetAsString(), "4142");
  // The unit 0x0416 is stored low byte first, hence "1604".
  bytes->SetAsVariant(std::u16string(u"\u0416"));
  EXPECT_EQ(bytes->GetAsString(), "1604");
  const auto date = MakeValue(DT_DATE);
  // A plain double in a variant counts as a date-time for a Date target, although SetAsFloat into
  // a Date is a conversion error.
  date->SetAsVariant(2.0);
  EXPECT_EQ(date->GetAsString(), "1900-01-01");
}

TEST(ConvertCompare, Table) {
  // Owns the values behind the raw pointers in the table. Growth of the vector moves only the
  // unique_ptrs, so pointers handed out earlier stay valid.
  std::vector<ValuePtr> owned;
  const auto make = [&](TQLXTypeCode type, const char* text, TQLXSubTypeCode subType = 0) {
    owned.push_back(MakeValue(type, subType, 0, csAnsi, 4));
    owned.back()->SetAsString(text);
    return owned.back().get();
  };
  const TQLXValue* five = make(DT_INTEGER, "5");
  const TQLXValue* fiveFloat = make(DT_FLOAT, "5.0");
  // The smallest step above 5 at scale 4; a comparison that cut the decimal to an integer would
  // wrongly answer 0.
  const TQLXValue* fiveDecimal = make(DT_DECIMAL, "5.0001");
  const TQLXValue* fiveText = make(DT_CHAR, "5");
  // Scaling this number by 10000 to match a decimal would overflow Int64, so the comparison has to
  // work without that step.
  const TQLXValue* big = make(DT_BIGINT, "9223372036854775807");
  const TQLXValue* day = make(DT_TIMESTAMP, "0001-01-01 10:00");
  owned.push_back(MakeValue(DT_FLOAT));
  owned.back()->SetAsFloat(kNaN);
  const TQLXValue* nan = owned.back().get();
  struct Case {
    const char* name;
    const TQLXValue* a;
    const TQLXValue* b;
    Int32 expected;
  };
  // NaN ranks above the integer from either side. Against a timestamp only the part that the left
  // value has is compared: the date equals 0001-01-01 10:00, and 09:00 is less than its 10:00.
  // Text beside a YEAR interval is read as years, so "2" exceeds 1.
  const std::vector<Case> cases = {
      {"integer-float", five, fiveFloat, 0},
      {"float-integer", fiveFloat, five, 0},
      {"integer-decimal", five, fiveDecimal, -1},
      {"decimal-integer", fiveDecimal, five, 1},
      {"bigint-decimal, no overflow", big, fiveDecimal, 1},
      {"integer-nan", five, nan, -1},
      {"nan-integer", nan, five, 1},
      {"text-integer", fiveText, five, 0},
      {"date-timestamp", make(DT_DATE, "0001-01-01"), day, 0},
      {"time-timestamp", make(DT_TIME, "09:00"), day, -1},
      {"year-interval-vs-text", make(DT_YEARMONTH_INTERVAL, "1", IQ_YEAR), make(DT_CHAR, "2"), -1},
      {"second-interval-vs-integer", make(DT_DAYTIME_INTERVAL, "90", IQ_SECOND),
       make(DT_INTEGER, "90"), 0},
      // An integer counts the field of a single-field interval.
      {"integer-vs-day-interval", five, make(DT_DAYTIME_INTERVAL, "5", IQ_DAY), 0},
      {"integer-vs-more-days", five, make(DT_DAYTIME_INTERVAL, "6", IQ_DAY), -1},
      {"integer-vs-fewer-months", five, make(DT_YEARMONTH_INTERVAL, "4", IQ_MONTH), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a->Compare(*c.b), c.expected) << c.name;
  // An integer has no order with a text or a date: the comparison raises
  // instead of answering "equal", which would let every row match.
  const TQLXValue* date = make(DT_DATE, "0001-01-05");
  // The date is day number 5 and the text is "5", so comparing raw counts or parsed text would
  // answer "equal" for both. The side matters: with the text on the left, the same pair compares
  // as 0 in the table above.
  for (const TQLXValue* other : {fiveText, date}) {
    try {
      five->Compare(*other);
      ADD_FAILURE() << "no error against type " << other->DataType();
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecValue);
    }
  }
}

}  // namespace
}  // namespace qlx
