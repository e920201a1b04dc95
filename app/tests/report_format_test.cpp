// Display formats of numbers and date-times, in English (Australia).
#include <gtest/gtest.h>

#include <QLocale>

#include "app_fixture.h"
#include "kit/qkformat.h"

namespace tarnley::testing {
namespace {

const QLocale kAustralia(QLocale::English, QLocale::Australia);

TEST(ReportFormat, NumbersByDisplayFormat) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"#,##0.0", 1234.56, "1,234.6"},
      {"#,##0.0", 0, "0.0"},
      {"#,##0.0", 999.96, "1,000.0"},          // the carry runs into a new group
      {"#,##0.0", -1234567.25, "-1,234,567.3"},  // half away from zero
      {"$#,##0.00", 1234567.891, "$1,234,567.89"},
      {"$#,##0.00", -2, "-$2.00"},              // the sign before the prefix
      {"$#,##0.00", 1.005, "$1.01"},            // as written, not as its binary neighbour
      {"$#,##0.00", -0.001, "$0.00"},           // rounds to zero: no sign
      {"$#,##0.00", 0.5, "$0.50"},
      {"#0.00", 3, "3.00"},
      {"#0.00", 12345.678, "12345.68"},         // no comma: no groups
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 1e15, "1000000000000000"},
      {"#.##", 0.5, ".5"},                      // no '0' before the point: no digit
      {"#,##0.0#", 2.5, "2.5"},                 // a '#' place drops a trailing zero
      {"#,##0.0#", 2.125, "2.13"},
      {"000", 7, "007"},
      {"0.0 kg", 12.25, "12.3 kg"},
      {"N/A", 5, "N/A"},                        // no pattern: the text alone
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatNumber(QString::fromLatin1(c.format), c.value, kAustralia), QString::fromUtf8(c.text))
        << c.format << " " << c.value;
}

TEST(ReportFormat, DateTimesByPattern) {
  const QDateTime when(QDate(2024, 3, 31), QTime(14, 5, 9));
  const QDateTime morning(QDate(2024, 1, 2), QTime(8, 7, 6));
  struct Case {
    const char* format;
    QDateTime value;
    const char* text;
  };
  const Case cases[] = {
      {"dddd dd mmmm yyyy hh:mm", when, "Sunday 31 March 2024 14:05"},
      {"dddd dd mmmm yyyy hh:mm:ss", morning, "Tuesday 02 January 2024 08:07:06"},
      {"d/m/yyyy", morning, "2/1/2024"},
      {"dd/mm/yy", morning, "02/01/24"},
      {"ddd d mmm yyyy", when, "Sun 31 Mar 2024"},
      {"h:nn:s", morning, "8:07:6"},
      {"yyyy-mm-dd hh:nn", when, "2024-03-31 14:05"},
      {"mm", when, "03"},                      // alone, mm is the month
      {"hh mm", when, "14 05"},                // after hh, the minutes
      {"h.m", morning, "8.7"},
      {"DD/MM/YYYY", when, "31/03/2024"},      // letters in either case
      {"\"at\" d/m/yyyy", when, "at 31/3/2024"},
      {"'day' d", when, "day 31"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.format), c.value, kAustralia), QString::fromLatin1(c.text))
        << c.format;
}

TEST(ReportFormat, ShortDatesWriteAndReadTheFullYear) {
  EXPECT_EQ(ShortDateFormat(kAustralia), QStringLiteral("d/m/yyyy"));
  EXPECT_EQ(ShortDateQtFormat(kAustralia), QStringLiteral("d/M/yyyy"));
  EXPECT_EQ(FormatShortDate(QDate(2024, 3, 31), kAustralia), QStringLiteral("31/3/2024"));
  EXPECT_EQ(FormatShortDate(QDate(1999, 12, 1), kAustralia), QStringLiteral("1/12/1999"));
  EXPECT_EQ(ParseShortDate(QStringLiteral("31/3/2024"), kAustralia), QDate(2024, 3, 31));
  EXPECT_EQ(ParseShortDate(QStringLiteral(" 01/12/1999 "), kAustralia), QDate(1999, 12, 1));
  EXPECT_FALSE(ParseShortDate(QStringLiteral("31/13/2024"), kAustralia).isValid());
  EXPECT_FALSE(ParseShortDate(QStringLiteral("tomorrow"), kAustralia).isValid());
  // Another locale's order comes from the locale.
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(FormatShortDate(QDate(2024, 3, 31), us), QStringLiteral("3/31/2024"));
}

}  // namespace
}  // namespace tarnley::testing
