// Display formats of numbers and date-times.
#include "kit/qkformat.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tarnley {
namespace {

// The decimal digits of |value| rounded half away from zero to places after
// the point, from the shortest text that reads back as value (so 1.005 is
// rounded as the user wrote it, not as its binary neighbour 1.00499...).
// Returns the integer digits and the fraction digits apart.
void RoundedDigits(double value, int places, std::string& whole, std::string& fraction) {
  // Fixed notation of a finite double needs at most 309 digits before the point, or around 330
  // characters for the tiniest fractions, so 400 is enough and the error code is not read.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  std::string text(buffer, written.ptr);
  const std::size_t point = text.find('.');
  whole = point == std::string::npos ? text : text.substr(0, point);
  fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  // The first dropped digit alone decides. For 1.005 at 2 places the fraction is 005, its third
  // digit is 5, and the result is 1.01.
  bool carry = fraction.size() > static_cast<std::size_t>(places) && fraction[static_cast<std::size_t>(places)] >= '5';
  // Cuts a long fraction and pads a short one: 1.5 at 3 places gets 500.
  fraction.resize(static_cast<std::size_t>(places), '0');
  // The carry runs through the fraction into the whole part.
  std::string digits = whole + fraction;
  // A 9 turns to 0 and passes the carry on; any other digit takes it and ends the loop. 9.995 at 2
  // places goes from 999 to 000 with the carry left over.
  for (std::size_t i = digits.size(); carry && i > 0; --i) {
    carry = digits[i - 1] == '9';
    digits[i - 1] = carry ? '0' : static_cast<char>(digits[i - 1] + 1);
  }
  // The leftover carry needs a new leading digit: 000 becomes 1000, which is split below into 10
  // and 00.
  if (carry) digits.insert(digits.begin(), '1');
  // Split from the right, because the fraction kept its length while the whole part may have
  // grown.
  whole = digits.substr(0, digits.size() - fraction.size());
  fraction = digits.substr(whole.size());
}

bool IsPatternChar(QChar c) { return c == u'#' || c == u'0' || c == u',' || c == u'.'; }

// One letter run of a date-time pattern and what it stands for.
enum class DateToken { None, Day, Month, Year, Hour, Minute, Second };

}  // namespace

// The first unbroken run of pattern characters is the number's place; the text around it is
// copied. In an English locale "#,##0.00 kg" turns 1234.5 into 1,234.50 kg.
QString FormatNumber(const QString& format, double value, const QLocale& locale) {
  // Infinity and NaN have no digits to round, so they leave before RoundedDigits.
  if (!std::isfinite(value)) return locale.toString(value);
  qsizetype first = 0;
  while (first < format.size() && !IsPatternChar(format[first])) ++first;
  if (first == format.size()) return format;  // no pattern: the text stands alone
  qsizetype end = first;
  while (end < format.size() && IsPatternChar(format[end])) ++end;
  const QString prefix = format.left(first);
  const QString body = format.mid(first, end - first);
  const QString suffix = format.mid(end);

  const qsizetype point = body.indexOf(u'.');
  const QString integral = point < 0 ? body : body.left(point);
  const QString fractional = point < 0 ? QString() : body.mid(point + 1);
  const int places = static_cast<int>(std::min<qsizetype>(fractional.count(u'0') + fractional.count(u'#'), 15));
  const int leastDigits = static_cast<int>(integral.count(u'0'));
  const bool grouped = integral.contains(u',');

  // The zeros are places that are always shown: "0.0#" allows two places and keeps one, so 2.50
  // shows as 2.5 and 2 as 2.0.
  const std::size_t leastPlaces = static_cast<std::size_t>(std::min<qsizetype>(fractional.count(u'0'), places));
  std::string whole, fraction;
  RoundedDigits(value, places, whole, fraction);
  // '#' places after the point show only digits that are not trailing zeros.
  while (fraction.size() > leastPlaces && fraction.back() == '0') fraction.pop_back();
  // "#.##" writes nothing before the point for 0.5; "0.00" writes "0".
  while (whole.size() > 1 && whole.front() == '0') whole.erase(whole.begin());
  // A pattern with no 0 at all, such as "#", therefore shows zero as an empty number.
  if (whole == "0" && leastDigits == 0) whole.clear();
  while (static_cast<int>(whole.size()) < leastDigits) whole.insert(whole.begin(), '0');

  QString digits;
  const QString group = locale.groupSeparator();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Counted from the right: 1234567 gets separators before the 2 and the 5. Only the presence of
    // a comma matters, not its position in the pattern.
    if (grouped && i > 0 && (whole.size() - i) % 3 == 0) digits += group;
    digits += QLatin1Char(whole[i]);
  }
  if (!fraction.empty()) digits += locale.decimalPoint() + QString::fromLatin1(fraction.data(), static_cast<qsizetype>(fraction.size()));
  // A value that rounds to zero has no sign.
  const bool negative = value < 0 && (whole.find_first_not_of('0') != std::string::npos ||
                                      fraction.find_first_not_of('0') != std::string::npos);
  // The sign goes before the prefix, so "$0.00" gives -$5.00 for -5.
  return (negative ? QStringLiteral("-") : QString()) + prefix + digits + suffix;
}

