/*
 * Turns user-written date and time formats into compiled records, and uses those records to read
 * text into values and to write values as text. Compiling splits the format into letter runs and a
 * pattern of "%" placeholders, then checks the runs against rule tables. Reading walks pattern and
 * text side by side and passes each run to a callback, which gathers the parts for encoding;
 * writing decodes a value and fills the same pattern. A record must therefore be compiled before
 * it is used. Numbers and Booleans need no record: they are converted directly, with the decimal
 * character swapped.
 */
#include "qlxformat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <span>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

// What one component letter accepts: the allowed lengths as bits (bit n for
// n letters) and the reason given otherwise.
struct TComponentRule {
  // Upper case, because it is compared with components that are already upper-cased.
  char Letter;
  UInt32 Lengths;
  const char* Reason;
};

// Lengths({1, 2}) gives binary 110, which is 6, and Lengths({2, 3, 4}) gives 11100, which is 28.
// Each count must be below 32, the width of the mask.
constexpr UInt32 Lengths(std::initializer_list<UInt32> counts) {
  UInt32 bits = 0;
  for (UInt32 n : counts) bits |= UInt32{1} << n;
  return bits;
}

// M means the month here and the minute in the time table, so each kind of format has to be
// checked against its own table.
constexpr TComponentRule kDateRules[] = {
    {'D', Lengths({1, 2}), "Invalid day (d) component"},
    {'M', Lengths({1, 2}), "Invalid month (m) component"},
    {'Y', Lengths({2, 3, 4}), "Invalid year (y) component"},
};

constexpr TComponentRule kTimeRules[] = {
    {'H', Lengths({1, 2}), "Invalid hour (h) component"},
    {'M', Lengths({1, 2}), "Invalid minute (m) component"},
    {'N', Lengths({1}), "Invalid 12-hour (a) component"},
    {'S', Lengths({1, 2}), "Invalid second (s) component"},
    {'Z', Lengths({1, 3}), "Invalid millisecond (z) component"},
};

// Also passed as the required count for dates, so a date format must fill all three slots, while a
// time format needs only its first two.
constexpr Int32 kDateComponents = 3;
constexpr Int32 kTimeComponents = 5;
constexpr Int32 kRequiredTimeComponents = 2;

// Splits a format into runs of one repeated letter (y then Y starts a new
// run): each run becomes an upper-cased component and "%" plus its letter in
// the pattern; every other character is kept and counts as a separator.
void CompileComponents(std::string_view format, const TQLXCharSet& letters,
                       std::span<std::string> components, const char* tooMany, std::string& pattern,
                       bool& hasSeparator) {
  // Index of the next free slot. Slots fill from the front, so unused ones stay empty at the end,
  // and later code takes an empty string to mean "no component".
  size_t count = 0;
  std::string run;
  auto close = [&] {
    // Tested before the slot is written. RaiseFormatStringError does not return, so the lines
    // below run only with a valid index.
    if (count >= components.size()) RaiseFormatStringError(format, tooMany);
    components[count] = UpperCaseText(run);
    pattern += '%';
    // The upper-cased letter goes into the pattern because the reader and the writer find a
    // placeholder by comparing this letter with the first one of a component.
    pattern += components[count][0];
    ++count;
    run.clear();
  };
  for (char c : format) {
    if (letters.Contains(c)) {
      // The comparison is made on the letters as typed, before upper-casing. "hmm" closes H at the
      // first m and goes on to collect MM.
      if (!run.empty() && c != run.back()) close();
      run += c;
    } else {
      if (!run.empty()) close();
      pattern += c;
      // One such character anywhere in the format is enough: digit runs are then read to their
      // natural end throughout the pattern.
      hasSeparator = true;
    }
  }
  // The last run has no following character to close it, so without this a format ending in a
  // letter would lose its final component.
  if (!run.empty()) close();
}

