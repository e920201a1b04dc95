// Format strings: dates, times, timestamps, numbers and Booleans read and
// written in forms a user describes (the import and export of text files,
// the formatted conversions of expressions).
//
// A format string is compiled once into a small record; a faulty format is
// reported then, as error 1400 "Error in the format string %s (%s)". Reading
// a text that does not fit a compiled format returns false and never raises:
// the caller words its own error. Digit runs too long for a 32-bit number
// read as a mismatch too.
//
// Two-digit years fall into the hundred years that begin fifty years before
// the current year, read from the clock of platform/qlxos (injectable).
// Numbers are read and written with the engine's display decimal separator
// replaced by the caller's decimal character. Stateless and reentrant.
#pragma once

#include <string>
#include <string_view>

#include "qlxdatetime.h"
#include "qlxerrorcodes.h"
#include "qlxtypes.h"

namespace qlx {

// A compiled date format. yyyy-mm-dd gives the components YYYY, MM, DD, the
// pattern %Y-%M-%D and a separator; ddmmyyyy gives DD, MM, YYYY and no
// separator (digit runs are then cut by the component lengths).
struct TQLXDateFormat {
  // Upper-cased, in the order they appear: YYYY, YY (or YYY), MM, M, DD, D.
  std::string Component1;
  std::string Component2;
  std::string Component3;
  // The format with each component replaced by "%" and its upper-cased letter.
  std::string Pattern;
  // The format holds a character that is not a date letter.
  bool HasSeparator = false;
};

// A compiled time format: hh:mm:ss.zzz n gives HH, MM, SS, ZZZ, N and the
// pattern %H:%M:%S.%Z %N. The components after the second are optional.
struct TQLXTimeFormat {
  // Upper-cased, in order: HH, H, MM, M, SS, S, ZZZ, Z, N (the marker).
  std::string Component1;
  std::string Component2;
  std::string Component3;
  std::string Component4;
  std::string Component5;
  std::string Pattern;
  // The morning and afternoon markers that N reads and writes.
  std::string AMText;
  std::string PMText;
  bool HasSeparator = false;
};

// Compile a format: date letters d, m, y and time letters h, m, s, z, n in
// either case; a run of one letter is one component. Raise error 1400 when
// the format is faulty; the result is left alone then.
void ParseDateFormat(std::string_view format, TQLXDateFormat& result);
void ParseTimeFormat(std::string_view format, std::string_view amText, std::string_view pmText,
                     TQLXTimeFormat& result);

// Readers. Literal characters of the pattern must match exactly; reading
// stops when the pattern or the text is used up (the rest is not examined).
// Date, time and timestamp are 0 when false.
bool FormattedTextToDate(std::string_view text, const TQLXDateFormat& format, Date& date);
// The marker compares with AMText and PMText case-insensitively, trailing
// blanks ignored: the morning makes hour 12 into 0, the afternoon adds 12 to
// an hour below 12.
bool FormattedTextToTime(std::string_view text, const TQLXTimeFormat& format, Time& time);
// The date before the first blank, the time after it.
bool FormattedTextToTimestamp(std::string_view text, const TQLXDateFormat& dateFormat,
                              const TQLXTimeFormat& timeFormat, Timestamp& timestamp);
// Trimmed of blanks and line breaks; "NAN" (the bits FFF8000000000000),
// "INF", "+INF" and "-INF" in any case.
bool FormattedTextToDouble(std::string_view text, char decimalChar, double& value);
// A decimal (value times 10,000); 0 when false.
bool FormattedTextToCurrency(std::string_view text, char decimalChar, Int64& value);
// Case-insensitive, trailing blanks ignored; value untouched when false.
bool FormattedTextToBoolean(std::string_view text, std::string_view trueText,
                            std::string_view falseText, bool& value);

// Writers. Years are written without padding (YY: the last two characters),
// MM, DD, HH, SS padded to two digits and ZZZ to three; N writes the hour
// 12-hour and puts PMText or AMText in place of the marker.
std::string DateToFormattedText(Date date, const TQLXDateFormat& format);
std::string TimeToFormattedText(Time time, const TQLXTimeFormat& format);
// Date text, one blank, time text.
std::string TimestampToFormattedText(Timestamp timestamp, const TQLXDateFormat& dateFormat,
                                     const TQLXTimeFormat& timeFormat);
std::string DoubleToFormattedText(char decimalChar, double value);
std::string CurrencyToFormattedText(char decimalChar, Int64 value);

// Error 1400 "Error in the format string <format> (<reason>)".
[[noreturn]] void RaiseFormatStringError(std::string_view format, std::string_view reason);

}  // namespace qlx
