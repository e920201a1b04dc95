// Identifier, word and literal text: what a valid object name is, the words
// of text indexes, hexadecimal and number text, and the literal text of
// values in both directions (the forms of the SQL dialect and of every value
// shown as text).
//
// Literals are locale-independent: "." is their decimal separator whatever
// the engine's display separator (DecimalSeparator) is. Reading operations
// return false with a zero output for text they cannot convert, never raise,
// and never stop at an embedded NUL. Stateless and reentrant.
#pragma once

#include <string>
#include <string_view>

#include "qlxdatetime.h"
#include "qlxtype.h"
#include "qlxtypes.h"

namespace qlx {

// Names and character classes.
bool IsValidName(std::string_view text);
bool IsValidDottedName(std::string_view text);
std::string MakeValidName(std::string_view text);
bool IsNameStartChar(char c);
bool IsDigitChar(char c);
bool IsIdentifierChar(char c);  // a name start character or a digit
bool IsBlankChar(char c);       // codes 0-32
bool IsLineBreakChar(char c);   // CR or LF
bool IsSignChar(char c);
bool IsExponentChar(char c);

// Text-index words.
// The next word from the 1-based position, which it advances; empty when the
// text is exhausted. Digits are dropped (letters around them join); words
// under 3 letters and stop words are skipped; with allowWildcards "*" belongs
// to words and a word holding one is always returned.
std::string GetNextWord(Int32 collation, std::string_view text, Int32& position,
                        bool allowWildcards);
// True when the word equals, under the collation, one of the 144 stop words.
bool IsStopWord(Int32 collation, std::string_view word);

// Numbers and bytes.
std::string ByteToHex(UInt8 value);
std::string Int32ToHex(Int32 value);
std::string BytesToHexText(const TQLXBytes& bytes);
bool HexTextToBytes(std::string_view text, TQLXBytes& bytes);
// An optional "-" and at least one digit, within 64 bits.
bool TryDigitsToInt64(std::string_view text, Int64& value);
bool IsInt32Literal(std::string_view text, bool allowNegative);
bool IsInt64Literal(std::string_view text);
// An optional "#" and digits, value 0 to 255.
bool IsCharCodeLiteral(std::string_view text);
bool CharCodeLiteralToByte(std::string_view text, UInt8& value);
// The platform's number parsers: optional blanks around an optional sign and
// the digits (and the display decimal separator); they raise EQLXConvertError
// for other text, so callers check text with the operations above first. The
// decimal parser answers the value times 10,000.
Int32 ParseInt32(std::string_view text);
Int64 ParseInt64(std::string_view text);
Int64 ParseCurrency(std::string_view text);
double ParseDouble(std::string_view text);
// Number text for people: up to 4 decimals (a decimal is its value times
// 10,000) or 15 significant digits, trailing zeros dropped, with the display
// decimal separator.
std::string CurrencyToStr(Int64 value);
std::string DoubleToStr(double value);
// "1023B", "1.5KB", "2MB", ... with the display decimal separator.
std::string ByteSizeToText(Int64 size);

// Boolean literals: "TRUE" and "FALSE", read in any case, trailing blanks ignored.
std::string BooleanToLiteral(bool value);
bool LiteralToBoolean(std::string_view text, bool& value);

// Floating-point literals.
std::string DoubleToLiteral(double value);
bool LiteralToDouble(std::string_view text, double& value);
bool IsDoubleLiteral(std::string_view text);

// Decimal literals (value times 10,000); a positive scale pads the decimals.
std::string CurrencyToLiteral(Int32 scale, Int64 value);
bool LiteralToCurrency(std::string_view text, Int64& value);

// Dates, times, timestamps and intervals. Readers trim blanks and line
// breaks at both ends and read every part as an integer literal, leading
// zeros allowed.
// YYYY-MM-DD.
std::string DateToLiteral(Date date);
bool LiteralToDate(std::string_view text, Date& date);
bool IsDateLiteral(std::string_view text);
// HH:MM[:SS[.ZZZ]], seconds and milliseconds only when not zero; in 12-hour
// form hours 1 to 12 and " AM" or " PM".
std::string TimeToLiteral(Time time, bool twentyFourHour);
bool LiteralToTime(std::string_view text, Time& time);
bool IsTimeLiteral(std::string_view text);
// The date literal, a blank and the time literal.
std::string TimestampToLiteral(bool twentyFourHour, Timestamp timestamp);
bool LiteralToTimestamp(std::string_view text, Timestamp& timestamp);
bool IsTimestampLiteral(std::string_view text);
// MONTH: months; YEAR: years; YEAR TO MONTH: years "-" two-digit months. A
// negative value keeps its sign also when its years are 0 ("-0-05"). Other
// subtypes give an empty text and do not read.
std::string YearMonthIntervalToLiteral(YearMonthInterval value, TQLXSubTypeCode subType);
bool LiteralToYearMonthInterval(std::string_view text, TQLXSubTypeCode subType,
                                YearMonthInterval& value);
bool IsYearMonthIntervalLiteral(std::string_view text, TQLXSubTypeCode subType);
// The fields of the subtype: "d h:mm:ss.zzz" and its contiguous parts, the
// first field signed and taking the excess. A negative value keeps its sign
// also when its first field is 0 ("-0 05:00").
std::string DayTimeIntervalToLiteral(TQLXSubTypeCode subType, DayTimeInterval value);
bool LiteralToDayTimeInterval(std::string_view text, TQLXSubTypeCode subType,
                              DayTimeInterval& value);
bool IsDayTimeIntervalLiteral(std::string_view text, TQLXSubTypeCode subType);

}  // namespace qlx