// Works through the pattern by runs of one letter, in either case. The variable last remembers the
// previous date or time part, because one or two m's straight after an hour mean minutes and
// elsewhere the month: "h:mm" against "d/mm". Separators and quoted text do not reset it.
QString FormatDateTime(const QString& format, const QDateTime& value, const QLocale& locale) {
  const QDate date = value.date();
  const QTime time = value.time();
  QString out;
  DateToken last = DateToken::None;
  qsizetype i = 0;
  while (i < format.size()) {
    const QChar c = format[i];
    if (c == u'"' || c == u'\'') {
      const qsizetype close = format.indexOf(c, i + 1);
      // An unclosed quote takes the rest of the pattern as plain text, and i then passes the end
      // and stops the loop.
      const qsizetype stop = close < 0 ? format.size() : close;
      out += format.mid(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    const QChar lower = c.toLower();
    if (lower != u'd' && lower != u'm' && lower != u'y' && lower != u'h' && lower != u'n' && lower != u's') {
      out += c;
      ++i;
      continue;
    }
    qsizetype run = 1;
    while (i + run < format.size() && format[i + run].toLower() == lower) ++run;
    i += run;
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (lower == u'd') {
      if (run == 1) out += QString::number(date.day());
      else if (run == 2) out += two(date.day());
      else if (run == 3) out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
      else out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
      last = DateToken::Day;
    } else if (lower == u'm' && run <= 2 && last == DateToken::Hour) {
      out += run == 1 ? QString::number(time.minute()) : two(time.minute());
      last = DateToken::Minute;
    } else if (lower == u'm') {
      if (run == 1) out += QString::number(date.month());
      else if (run == 2) out += two(date.month());
      else if (run == 3) out += locale.monthName(date.month(), QLocale::ShortFormat);
      else out += locale.monthName(date.month(), QLocale::LongFormat);
      last = DateToken::Month;
    } else if (lower == u'y') {
      // One or two letters give 05 for 2005, three or more give 2005.
      out += run <= 2 ? two(date.year() % 100) : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
      last = DateToken::Year;
    } else if (lower == u'h') {
      out += run == 1 ? QString::number(time.hour()) : two(time.hour());
      last = DateToken::Hour;
    } else if (lower == u'n') {
      // The letter n means minutes wherever it stands, even with no hour before it.
      out += run == 1 ? QString::number(time.minute()) : two(time.minute());
      last = DateToken::Minute;
    } else {
      out += run == 1 ? QString::number(time.second()) : two(time.second());
      last = DateToken::Second;
    }
  }
  return out;
}

QString FormatDate(const QString& format, const QDate& value, const QLocale& locale) {
  // The time is midnight, so any time letters in the format print zeros.
  return FormatDateTime(format, QDateTime(value, QTime(0, 0)), locale);
}

QString ShortDateFormat(const QLocale& locale) {
  // The locale's pattern in Qt's letters (M for months), turned into ours,
  // the year widened to four digits so no century is guessed.
  const QString qt = locale.dateFormat(QLocale::ShortFormat);
  // A locale pattern of M/d/yy comes out as m/d/yyyy.
  QString out;
  qsizetype i = 0;
  while (i < qt.size()) {
    const QChar c = qt[i];
    if (c == u'\'') {
      const qsizetype close = qt.indexOf(u'\'', i + 1);
      const qsizetype stop = close < 0 ? qt.size() : close;
      // Quoted text keeps its quotes, so that FormatDateTime does not read its letters as date
      // parts.
      out += QLatin1Char('"') + qt.mid(i + 1, stop - i - 1) + QLatin1Char('"');
      i = stop + 1;
      continue;
    }
    qsizetype run = 1;
    while (i + run < qt.size() && qt[i + run] == c) ++run;
    if (c == u'M') out += QString(run, QLatin1Char('m'));
    else if (c == u'y') out += QStringLiteral("yyyy");
    else out += QString(run, c);
    i += run;
  }
  return out;
}

QString FormatShortDate(const QDate& value, const QLocale& locale) {
  return FormatDate(ShortDateFormat(locale), value, locale);
}

QString ShortDateQtFormat(const QLocale& locale) {
  // Back into Qt's letters: m -> M, quoted text in '...'.
  const QString ours = ShortDateFormat(locale);
  QString qt;
  // Inside quotes an m is plain text and must not become M. Outside them it has to, since Qt reads
  // a small m as minutes.
  bool quoted = false;
  for (const QChar c : ours) {
    if (c == u'"') quoted = !quoted;
    if (c == u'"') qt += QLatin1Char('\'');
    else if (c == u'm' && !quoted) qt += QLatin1Char('M');
    else qt += c;
  }
  return qt;
}

QDate ParseShortDate(const QString& text, const QLocale& locale) {
  // Reads the form that FormatShortDate writes, with a four-digit year. Text that does not fit
  // gives an invalid date, which the caller has to test for.
  return locale.toDate(text.trimmed(), ShortDateQtFormat(locale));
}

}  // namespace tarnley