void ValidateComponents(std::string_view format, std::span<const std::string> components,
                        size_t required, std::span<const TComponentRule> rules,
                        const char* missing) {
  for (size_t k = 0; k < components.size(); ++k) {
    const std::string& component = components[k];
    if (component.empty()) {
      // Since empty slots come last, this test by position amounts to asking whether at least
      // `required` components were found.
      if (k < required) RaiseFormatStringError(format, missing);
      continue;
    }
    for (const TComponentRule& rule : rules) {
      if (component[0] != rule.Letter) continue;
      bool sameLetter =
          std::all_of(component.begin(), component.end(), [&](char c) { return c == rule.Letter; });
      // The size test comes first because shifting a 32-bit value by 32 or more is undefined, and
      // a run can be as long as the format itself.
      bool lengthAllowed = component.size() < 32 && ((rule.Lengths >> component.size()) & 1u);
      if (!sameLetter || !lengthAllowed) RaiseFormatStringError(format, rule.Reason);
    }
  }
}

// The components of a format, checked in order: the first `required` must
// be present, each present one must have a length its letter allows.
template <size_t N>
std::array<std::string, N> CompileFormat(std::string_view format, const TQLXCharSet& letters,
                                         const char* tooMany, std::span<const TComponentRule> rules,
                                         size_t required, const char* missing, std::string& pattern,
                                         bool& hasSeparator) {
  std::array<std::string, N> components;
  CompileComponents(format, letters, components, tooMany, pattern, hasSeparator);
  ValidateComponents(format, components, required, rules, missing);
  return components;
}

// Lets the pattern templates treat the numbered fields as an array. The pointers refer into the
// format, which must outlive the array and stay unchanged while it is used.
std::array<const std::string*, kDateComponents> ComponentsOf(const TQLXDateFormat& format) {
  return {&format.Component1, &format.Component2, &format.Component3};
}

std::array<const std::string*, kTimeComponents> ComponentsOf(const TQLXTimeFormat& format) {
  return {&format.Component1, &format.Component2, &format.Component3, &format.Component4,
          &format.Component5};
}

bool IsMarker(const std::string& component) {
  return !component.empty() && component[0] == 'N';
}

// Walks the pattern over the text. A placeholder reads the longest run of
// digits (cut at the component's length when the format has no separator)
// or, for the marker, the longest run of marker letters, and hands it to
// assign (component, number, marker text). A digit run beyond 32 bits, an
// empty run or a literal that differs is a mismatch. What remains of the
// pattern or the text is not examined.
template <size_t N, typename Assign>
bool ReadWithPattern(std::string_view text, std::string_view pattern, bool hasSeparator,
                     const std::array<const std::string*, N>& components, Assign assign) {
  // i is the place in the text, j in the pattern, k the next component. With pattern %D%M%Y and no
  // separator, "07032024" is cut into 07, 03 and 2024. With %D.%M.%Y, "7.3.2024" needs no cutting,
  // as each dot ends its run.
  size_t i = 0;
  size_t j = 0;
  size_t k = 0;
  // A text that ends early still gives true. Components not reached are not passed to assign, so
  // the caller's parts keep their starting values for them.
  while (j < pattern.size() && i < text.size()) {
    // Placeholders stand in the order of the components, so a "%" that is
    // not followed by the next one's letter was written in the format.
    if (pattern[j] != '%' || k >= N || j + 1 >= pattern.size() || components[k]->empty() ||
        pattern[j + 1] != (*components[k])[0]) {
      if (pattern[j] != text[i]) return false;
      ++i;
      ++j;
      continue;
    }
    const std::string& component = *components[k];
    // Kept to detect an empty run and to slice out the marker text afterwards.
    const size_t start = i;
    // Wider than the result so that the limit can be tested after each digit: 2147483647 passes,
    // 2147483648 is refused before the number can grow further.
    Int64 number = 0;
    if (IsMarker(component)) {
      while (i < text.size() && AmPmChars.Contains(text[i])) ++i;
    } else {
      // The component length is an upper limit only; a run that ends sooner, such as a single
      // digit for DD, is accepted.
      const size_t end = hasSeparator ? text.size() : std::min(text.size(), i + component.size());
      for (; i < end && DigitChars.Contains(text[i]); ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > std::numeric_limits<Int32>::max()) return false;
      }
    }
    // Without this, a letter where a digit belongs would be read as the number 0.
    if (i == start) return false;
    // The cast loses nothing, as larger numbers were refused above. For a marker the number is 0
    // and only the text slice matters.
    if (!assign(component, static_cast<Int32>(number), text.substr(start, i - start))) return false;
    ++k;
    // Steps over "%" and its letter; i already stands behind the run.
    j += 2;
  }
  return true;
}

