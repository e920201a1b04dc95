/*
 * Checks the conversions between values and text, from names and index words to numbers, dates,
 * times and intervals. Many tables list a text, whether it parses and the value expected; the out
 * variable often starts at 99, so a failed parse has to be seen writing 0. Several formatting
 * tests parse their own output back. Display text and the Parse functions for fractions follow the
 * current decimal separator, which SeparatorGuard sets, while literals use ".". Currency is an
 * Int64 count of ten-thousandths, so 125000 is 12.5.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qlxenv.h"
#include "qlxliteral.h"
#include "qlxstrutil.h"
#include "separator_guard.h"

namespace qlx {
namespace {

constexpr Int32 kBinaryCollation = 0;
constexpr Int32 kBinaryCICollation = 1 << COLLATION_CI;

TEST(Literal, Names) {
  EXPECT_TRUE(IsValidName("_my table (old)-2"));
  EXPECT_TRUE(IsValidName("\xc9t\xe9"));
  EXPECT_FALSE(IsValidName("2nd"));
  EXPECT_FALSE(IsValidName("a.b"));
  EXPECT_FALSE(IsValidName(""));
  EXPECT_FALSE(IsValidName(" a"));
  EXPECT_FALSE(IsValidName(std::string("a\0b", 3)));
  EXPECT_TRUE(IsValidDottedName("john.smith"));
  EXPECT_FALSE(IsValidDottedName(".john"));
  // A character that is not allowed is replaced by "_", so the length stays: "2" may not start a
  // name, and "." is refused. Empty text comes back empty, which IsValidName still refuses.
  EXPECT_EQ(MakeValidName("2a.b"), "_a_b");
  EXPECT_EQ(MakeValidName("ok name"), "ok name");
  EXPECT_EQ(MakeValidName(""), "");
  EXPECT_TRUE(IsIdentifierChar('9') && IsIdentifierChar('_') && !IsIdentifierChar('-'));
  EXPECT_TRUE(IsBlankChar('\t') && IsLineBreakChar('\r') && IsSignChar('+') && IsExponentChar('e'));
}

// Collects words until GetNextWord returns an empty string. The position is 1-based and is moved
// on by the call itself, so the loop has no step of its own.
std::vector<std::string> AllWords(Int32 collation, std::string_view text, bool wildcards) {
  std::vector<std::string> words;
  Int32 position = 1;
  for (std::string w = GetNextWord(collation, text, position, wildcards); !w.empty();
       w = GetNextWord(collation, text, position, wildcards))
    words.push_back(w);
  EXPECT_EQ(GetNextWord(collation, text, position, wildcards), "");
  return words;
}

TEST(Literal, TextIndexWords) {
  const std::string text = "the cat, 2 dogs and xy42z";
  // "the" and "and" are stop words here. Digits inside a word are dropped without splitting it, so
  // "xy42z" gives "xyz", and "2" gives no word at all.
  EXPECT_EQ(AllWords(kBinaryCICollation, text, false), (std::vector<std::string>{"cat", "dogs", "xyz"}));
  // Stop words match in upper case, so under binary collation the lower-case ones pass as normal
  // words; the upper-case THE in the next check is still removed.
  EXPECT_EQ(AllWords(kBinaryCollation, text, false),
            (std::vector<std::string>{"the", "cat", "dogs", "and", "xyz"}));
  // Windows-1252 letters belong to words; 215 (multiplication sign) separates.
  EXPECT_EQ(AllWords(kBinaryCollation,
                     "THE Caf\xe9\xd7"
                     "BAR, a1b2",
                     false),
            (std::vector<std::string>{"Caf\xe9", "BAR"}));
  // Wildcard words are kept whatever their length; without wildcards "*" separates.
  EXPECT_EQ(AllWords(kBinaryCICollation, "ab* * da*ta the", true),
            (std::vector<std::string>{"ab*", "*", "da*ta"}));
  EXPECT_EQ(AllWords(kBinaryCICollation, "ab* da*tab", false), (std::vector<std::string>{"tab"}));
  EXPECT_EQ(AllWords(kBinaryCICollation, "", false), (std::vector<std::string>{}));
  // The position advances past the separator that ended the word.
  Int32 position = 1;
  EXPECT_EQ(GetNextWord(kBinaryCICollation, "alpha beta", position, false), "alpha");
  // "alpha" fills positions 1 to 5 and the blank is 6, so the next word starts at 7.
  EXPECT_EQ(position, 7);
}

TEST(Literal, StopWords) {
  // The first, the last and words from the middle of the table.
  const char* sample[] = {"ABOUT", "AFAIK", "HERS", "ITS", "THEREWITH", "WOULDNT", "YOURS"};
  for (const char* word : sample) {
    EXPECT_TRUE(IsStopWord(kBinaryCollation, word)) << word;
    std::string lower = LowerCaseBinaryText(word);
    EXPECT_TRUE(IsStopWord(kBinaryCICollation, lower)) << lower;
    EXPECT_FALSE(IsStopWord(kBinaryCollation, lower)) << lower;
  }
  EXPECT_FALSE(IsStopWord(kBinaryCICollation, "HER2"));
  // "ABOU" and "YOURSELF" are near misses of "ABOUT" and "YOURS": a word has to match a whole
  // entry, not share its beginning.
  EXPECT_FALSE(IsStopWord(kBinaryCICollation, "ABOU"));
  EXPECT_FALSE(IsStopWord(kBinaryCICollation, "YOURSELF"));
  EXPECT_FALSE(IsStopWord(kBinaryCICollation, "CAT"));
  EXPECT_FALSE(IsStopWord(kBinaryCICollation, ""));
}

TEST(Literal, HexAndIntegers) {
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(Int32ToHex(-1), "FFFFFFFF");
  EXPECT_EQ(Int32ToHex(0x1234AB), "001234AB");
  EXPECT_EQ(BytesToHexText({0x00, 0xFF, 0x1c}), "00FF1C");
  TQLXBytes bytes;
  EXPECT_TRUE(HexTextToBytes("0aFF", bytes));
  EXPECT_EQ(bytes, (TQLXBytes{0x0A, 0xFF}));
  // The first digit is valid and the second is not. The output must end up empty, not hold a
  // partial result or the two bytes of the previous call.
  EXPECT_FALSE(HexTextToBytes("0G", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(HexTextToBytes("ABC", bytes));
  EXPECT_TRUE(HexTextToBytes("", bytes));

  struct Case {
    std::string text;
    bool ok;
    Int64 value;
  } cases[] = {
      {"0", true, 0},
      {"-12", true, -12},
      {"007", true, 7},
      {"9223372036854775807", true, std::numeric_limits<Int64>::max()},
      {"-9223372036854775808", true, std::numeric_limits<Int64>::min()},
      {"9223372036854775808", false, 0},
      {"1234567890123456789012345", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1a", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  // The minimum has a magnitude one above the maximum, so 9223372036854775808 is refused without
  // the sign and accepted with it. Building the positive value in an Int64 first and then negating
  // it would overflow.
  for (const auto& c : cases) {
    Int64 value = 99;
    EXPECT_EQ(TryDigitsToInt64(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(IsInt64Literal(c.text), c.ok) << c.text;
  }
  EXPECT_FALSE(IsInt32Literal("-1", false));
  EXPECT_TRUE(IsInt32Literal("-1", true));
  EXPECT_TRUE(IsInt32Literal("2147483647", false));
  EXPECT_FALSE(IsInt32Literal("2147483648", false));
  EXPECT_TRUE(IsInt32Literal("-2147483648", true));

  UInt8 code = 1;
  EXPECT_TRUE(IsCharCodeLiteral("#255"));
  EXPECT_TRUE(IsCharCodeLiteral("13"));
  EXPECT_FALSE(IsCharCodeLiteral("#256"));
  EXPECT_FALSE(IsCharCodeLiteral("#"));
  EXPECT_FALSE(IsCharCodeLiteral("#-1"));
  EXPECT_TRUE(CharCodeLiteralToByte("#13", code));
  EXPECT_EQ(code, 13);
}

TEST(Literal, NumberTextForPeople) {
  struct Case {
    double value;
    std::string text;
  } doubles[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1.5e20, "1.5E20"},
      {-1e300, "-1E300"},
  };
  // Values carry fifteen significant digits: 123456789012345 still prints in full, while sixteen
  // digits are rounded and switch to an exponent. Small values switch between 0.00001 and
  // 0.000001.
  for (const auto& c : doubles) EXPECT_EQ(DoubleToStr(c.value), c.text) << c.value;
  EXPECT_EQ(CurrencyToStr(125000), "12.5");
  EXPECT_EQ(CurrencyToStr(-5), "-0.0005");
  // The positive counterpart of the minimum does not fit Int64, so simply flipping the sign before
  // printing would overflow.
  EXPECT_EQ(CurrencyToStr(std::numeric_limits<Int64>::min()), "-922337203685477.5808");

  struct Size {
    Int64 size;
    std::string text;
  } sizes[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1536, "1.5KB"},
      {1535, "1.5KB"},
      {1048575, "1024KB"},
      {1048576 + 1048576 / 3, "1.33MB"},
      {Int64{5} << 30, "5GB"},
      {Int64{3} << 40, "3TB"},
      {std::numeric_limits<Int64>::max(), "8388608TB"},
      {-5, "-5B"},
  };
  // Sizes step by 1024 and show at most two decimals, without trailing zeros. The unit is chosen
  // before rounding: 1048575 is one byte short of 1MB, so it stays in KB and 1023.999 rounds to
  // "1024KB". Beyond TB the number just grows.
  for (const auto& c : sizes) EXPECT_EQ(ByteSizeToText(c.size), c.text) << c.size;

  SeparatorGuard comma(',');
  EXPECT_EQ(ByteSizeToText(1536), "1,5KB");
  EXPECT_EQ(DoubleToStr(1.5), "1,5");
  EXPECT_EQ(CurrencyToStr(125000), "12,5");
}

TEST(Literal, BooleanAndNumberLiterals) {
  bool flag = false;
  EXPECT_TRUE(LiteralToBoolean("true ", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(LiteralToBoolean("False", flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(LiteralToBoolean("yes", flag));
  EXPECT_FALSE(LiteralToBoolean(" TRUE", flag));
  EXPECT_EQ(BooleanToLiteral(true), "TRUE");
  EXPECT_EQ(BooleanToLiteral(false), "FALSE");

  SeparatorGuard comma(',');  // literals ignore the display separator
  struct Case {
    std::string text;
    bool ok;
    double value;
  } doubles[] = {
      {"1.5E+3", true, 1500}, {"-2.5e-1", true, -0.25}, {".5", true, 0.5}, {"12", true, 12},
      {"1,5", false, 0},      {"-", false, 0},          {"1e", false, 0},  {"1.2.3", false, 0},
      {"+1", false, 0},       {"1e400", false, 0},      {"INF", false, 0}, {"", false, 0},
      {" 1", false, 0},       {"1E+-3", false, 0},
  };
  // A "+" is accepted in the exponent but not in front of the number. "1e400" exceeds the range of
  // a double and is refused instead of turning into infinity.
  for (const auto& c : doubles) {
    double value = 99;
    EXPECT_EQ(LiteralToDouble(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(IsDoubleLiteral(c.text), c.ok) << c.text;
  }
  EXPECT_EQ(DoubleToLiteral(1.5), "1.5");
  EXPECT_EQ(DoubleToLiteral(-1.5e-20), "-1.5E-20");
  for (double x : {0.1, 1.0 / 3, 123456.789, -9.87654321e-7, 6.02214076e23}) {
    double back;
    ASSERT_TRUE(LiteralToDouble(DoubleToLiteral(x), back)) << x;
    // The tolerance is relative because rounding to fifteen digits costs a little:
    // 0.333333333333333 is about 3.3E-16 below 1/3, well inside the allowed 3.3E-15.
    EXPECT_NEAR(back, x, std::fabs(x) * 1e-14) << x;
  }

  // The first argument is the fixed number of decimals; 0 means as many as the value needs, not
  // none, so 125000 gives "12.5".
  EXPECT_EQ(CurrencyToLiteral(2, 125000), "12.50");
  EXPECT_EQ(CurrencyToLiteral(0, 125000), "12.5");
  EXPECT_EQ(CurrencyToLiteral(4, -10000), "-1.0000");
  struct Decimal {
    std::string text;
    bool ok;
    Int64 value;
  } decimals[] = {
      {"12.5", true, 125000},
      {"-0.00005", true, -1},
      {"0.00004", true, 0},
      {"1.", true, 10000},
      {"-.5", true, -5000},
      {"922337203685477.5807", true, std::numeric_limits<Int64>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<Int64>::min()},
      {"922337203685477.5808", false, 0},
      {"99999999999999999999", false, 0},
      {"1e3", false, 0},
      {"1,5", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
  };
  // Digits past the fourth decimal are rounded, a half going away from zero: "-0.00005" becomes -1
  // and "0.00004" becomes 0. A point needs a digit on at least one side, so "1." and "-.5" parse
  // and "." does not.
  for (const auto& c : decimals) {
    Int64 value = 99;
    EXPECT_EQ(LiteralToCurrency(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Builds expected values without going through the text parser. The check is EXPECT because the
// fatal ASSERT macros cannot be used in a function that returns a value.
Date MakeDate(Int32 y, Int32 m, Int32 d) {
  Date date;
  EXPECT_TRUE(EncodeDateValue({y, m, d}, date, false));
  return date;
}

Time MakeTime(Int32 h, Int32 m, Int32 s, Int32 ms) {
  Time time;
  EXPECT_TRUE(EncodeTimeValue({h, m, s, ms}, time));
  return time;
}

TEST(Literal, Dates) {
  EXPECT_EQ(DateToLiteral(Date(1)), "0001-01-01");
  EXPECT_EQ(DateToLiteral(MakeDate(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(DateToLiteral(MakeDate(9999, 12, 31)), "9999-12-31");
  struct Case {
    std::string text;
    bool ok;
    Int32 y, m, d;
  } cases[] = {
      {"0001-01-01", true, 1, 1, 1},         {"  2024-2-29\r\n", true, 2024, 2, 29},
      {"2024-0002-0029", true, 2024, 2, 29}, {"2023-02-29", false, 0, 0, 0},
      {"2023-13-01", false, 0, 0, 0},        {"0000-01-01", false, 0, 0, 0},
      {"10000-01-01", false, 0, 0, 0},       {"2023-02", false, 0, 0, 0},
      {"2023--1-01", false, 0, 0, 0},        {"2023-01-01-1", false, 0, 0, 0},
      {"2023/01/01", false, 0, 0, 0},        {"", false, 0, 0, 0},
  };
  // Fields are read as numbers, so extra leading zeros are fine and 2024-0002-0029 is 29 February.
  // The year has to be 1 to 9999.
  for (const auto& c : cases) {
    Date date(99);
    EXPECT_EQ(LiteralToDate(c.text, date), c.ok) << c.text;
    EXPECT_EQ(IsDateLiteral(c.text), c.ok) << c.text;
    EXPECT_EQ(date.Value, c.ok ? MakeDate(c.y, c.m, c.d).Value : 0) << c.text;
  }
}

TEST(Literal, Times) {
  struct Out {
    Time time;
    std::string h24, h12;
  } outs[] = {
      {MakeTime(0, 0, 0, 0), "00:00", "12:00 AM"},
      {MakeTime(13, 5, 7, 9), "13:05:07.009", "01:05:07.009 PM"},
      {MakeTime(12, 30, 0, 0), "12:30", "12:30 PM"},
      {MakeTime(0, 0, 0, 1), "00:00:00.001", "12:00:00.001 AM"},
      {MakeTime(23, 59, 59, 0), "23:59:59", "11:59:59 PM"},
  };
  for (const auto& c : outs) {
    // Seconds are left out when seconds and milliseconds are both zero; one millisecond brings
    // both back, as in "00:00:00.001". On the 12-hour clock, hours 0 and 12 are both written as
    // 12.
    EXPECT_EQ(TimeToLiteral(c.time, true), c.h24);
    EXPECT_EQ(TimeToLiteral(c.time, false), c.h12);
    Time back;
    EXPECT_TRUE(LiteralToTime(c.h12, back)) << c.h12;
    EXPECT_EQ(back.Value, c.time.Value) << c.h12;
    EXPECT_TRUE(LiteralToTime(c.h24, back)) << c.h24;
    EXPECT_EQ(back.Value, c.time.Value) << c.h24;
  }
  struct In {
    std::string text;
    bool ok;
    // The part after the point is a count of milliseconds, not a decimal fraction: ".5" is 5 ms,
    // and ".1000" is out of range.
    Int32 h, m, s, ms;
  } ins[] = {
      {"12:30 am", true, 0, 30, 0, 0},
      {"12:30 PM", true, 12, 30, 0, 0},
      {"1:05 pm", true, 13, 5, 0, 0},
      {"10", true, 10, 0, 0, 0},
      {"", true, 0, 0, 0, 0},
      {" 08:09:10.5 ", true, 8, 9, 10, 5},
      {"08:09:10 AM", true, 8, 9, 10, 0},
      {"24:00", false, 0, 0, 0, 0},
      {"12:60", false, 0, 0, 0, 0},
      {"12:00:60", false, 0, 0, 0, 0},
      {"12:00:00.1000", false, 0, 0, 0, 0},
      {"1:00 XM", false, 0, 0, 0, 0},
      {"13:00 PM", false, 0, 0, 0, 0},
      {"-1:00", false, 0, 0, 0, 0},
      {"ab:cd", false, 0, 0, 0, 0},
  };
  for (const auto& c : ins) {
    Time time(99);
    EXPECT_EQ(LiteralToTime(c.text, time), c.ok) << c.text;
    EXPECT_EQ(IsTimeLiteral(c.text), c.ok) << c.text;
    // The 0 left by a failed parse is also midnight, and empty text parses as midnight, so the
    // return value is what tells them apart.
    EXPECT_EQ(time.Value, c.ok ? MakeTime(c.h, c.m, c.s, c.ms).Value : 0) << c.text;
  }
}

TEST(Literal, Timestamps) {
  Timestamp ts(DateToTimestamp(MakeDate(2024, 3, 1)).Value + MakeTime(13, 5, 7, 9).Value);
  EXPECT_EQ(TimestampToLiteral(true, ts), "2024-03-01 13:05:07.009");
  EXPECT_EQ(TimestampToLiteral(false, ts), "2024-03-01 01:05:07.009 PM");
  Timestamp back;
  EXPECT_TRUE(LiteralToTimestamp("  2024-03-01 01:05:07.009 pm ", back));
  EXPECT_EQ(back.Value, ts.Value);
  EXPECT_TRUE(LiteralToTimestamp("2024-03-01", back));
  EXPECT_EQ(back.Value, DateToTimestamp(MakeDate(2024, 3, 1)).Value);
  EXPECT_TRUE(IsTimestampLiteral("2024-03-01 10"));
  EXPECT_FALSE(IsTimestampLiteral("2024-03-01 25:00"));
  EXPECT_FALSE(IsTimestampLiteral(" 13:05"));
  // Unlike a time, an empty timestamp is refused: the date part is required, and the time part may
  // be missing.
  EXPECT_FALSE(LiteralToTimestamp("", back));
  EXPECT_EQ(back.Value, 0);
}

TEST(Literal, YearMonthIntervals) {
  struct Case {
    Int32 months;
    TQLXSubTypeCode subType;
    std::string text;
  } cases[] = {
      {17, IQ_YEAR_TO_MONTH, "1-05"},
      {-17, IQ_YEAR_TO_MONTH, "-1-05"},
      {-5, IQ_YEAR_TO_MONTH, "-0-05"},
      {0, IQ_YEAR_TO_MONTH, "0-00"},
      {17, IQ_MONTH, "17"},
      {-17, IQ_MONTH, "-17"},
      {24, IQ_YEAR, "2"},
      {-36, IQ_YEAR, "-3"},
  };
  for (const auto& c : cases) {
    // 17 months are one year and five months, hence "1-05". For -5 the year is 0, so the sign
    // stands before a zero as "-0-05", and the parser has to keep it. The IQ_YEAR rows use
    // multiples of 12, which come back exactly.
    YearMonthInterval value(c.months);
    EXPECT_EQ(YearMonthIntervalToLiteral(value, c.subType), c.text) << c.months;
    YearMonthInterval back(99);
    EXPECT_TRUE(LiteralToYearMonthInterval(c.text, c.subType, back)) << c.text;
    EXPECT_EQ(back.Value, c.months) << c.text;
  }
  // 8 is a day-time code, used for milliseconds in the next test, so both directions refuse it:
  // empty text one way, false the other.
  EXPECT_EQ(YearMonthIntervalToLiteral(YearMonthInterval(5), 8), "");
  YearMonthInterval value(99);
  EXPECT_FALSE(LiteralToYearMonthInterval("5", 8, value));
  EXPECT_TRUE(LiteralToYearMonthInterval(" 0001-0002 ", IQ_YEAR_TO_MONTH, value));
  EXPECT_EQ(value.Value, 14);
  for (const char* bad : {"1", "1-", "-", "1--5", "x-1", "1-x"})
    EXPECT_FALSE(IsYearMonthIntervalLiteral(bad, IQ_YEAR_TO_MONTH)) << bad;
  EXPECT_FALSE(IsYearMonthIntervalLiteral("200000000", IQ_YEAR));  // months beyond 32 bits
  EXPECT_FALSE(IsYearMonthIntervalLiteral("", IQ_MONTH));
}

TEST(Literal, DayTimeIntervals) {
  constexpr Int64 H = 3600000, M = 60000, S = 1000, D = 24 * H;
  struct Case {
    // The code is a sum of field bits: 128 day, 64 hour, 32 minute, 16 second, 8 millisecond. 248
    // has all five and 48 is minute to second. The fields must be adjacent, which is why 144 (128
    // + 16) is refused below.
    TQLXSubTypeCode subType;
    Int64 ms;
    std::string text;
  } cases[] = {
      {248, 90061001, "1 1:01:01.001"},
      {248, -90061001, "-1 1:01:01.001"},
      {224, -5 * H, "-0 5:00"},
      {224, 0, "0 0:00"},
      {8, 1234, "1234"},
      {16, 75 * S, "75"},
      {24, -500, "-0.500"},
      {32, 90 * M, "90"},
      {48, 61 * S, "1:01"},
      {56, 61 * S + 5, "1:01.005"},
      {64, 30 * H, "30"},
      {96, 25 * H + 2 * M, "25:02"},
      {112, H + 2 * M + 3 * S, "1:02:03"},
      {120, -(H + 2 * M + 3 * S + 4), "-1:02:03.004"},
      {128, 3 * D, "3"},
      {192, 2 * D + 3 * H, "2 3"},
      {240, D + 5 * S, "1 0:00:05"},
  };
  // The leading field takes whatever larger units would have held: 25 hours and 2 minutes under 96
  // give "25:02". The sign in front covers the whole value, so -500 ms becomes "-0.500".
  for (const auto& c : cases) {
    EXPECT_EQ(DayTimeIntervalToLiteral(c.subType, DayTimeInterval(c.ms)), c.text) << c.subType;
    DayTimeInterval back(99);
    EXPECT_TRUE(LiteralToDayTimeInterval(c.text, c.subType, back)) << c.text;
    EXPECT_EQ(back.Value, c.ms) << c.text;
  }
  // Fields are not held to their clock ranges; leading zeros are dropped.
  DayTimeInterval value;
  EXPECT_TRUE(LiteralToDayTimeInterval("0:75", 48, value));
  EXPECT_EQ(value.Value, 75 * S);
  EXPECT_TRUE(LiteralToDayTimeInterval(" 007 ", 128, value));
  EXPECT_EQ(value.Value, 7 * D);
  // 4294967296 is 2^32, which would wrap to 0 if cut to 32 bits and then pass as day 0.
  for (const char* bad : {"1", "1 2", "1 2:-3", "1 2:03:x", "", "1 2:03:04.", "4294967296 0:00"})
    EXPECT_FALSE(IsDayTimeIntervalLiteral(bad, 224)) << bad;
  EXPECT_FALSE(IsDayTimeIntervalLiteral("5", 144));  // DAY and SECOND only: no such qualifier
  EXPECT_EQ(DayTimeIntervalToLiteral(144, DayTimeInterval(5)), "");
}

TEST(Literal, PlatformNumberParsers) {
  // ParseInt32 takes a leading "+" and surrounding blanks, which TryDigitsToInt64 refuses;
  // failures here are reported by EQLXConvertError instead of a false return.
  EXPECT_EQ(ParseInt32(" +42 "), 42);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<Int64>::min());
  EXPECT_EQ(ParseCurrency("12.5"), 125000);
  EXPECT_DOUBLE_EQ(ParseDouble("1.5E3"), 1500);
  EXPECT_THROW(ParseInt32("2147483648"), EQLXConvertError);
  EXPECT_THROW(ParseInt64("12a"), EQLXConvertError);
  EXPECT_THROW(ParseDouble(""), EQLXConvertError);
  SeparatorGuard comma(',');
  EXPECT_DOUBLE_EQ(ParseDouble("1,5"), 1.5);
  EXPECT_EQ(ParseCurrency("-0,25"), -2500);
  EXPECT_THROW(ParseDouble("1.5"), EQLXConvertError);
}

}  // namespace
}  // namespace qlx
