/*
 * Tests the text formats for dates, times, timestamps, numbers and booleans. Format strings such
 * as "yyyy-mm-dd" are compiled into records, and those records then drive the functions that read
 * text into values and write values as text. Small helpers build expected values and compile
 * formats, so that most tests are tables of cases run in a loop, with a trace naming the failing
 * row. Where two-digit years are read, the current year comes from a process-wide clock hook,
 * which has to be in place before the text is read.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "qlxos.h"
#include "qlxerror.h"
#include "qlxformat.h"
#include "qlxstrutil.h"
#include "separator_guard.h"

namespace qlx {
namespace {

// A bad triple is reported as a non-fatal failure at this line and the test goes on with whatever
// date holds, so a failure here can bring on further mismatches in the caller.
Date DateOf(Int32 year, Int32 month, Int32 day) {
  Date date;
  EXPECT_TRUE(EncodeDateValue({year, month, day}, date, false));
  return date;
}

Time TimeOf(Int32 hour, Int32 minute, Int32 second = 0, Int32 mSecond = 0) {
  Time time;
  EXPECT_TRUE(EncodeTimeValue({hour, minute, second, mSecond}, time));
  return time;
}

// An exception from the parser passes straight through. The test of faulty formats relies on this
// to see the error code and message.
TQLXDateFormat DateFormat(std::string_view format) {
  TQLXDateFormat result;
  ParseDateFormat(format, result);
  return result;
}

TQLXTimeFormat TimeFormat(std::string_view format, std::string_view am = "AM",
                          std::string_view pm = "PM") {
  TQLXTimeFormat result;
  ParseTimeFormat(format, am, pm, result);
  return result;
}

// Sets the clock to noon of a day in the given year for one test, so that
// two-digit years read against a known current year.
class ClockInYear {
 public:
  // Days since 1970-01-01 are scaled to milliseconds and half a day is added. The subtraction is
  // widened to Int64 first because the product does not fit 32 bits: 2008-06-15 is day 14045,
  // which gives 1213531200000. Mid-June is also far enough from New Year that no time zone offset
  // changes the year.
  explicit ClockInYear(Int32 year) {
    const Int64 unixMs =
        (Int64{DateOf(year, 6, 15).Value} - DateOf(1970, 1, 1).Value) * MSecsPerDay + 12 * 3600000;
    // The lambda copies unixMs, because the hook is called after this constructor and its local
    // variables are gone.
    platform::SetClockHook([unixMs] { return platform::WallClock{unixMs, 0}; });
  }
  // Clears the hook instead of putting back an earlier one, so two of these objects must not be
  // nested: the end of the inner one would also end the outer one's year.
  ~ClockInYear() { platform::SetClockHook(nullptr); }
};

// Each run of one component letter becomes an upper-case component string, and its place in the
// pattern becomes a placeholder. Characters between the runs stay in the pattern and set
// HasSeparator. The components keep the order of the format, so "ddmmyyyy" has DD first.
TEST(Format, CompilesDateAndTimeFormats) {
  struct Case {
    const char* Format;
    const char* Components[3];
    const char* Pattern;
    bool HasSeparator;
  };
  const Case dates[] = {
      {"yyyy-mm-dd", {"YYYY", "MM", "DD"}, "%Y-%M-%D", true},
      {"ddmmyyyy", {"DD", "MM", "YYYY"}, "%D%M%Y", false},
      {"D/M/YY", {"D", "M", "YY"}, "%D/%M/%Y", true},
      {"yyy.MM.d", {"YYY", "MM", "D"}, "%Y.%M.%D", true},
  };
  for (const Case& c : dates) {
    SCOPED_TRACE(c.Format);
    TQLXDateFormat f = DateFormat(c.Format);
    EXPECT_EQ(f.Component1, c.Components[0]);
    EXPECT_EQ(f.Component2, c.Components[1]);
    EXPECT_EQ(f.Component3, c.Components[2]);
    EXPECT_EQ(f.Pattern, c.Pattern);
    EXPECT_EQ(f.HasSeparator, c.HasSeparator);
  }

  // The same letter m means minutes here and months in a date format. The marker texts keep the
  // case they are given, unlike the component letters.
  TQLXTimeFormat t = TimeFormat("hh:mm:ss.zzz n", "a", "p");
  EXPECT_EQ(t.Component1, "HH");
  EXPECT_EQ(t.Component2, "MM");
  EXPECT_EQ(t.Component3, "SS");
  EXPECT_EQ(t.Component4, "ZZZ");
  EXPECT_EQ(t.Component5, "N");
  EXPECT_EQ(t.Pattern, "%H:%M:%S.%Z %N");
  EXPECT_TRUE(t.HasSeparator);
  EXPECT_EQ(t.AMText, "a");
  EXPECT_EQ(t.PMText, "p");

  TQLXTimeFormat bare = TimeFormat("HHmm");
  EXPECT_EQ(bare.Pattern, "%H%M");
  // A component the format leaves out stays an empty string; only the hour and minute are
  // required.
  EXPECT_EQ(bare.Component3, "");
  EXPECT_FALSE(bare.HasSeparator);
}

// The expected message is put together from the row, for example "Error in the format string dd/mm
// (Missing year (y), month (m), or day (d) component)". The Time flag picks the parser, since both
// kinds of format share the code 1400.
TEST(Format, FaultyFormatsRaise1400WithTheirReason) {
  struct Case {
    bool Time;
    const char* Format;
    const char* Reason;
  };
  const Case cases[] = {
      {false, "dd/mm", "Missing year (y), month (m), or day (d) component"},
      {false, "", "Missing year (y), month (m), or day (d) component"},
      {false, "yyyyy-mm-dd", "Invalid year (y) component"},
      {false, "y-mm-dd", "Invalid year (y) component"},
      {false, "yyyy-mmm-dd", "Invalid month (m) component"},
      {false, "yyyy-mm-ddd", "Invalid day (d) component"},
      {false, "mm-dd-yyyy-dd", "Too many date components"},
      {false, "dd/mm/yyyy/yy", "Too many date components"},
      // y then Y is a new run: three one-letter components after "yY".
      {false, "yYyy", "Invalid year (y) component"},
      {true, "hh", "Missing hour (h) or minute (m) component"},
      {true, "hhh:mm", "Invalid hour (h) component"},
      {true, "hh:mmm", "Invalid minute (m) component"},
      {true, "hh:mm:sss", "Invalid second (s) component"},
      {true, "hh:mm:ss.zz", "Invalid millisecond (z) component"},
      {true, "hh:mm nn", "Invalid 12-hour (a) component"},
      {true, "h:m:s.z n h", "Too many time components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    try {
      if (c.Time) {
        TimeFormat(c.Format);
      } else {
        DateFormat(c.Format);
      }
      // Reached only when the parser accepted the faulty format, which would otherwise pass
      // unnoticed because no assertion in the catch block would run.
      ADD_FAILURE() << "no error";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), 1400);
      EXPECT_EQ(e.ErrorMsg(),
                std::string("Error in the format string ") + c.Format + " (" + c.Reason + ")");
    }
  }
}

TEST(Format, ReadsDates) {
  // The rows with "yy" depend on this year: with 2008 as the current year, "05" reads as 2005 and
  // "58" as 1958.
  ClockInYear clock(2008);
  struct Case {
    const char* Format;
    const char* Text;
    Int32 Year, Month, Day;  // year 0: the text does not fit
  };
  const Case cases[] = {
      {"yyyy-mm-dd", "2008-01-05", 2008, 1, 5},
      {"yyyy-mm-dd", "2008-1-5", 2008, 1, 5},  // separators allow fewer digits
      {"yyyy-mm-dd", "0002008-001-0005", 2008, 1, 5},
      {"yyyy-mm-dd", "2008-01-05 12:00", 2008, 1, 5},  // the rest is not examined
      {"yyyy-mm-dd", "2008/01/05", 0, 0, 0},
      {"yyyy-mm-dd", "2008-02-30", 0, 0, 0},
      {"yyyy-mm-dd", "2008-02-29", 2008, 2, 29},
      {"yyyy-mm-dd", "2008-xx-05", 0, 0, 0},
      {"yyyy-mm-dd", "2008-01", 0, 0, 0},  // the text ends before the day
      {"yyyy-mm-dd", "", 0, 0, 0},
      {"ddmmyyyy", "05012008", 2008, 1, 5},  // digits cut by the component lengths
      {"ddmmyyyy", "5012008", 0, 0, 0},
      {"d.m.yy", "7.3.05", 2005, 3, 7},
      {"mm/dd/yy", "12/31/58", 1958, 12, 31},
      {"yyy-mm-dd", "2008-01-05", 0, 0, 0},      // a YYY component sets no year
      {"dd-mm-dd", "05-01-07", 0, 0, 0},         // no year component at all
      {"yyyy%mm%dd", "2008%01%05", 2008, 1, 5},  // a written "%" is a separator like any other
      {"%dd.mm.yyyy%", "%05.01.2008%", 2008, 1, 5},
      {"yyyy%mm%dd", "2008-01-05", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Text);
    // Starts from a value no row expects, which shows that a mismatch really writes Date(0) and
    // does not just leave the argument alone.
    Date date(99);
    bool ok = FormattedTextToDate(c.Text, DateFormat(c.Format), date);
    EXPECT_EQ(ok, c.Year != 0);
    EXPECT_EQ(date, c.Year != 0 ? DateOf(c.Year, c.Month, c.Day) : Date(0));
  }
}

// A two-digit year lands in the hundred years from 50 before the current year to 49 after it. For
// 2008 that is 1958 to 2057, so "58" gives 1958 and "57" gives 2057; for 1950 it is 1900 to 1999.
TEST(Format, TwoDigitYearsFollowTheInjectedCurrentYear) {
  struct Case {
    Int32 CurrentYear;
    const char* Text;
    Int32 Year;
  };
  const Case cases[] = {
      {2008, "58", 1958}, {2008, "57", 2057}, {2008, "00", 2000}, {2008, "99", 1999},
      {2030, "80", 1980}, {2030, "79", 2079}, {1950, "00", 1900}, {1950, "99", 1999},
  };
  const TQLXDateFormat format = DateFormat("yy-mm-dd");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.CurrentYear) + " " + c.Text);
    // Constructed inside the loop so that each row installs its own year and removes it again
    // before the next row.
    ClockInYear clock(c.CurrentYear);
    Date date;
    ASSERT_TRUE(FormattedTextToDate(std::string(c.Text) + "-06-01", format, date));
    EXPECT_EQ(date, DateOf(c.Year, 6, 1));
  }
}

// A digit run longer than any component needs (with a separator the run is
// unbounded; a hand-made record may carry an over-long component) reads as a
// mismatch instead of overflowing the number.
TEST(Format, OverlongDigitRunIsAMismatch) {
  ClockInYear clock(2008);
  Date date(99);
  EXPECT_FALSE(FormattedTextToDate("2008-99999999999999999999-05", DateFormat("yyyy-mm-dd"), date));
  EXPECT_EQ(date, Date(0));
  // One more than the largest 32-bit signed integer, so the year overflows by its last digit only.
  EXPECT_FALSE(FormattedTextToDate("2147483648-01-05", DateFormat("yyyy-mm-dd"), date));
  // This number still fits in 32 bits, but adding a century to it as a two-digit year would not.
  EXPECT_FALSE(FormattedTextToDate("2147483647-01-05", DateFormat("yy-mm-dd"), date));

  // Filled in by hand because the parser refuses a year of more than four letters. Without a
  // separator the component lengths cut the digits, so this record asks for a 25-digit year.
  TQLXDateFormat handMade;
  handMade.Component1 = std::string(25, 'Y');
  handMade.Component2 = "MM";
  handMade.Component3 = "DD";
  handMade.Pattern = "%Y%M%D";
  // The length alone is enough for a mismatch: the long run is refused although its leading zeros
  // leave a small number. With separators, a shorter zero-padded year such as "0002008" is
  // accepted.
  EXPECT_FALSE(FormattedTextToDate("00000000000000000000020080105", handMade, date));
  EXPECT_FALSE(FormattedTextToDate("99999999999999999999999990105", handMade, date));
  // More placeholders than components: nothing is read past the third.
  handMade.Component1 = "YYYY";
  handMade.Pattern = "%Y-%M-%D-%D";
  handMade.HasSeparator = true;
  // The text ends after the third component, so the surplus placeholder is never needed. In the
  // next check the text goes on to it, and the read fails because no component belongs to it.
  EXPECT_TRUE(FormattedTextToDate("2008-01-05", handMade, date));
  EXPECT_FALSE(FormattedTextToDate("2008-01-05-07", handMade, date));

  Time time(99);
  EXPECT_FALSE(FormattedTextToTime("12:99999999999999", TimeFormat("hh:mm"), time));
  EXPECT_EQ(time, Time(0));
}

// Markers match in any letter case and turn a 12-hour value into a 24-hour one: 12:30 am is 0:30,
// 12:05 pm stays 12:05 and 01:05 PM is 13:05. The marker may come before the hour, so the shift
// cannot depend on the hour being read first.
TEST(Format, ReadsTimesWithMarkers) {
  struct Case {
    const char* Format;
    const char* Text;
    bool Ok;
    Time Expected;
  };
  const Case cases[] = {
      {"hh:mm:ss.zzz n", "12:30:00.000 am", true, TimeOf(0, 30)},
      {"hh:mm:ss.zzz n", "01:05:00.000 PM", true, TimeOf(13, 5)},
      {"hh:mm:ss.zzz n", "12:05:00.000 pm", true, TimeOf(12, 5)},
      {"hh:mm:ss.zzz n", "11:05:00.000 Am", true, TimeOf(11, 5)},
      {"hh:mm:ss.zzz n", "11:05:00.000 mp", false, Time(0)},
      {"hh:mm:ss.zzz n", "11:05:00.000 x", false, Time(0)},  // empty marker run
      {"hh:mm:ss.zzz n", "11:05", true, TimeOf(11, 5)},  // the rest of the pattern is not examined
      {"n hh:mm", "pm 03:15", true, TimeOf(15, 15)},     // marker before the hour
      {"hh:mm:ss.z", "10:20:30.5", true, TimeOf(10, 20, 30, 5)},  // 5 milliseconds as written
      {"hh:mm", "10:20:30", true, TimeOf(10, 20)},
      {"hh%mm", "10%20", true, TimeOf(10, 20)},
      {"h:m", "7:5", true, TimeOf(7, 5)},
      {"hhmmss", "235959", true, TimeOf(23, 59, 59)},
      {"hh:mm", "24:00", false, Time(0)},
      {"hh:mm", "10:60", false, Time(0)},
      {"hh:mm:ss.zzz", "10:00:00.1000", false, Time(0)},
      {"hh.mm", "10:00", false, Time(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Text);
    Time time(99);
    EXPECT_EQ(FormattedTextToTime(c.Text, TimeFormat(c.Format), time), c.Ok);
    EXPECT_EQ(time, c.Expected);
  }
}

TEST(Format, ReadsTimestamps) {
  const TQLXDateFormat date = DateFormat("dd/mm/yyyy");
  const TQLXTimeFormat time = TimeFormat("hh:mm n");
  Timestamp ts(99);
  ASSERT_TRUE(FormattedTextToTimestamp("31/12/2008 11:45 PM", date, time, ts));
  // The expected value is the timestamp of the date plus the time's own Value, with 11:45 PM
  // counted as 23:45.
  EXPECT_EQ(ts, Timestamp(DateToTimestamp(DateOf(2008, 12, 31)).Value + TimeOf(23, 45).Value));
  // Both halves are required. A valid date without its time fails and also clears the timestamp,
  // so no half-read value is left behind.
  EXPECT_FALSE(FormattedTextToTimestamp("31/12/2008", date, time, ts));
  EXPECT_EQ(ts, Timestamp(0));
  // The shape of the text fits, but February has no day 31. The next check has a valid date and a
  // marker that is neither AM nor PM.
  EXPECT_FALSE(FormattedTextToTimestamp("31/02/2008 11:45 PM", date, time, ts));
  EXPECT_FALSE(FormattedTextToTimestamp("31/12/2008 11:45 XM", date, time, ts));
}

TEST(Format, WritesDatesTimesAndTimestamps) {
  struct DateCase {
    const char* Format;
    Date Value;
    const char* Text;
  };
  // Month and day are padded to the length of their component, so "mm" writes 01 and "m" writes 3.
  // A four-letter year is not padded: year 5 comes out as "5". A two-letter year keeps the last
  // two digits, with 2005 written as "05".
  const DateCase dates[] = {
      {"yyyy-mm-dd", DateOf(2008, 1, 5), "2008-01-05"},     {"yyyy/m/d", DateOf(5, 3, 7), "5/3/7"},
      {"yy-mm-dd", DateOf(2005, 3, 7), "05-03-07"},         {"ddmmyyyy", DateOf(2008, 1, 5), "05012008"},
      {"yyy-mm-dd", DateOf(2008, 1, 5), "%Y-01-05"},  // YYY writes nothing
      {"%dd.mm.yyyy%", DateOf(2008, 1, 5), "%05.01.2008%"},
  };
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.Format);
    TQLXDateFormat format = DateFormat(c.Format);
    EXPECT_EQ(DateToFormattedText(c.Value, format), c.Text);
  }

  struct TimeCase {
    const char* Format;
    Time Value;
    const char* Text;
  };
  // The hour is written in 12-hour form only when the format has a marker: 13:05 gives "01:05"
  // with PM, but "13:05" without one. Midnight's hour is then written as 12. Milliseconds are
  // padded like the rest, so 9 is "009" for "zzz" and "9" for "z".
  const TimeCase times[] = {
      {"hh:mm:ss.zzz n", TimeOf(0, 30), "12:30:00.000 AM"},
      {"hh:mm:ss.zzz n", TimeOf(12, 5), "12:05:00.000 PM"},
      {"hh:mm:ss.zzz n", TimeOf(13, 5, 7, 9), "01:05:07.009 PM"},
      {"hh:mm:ss.zzz", TimeOf(13, 5, 7, 9), "13:05:07.009"},
      {"h:m:s.z", TimeOf(9, 5, 7, 9), "9:5:7.9"},
      {"n h", TimeOf(23, 0), "PM 11"},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(TimeToFormattedText(c.Value, TimeFormat(c.Format)), c.Text);
  }
  // Marker texts are inserted as they are, never read as placeholders.
  EXPECT_EQ(TimeToFormattedText(TimeOf(9, 5), TimeFormat("n hh:mm", "%H%M", "%S")), "%H%M 09:05");

  const Timestamp ts(DateToTimestamp(DateOf(2008, 12, 31)).Value + TimeOf(23, 45).Value);
  EXPECT_EQ(TimestampToFormattedText(ts, DateFormat("dd/mm/yyyy"), TimeFormat("hh:mm n")),
            "31/12/2008 11:45 PM");
}

// The decimal character is passed with each call, next to a separate display separator that is
// also accepted when reading. Surrounding blanks and line ends are ignored, and infinity is read
// in any letter case with an optional sign.
TEST(Format, ReadsAndWritesNumbersWithADecimalCharacter) {
  struct Case {
    char DecimalChar;
    const char* Text;
    bool Ok;
    double Value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {',', "1,5", true, 1.5},   {',', " -2,25\r\n", true, -2.25},
      {',', "1.5", true, 1.5},  // the display separator still reads
      {',', "1,5,0", false, 0},  {'.', "1.5E+3", true, 1500},
      {',', "-inf", true, -inf}, {',', "INF", true, inf},
      {',', "+Inf", true, inf},  {'.', "abc", false, 0},
      {'.', "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Starts at 99 so that the rows that fail prove the result is set to 0.
    double value = 99;
    EXPECT_EQ(FormattedTextToDouble(c.Text, c.DecimalChar, value), c.Ok);
    EXPECT_EQ(value, c.Value);
  }
  double nan = 0;
  ASSERT_TRUE(FormattedTextToDouble("NAN", ',', nan));
  // Compares bits because a NaN is not equal even to itself, and isnan would not show the sign.
  // The expected pattern is a quiet NaN with the sign bit set.
  EXPECT_EQ(std::bit_cast<UInt64>(nan), UInt64{0xFFF8000000000000});
  ASSERT_TRUE(FormattedTextToDouble("nan", '.', nan));
  EXPECT_TRUE(std::isnan(nan));

  Int64 currency = 99;
  EXPECT_TRUE(FormattedTextToCurrency("12,3456", ',', currency));
  // Currency is an integer counting ten-thousandths, so "12,3456" becomes 123456 without any
  // rounding.
  EXPECT_EQ(currency, 123456);
  EXPECT_FALSE(FormattedTextToCurrency("12,3x", ',', currency));
  EXPECT_EQ(currency, 0);

  EXPECT_EQ(DoubleToFormattedText(',', 1.5), "1,5");
  EXPECT_EQ(DoubleToFormattedText(',', -inf), "-INF");
  // Trailing zeros of the four decimals are dropped: 123450 stands for 12.3450 and is written
  // "12,345". When nothing is left after the decimal character, as with 120000, that character
  // goes too.
  EXPECT_EQ(CurrencyToFormattedText(',', 123450), "12,345");
  EXPECT_EQ(CurrencyToFormattedText(',', 120000), "12");

  // Under a display separator of "," the caller's "." still means the decimals.
  SeparatorGuard comma(',');
  double value = 0;
  EXPECT_TRUE(FormattedTextToDouble("2.5", '.', value));
  EXPECT_EQ(value, 2.5);
  EXPECT_TRUE(FormattedTextToCurrency("2.5", '.', currency));
  EXPECT_EQ(currency, 25000);
  EXPECT_EQ(DoubleToFormattedText('.', 2.5), "2.5");
  EXPECT_EQ(CurrencyToFormattedText('.', 25000), "2.5");
}

// The texts for true and false come from the caller and are compared without regard to case or
// trailing blanks.
TEST(Format, ReadsBooleans) {
  bool value = false;
  EXPECT_TRUE(FormattedTextToBoolean("yes", "Yes", "No", value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(FormattedTextToBoolean("NO  ", "Yes", "No", value));
  EXPECT_FALSE(value);
  // Set to true first, since the previous read left false and a failed read that wrongly cleared
  // the value would not show. This differs from the date, time and number readers, which zero
  // their result on failure.
  value = true;
  EXPECT_FALSE(FormattedTextToBoolean("maybe", "Yes", "No", value));
  EXPECT_TRUE(value);  // untouched
}

}  // namespace
}  // namespace qlx