// Copies the pattern, putting the text of the first component that writes a
// placeholder's letter in its place; inserted texts are not scanned again,
// and a placeholder no component writes stays as it is.
template <size_t N, typename Write>
std::string FillPattern(std::string_view pattern,
                        const std::array<const std::string*, N>& components, Write write) {
  std::string result;
  for (size_t j = 0; j < pattern.size(); ++j) {
    // A "%" from the format itself survives: "%dd" compiles to %%D, where the first "%" is
    // followed by no component's letter and is copied, and the second starts the placeholder.
    if (pattern[j] == '%' && j + 1 < pattern.size()) {
      std::optional<std::string> text;
      for (const std::string* component : components) {
        // A component that returns no text does not end the search, so a later one with the same
        // letter can still supply it.
        if (!component->empty() && (*component)[0] == pattern[j + 1]) text = write(*component);
        if (text) break;
      }
      if (text) {
        result += *text;
        // Skips the letter; the loop's own step then moves past the "%".
        ++j;
        continue;
      }
    }
    result += pattern[j];
  }
  return result;
}

// The year of a two-digit year n: within the hundred years that begin fifty
// years before the current year.
bool WindowYear(Int32 n, Int32& year) {
  // If the current year is 2030, the window starts at 1980 and the first guess is 1900 + n. 85
  // gives 1985 and stays; 30 gives 1930, which lies before the window, and becomes 2030. The sum
  // is formed in 64 bits because n may be as large as the Int32 maximum.
  const Int64 windowStart = Int64{CurrentYearValue()} - 50;
  Int64 result = windowStart / 100 * 100 + n;
  if (result < windowStart) result += 100;
  if (result > std::numeric_limits<Int32>::max()) return false;
  year = static_cast<Int32>(result);
  return true;
}

std::string Padded(Int32 value, Int32 width) {
  return PadWithZeros(Int32ToStr(value), width);
}

}  // namespace

// Callers have no return or fallback after this call and rely on it leaving by exception.
void RaiseFormatStringError(std::string_view format, std::string_view reason) {
  throw EQLXException(ecFormatString,
                      FormatText("Error in the format string %s (%s)", {format, reason}));
}

void ParseDateFormat(std::string_view format, TQLXDateFormat& result) {
  // Compiled into a local record and moved out only at the end, so an exception leaves the
  // caller's record as it was. The pattern is built by appending, so it also has to start empty.
  TQLXDateFormat compiled;
  const auto components = CompileFormat<kDateComponents>(
      format, DateFormatChars, "Too many date components", kDateRules, kDateComponents,
      "Missing year (y), month (m), or day (d) component", compiled.Pattern, compiled.HasSeparator);
  compiled.Component1 = components[0];
  compiled.Component2 = components[1];
  compiled.Component3 = components[2];
  result = std::move(compiled);
}

void ParseTimeFormat(std::string_view format, std::string_view amText, std::string_view pmText,
                     TQLXTimeFormat& result) {
  TQLXTimeFormat compiled;
  const auto components = CompileFormat<kTimeComponents>(
      format, TimeFormatChars, "Too many time components", kTimeRules, kRequiredTimeComponents,
      "Missing hour (h) or minute (m) component", compiled.Pattern, compiled.HasSeparator);
  compiled.Component1 = components[0];
  compiled.Component2 = components[1];
  compiled.Component3 = components[2];
  compiled.Component4 = components[3];
  compiled.Component5 = components[4];
  // Stored even when the format has no marker; they are consulted only where an N component is
  // read or written.
  compiled.AMText = amText;
  compiled.PMText = pmText;
  result = std::move(compiled);
}

bool FormattedTextToDate(std::string_view text, const TQLXDateFormat& format, Date& date) {
  date = Date(0);
  TQLXDateParts parts;
  // Receives the components in pattern order. Returning false refuses the whole text, which here
  // happens only when a two-digit year cannot be placed.
  auto assign = [&](const std::string& component, Int32 number, std::string_view) {
    if (component == "YYYY") {
      parts.Year = number;
    } else if (component == "YY") {
      return WindowYear(number, parts.Year);
    } else if (component == "MM" || component == "M") {
      parts.Month = number;
    } else if (component == "DD" || component == "D") {
      parts.Day = number;
    }
    return true;
  };
  if (!ReadWithPattern(text, format.Pattern, format.HasSeparator, ComponentsOf(format), assign))
    return false;
  // No ranges are tested here: a month of 13 arrives at EncodeDateValue as read, and its answer
  // becomes the result.
  return EncodeDateValue(parts, date, false);
}

bool FormattedTextToTime(std::string_view text, const TQLXTimeFormat& format, Time& time) {
  time = Time(0);
  TQLXTimeParts parts;
  enum class TMarker { None, Morning, Afternoon } marker = TMarker::None;
  auto assign = [&](const std::string& component, Int32 number, std::string_view run) {
    // The first letter is enough, because H and HH read alike: the length mattered only for
    // cutting the run. The reader passes no empty component, so index 0 exists.
    switch (component[0]) {
      case 'H':
        parts.Hour = number;
        break;
      case 'M':
        parts.Minute = number;
        break;
      case 'S':
        parts.Second = number;
        break;
      case 'Z':
        // The digits are a count of milliseconds, not a decimal fraction: "5" after the point
        // means 5 ms, not 500.
        parts.MSecond = number;
        break;
      case 'N':
        // Tested first, so the morning wins should both markers be the same text.
        if (TextEquals(run, format.AMText)) {
          marker = TMarker::Morning;
        } else if (TextEquals(run, format.PMText)) {
          marker = TMarker::Afternoon;
        } else {
          return false;
        }
        break;
    }
    return true;
  };
  if (!ReadWithPattern(text, format.Pattern, format.HasSeparator, ComponentsOf(format), assign))
    return false;
  // Applied once every component is read: the marker may precede the hour.
  if (marker == TMarker::Morning && parts.Hour == 12) parts.Hour = 0;
  // 3 becomes 15, while 12 stays noon. An hour already given as 15 is left alone.
  if (marker == TMarker::Afternoon && parts.Hour < 12) parts.Hour += 12;
  return EncodeTimeValue(parts, time);
}

bool FormattedTextToTimestamp(std::string_view text, const TQLXDateFormat& dateFormat,
                              const TQLXTimeFormat& timeFormat, Timestamp& timestamp) {
  timestamp = Timestamp(0);
  // Only the first blank splits, so the time part may hold more of them, as in "5:30 PM", but the
  // date text cannot contain one.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  Date date;
  Time time;
  if (!FormattedTextToDate(text.substr(0, blank), dateFormat, date) ||
      !FormattedTextToTime(text.substr(blank + 1), timeFormat, time))
    return false;
  // Written only after both halves have been read, which keeps the 0 set above on failure. The
  // time is added as it stands, so it must count in the same unit as the timestamp.
  timestamp = Timestamp(DateToTimestamp(date).Value + time.Value);
  return true;
}

bool FormattedTextToDouble(std::string_view text, char decimalChar, double& value) {
  value = 0;
  std::string number = TrimBlanksAndLineBreaks(text);
  // ParseDouble gets the display separator. With a decimal character of "," and a separator of
  // ".", "3,14" becomes "3.14".
  std::replace(number.begin(), number.end(), decimalChar, DecimalSeparator());
  if (TextEquals(number, "NAN")) {
    // Given as bits to fix one exact pattern, sign included, which the library's quiet NaN does
    // not promise.
    value = std::bit_cast<double>(UInt64{0xFFF8000000000000});
  } else if (TextEquals(number, "INF") || TextEquals(number, "+INF")) {
    value = std::numeric_limits<double>::infinity();
  } else if (TextEquals(number, "-INF")) {
    value = -std::numeric_limits<double>::infinity();
  } else {
    try {
      value = ParseDouble(number);
    } catch (const EQLXConvertError&) {
      // Only conversion errors become false; other exceptions pass through. The failed parse
      // assigned nothing, so value is still 0.
      return false;
    }
  }
  return true;
}

bool FormattedTextToCurrency(std::string_view text, char decimalChar, Int64& value) {
  value = 0;
  // Unlike the reader for doubles, this one neither trims the text itself nor looks for special
  // names.
  std::string number(text);
  std::replace(number.begin(), number.end(), decimalChar, DecimalSeparator());
  try {
    value = ParseCurrency(number);
  } catch (const EQLXConvertError&) {
    return false;
  }
  return true;
}

bool FormattedTextToBoolean(std::string_view text, std::string_view trueText,
                            std::string_view falseText, bool& value) {
  if (TextEquals(text, trueText)) {
    value = true;
  } else if (TextEquals(text, falseText)) {
    value = false;
  } else {
    return false;
  }
  return true;
}

std::string DateToFormattedText(Date date, const TQLXDateFormat& format) {
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  const std::string year = Int32ToStr(parts.Year);
  // The whole component is compared because its length chooses the form: March is "03" for MM and
  // "3" for M. An empty optional leaves the placeholder in the output.
  auto write = [&](const std::string& component) -> std::optional<std::string> {
    if (component == "YYYY") return year;
    if (component == "YY") return RightText(year, 2);
    if (component == "MM") return Padded(parts.Month, 2);
    if (component == "M") return Int32ToStr(parts.Month);
    if (component == "DD") return Padded(parts.Day, 2);
    if (component == "D") return Int32ToStr(parts.Day);
    return std::nullopt;
  };
  return FillPattern(format.Pattern, ComponentsOf(format), write);
}

std::string TimeToFormattedText(Time time, const TQLXTimeFormat& format) {
  TQLXTimeParts parts;
  DecodeTimeValue(time, parts);
  const auto components = ComponentsOf(format);
  bool afternoon = false;
  // The marker is looked for before anything is written, since it usually follows the hour it
  // affects: in "h:mm n" the hour is filled in first.
  if (std::any_of(components.begin(), components.end(),
                  [](const std::string* component) { return IsMarker(*component); })) {
    // Must be taken before the hour is changed, or 15 reduced to 3 would pass for morning. Hour 0
    // is written as 12 with the morning text, 12 as 12 with the afternoon text.
    afternoon = parts.Hour >= 12;
    if (parts.Hour == 0) {
      parts.Hour = 12;
    } else if (parts.Hour > 12) {
      parts.Hour -= 12;
    }
  }
  auto write = [&](const std::string& component) -> std::optional<std::string> {
    if (component == "HH") return Padded(parts.Hour, 2);
    if (component == "H") return Int32ToStr(parts.Hour);
    if (component == "MM") return Padded(parts.Minute, 2);
    if (component == "M") return Int32ToStr(parts.Minute);
    if (component == "SS") return Padded(parts.Second, 2);
    if (component == "S") return Int32ToStr(parts.Second);
    // Padding keeps the digits right as a fraction after a point: 7 ms is written "007", and the
    // reader turns that back into 7.
    if (component == "ZZZ") return Padded(parts.MSecond, 3);
    if (component == "Z") return Int32ToStr(parts.MSecond);
    if (component == "N") return afternoon ? format.PMText : format.AMText;
    return std::nullopt;
  };
  return FillPattern(format.Pattern, components, write);
}

std::string TimestampToFormattedText(Timestamp timestamp, const TQLXDateFormat& dateFormat,
                                     const TQLXTimeFormat& timeFormat) {
  // The blank is the one at which FormattedTextToTimestamp splits, so the result can be read back
  // only if the date format writes no blank of its own.
  return DateToFormattedText(TimestampToDate(timestamp), dateFormat) + " " +
         TimeToFormattedText(TimestampToTime(timestamp), timeFormat);
}

std::string DoubleToFormattedText(char decimalChar, double value) {
  std::string text = DoubleToStr(value);
  // The reverse of the replacement made when reading, so text written with one decimal character
  // must be read with the same one.
  std::replace(text.begin(), text.end(), DecimalSeparator(), decimalChar);
  return text;
}

std::string CurrencyToFormattedText(char decimalChar, Int64 value) {
  std::string text = CurrencyToStr(value);
  std::replace(text.begin(), text.end(), DecimalSeparator(), decimalChar);
  return text;
}

}  // namespace qlx
