/*
 * Converts between engine values and their text in both directions: names, text-index words, hex,
 * integers, scaled decimals, doubles, dates, times and intervals. The readers reset their output,
 * split the text and return false when it does not fit; the Is...Literal tests run a reader and
 * drop the value, while the Parse functions raise EQLXConvertError. Whole numbers go through
 * ParseUnsignedDigits, and the parts of dates, times and intervals reach it through ReadPart.
 * Literals use "." as the decimal separator; the display functions share the same formatters and
 * readers but take the separator from DecimalSeparator(). A decimal is an Int64 counting
 * ten-thousandths, so 12500 stands for 1.25.
 */
#include "qlxliteral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "qlxcompiler.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

// Sorted: IsStopWord searches it by bisection.
constexpr std::string_view kStopWords[] = {
    "ABOUT",   "ABOVE",     "AFAIK",       "ALL",       "ALONG",   "ALSO",    "ALTHOUGH",
    "AND",     "ARE",       "ARENT",       "BECAUSE",   "BEEN",    "BTW",     "BUT",
    "CAN",     "CANNOT",    "CANT",        "COULD",     "COULDNT", "DID",     "DIDNT",
    "DOES",    "DOESNT",    "DUH",         "EITHER",    "ETC",     "EVEN",    "EVER",
    "FOR",     "FROM",      "FURTHERMORE", "FYI",       "GET",     "GETS",    "GOT",
    "GOTTEN",  "HAD",       "HADNT",       "HARDLY",    "HAS",     "HASNT",   "HAVING",
    "HENCE",   "HER",       "HERE",        "HEREBY",    "HEREIN",  "HEREOF",  "HEREON",
    "HERETO",  "HEREWITH",  "HERS",        "HIM",       "HIS",     "HOW",     "HOWEVER",
    "IMHO",    "IMO",       "INTO",        "ISNT",      "ITS",     "LOL",     "MINE",
    "NOR",     "NOT",       "ONTO",        "OTHER",     "OTOH",    "OUR",     "OURS",
    "OUT",     "OVER",      "REALLY",      "ROTFL",     "SAID",    "SAME",    "SHE",
    "SHOULD",  "SHOULDNT",  "SINCE",       "SOMEWHAT",  "SUCH",    "THAN",    "THAT",
    "THATLL",  "THATS",     "THE",         "THEIR",     "THEIRS",  "THEM",    "THEN",
    "THERE",   "THEREBY",   "THEREFORE",   "THEREFROM", "THEREIN", "THEREOF", "THEREON",
    "THERETO", "THEREWITH", "THESE",       "THEY",      "THEYLL",  "THEYRE",  "THIS",
    "THOSE",   "THROUGH",   "THROUGHOUT",  "THUS",      "TIA",     "TOO",     "UNDER",
    "UNTIL",   "UNTO",      "UPON",        "VERY",      "WAS",     "WASNT",   "WERE",
    "WERENT",  "WHAT",      "WHEN",        "WHERE",     "WHEREBY", "WHEREIN", "WHETHER",
    "WHICH",   "WHILE",     "WHO",         "WHOM",      "WHOS",    "WHOSE",   "WHY",
    "WITH",    "WITHIN",    "WITHOUT",     "WONT",      "WOULD",   "WOULDNT", "YOU",
    "YOULL",   "YOUR",      "YOURE",       "YOURS",
};
static_assert(std::size(kStopWords) == 144);
// This checks byte order, while IsStopWord bisects with CompareTexts: the collation in use has to
// put these words in the same order, or the search can miss an entry.
static_assert(std::is_sorted(std::begin(kStopWords), std::end(kStopWords)));

constexpr char kHexDigits[] = "0123456789ABCDEF";

// True for empty text. IsValidWith relies on this for one-character names and LiteralToCurrency
// for ".5"; a caller that needs at least one character tests for that itself.
bool AllIn(std::string_view text, const TQLXCharSet& set) {
  for (char c : text)
    if (!set.Contains(c)) return false;
  return true;
}

bool IsValidWith(std::string_view text, const TQLXCharSet& rest) {
  return !text.empty() && NameStartChars.Contains(text[0]) && AllIn(text.substr(1), rest);
}

// Gives -1 for anything but a hex digit, so a caller must test the result before shifting it. Both
// letter cases are read, though the writers here use capitals.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits only, at least one, within 64 bits unsigned.
bool ParseUnsignedDigits(std::string_view text, UInt64& value) {
  // from_chars leaves its output alone when the number overflows, so this reset is what a caller
  // then sees: "18446744073709551616" fails with value 0.
  value = 0;
  // Testing the characters first keeps value at 0 for text such as "12x", where from_chars would
  // store 12 before it stopped.
  if (text.empty() || !AllIn(text, DigitChars)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The general number text of a double with the given separator: 15
// significant digits, trailing zeros dropped, fixed notation for decimal
// exponents -5 to 14, otherwise d.dddE[-]x.
std::string FormatGeneral(double value, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 too and so loses its sign. The code below can then count on
  // a nonzero leading digit.
  if (value == 0) return "0";
  char buffer[40];
  // One digit before the point and 14 after make the 15 significant digits: 1234.5 becomes
  // "1.23450000000000e+03". With sign and exponent the longest text has 22 characters, so the
  // buffer cannot run out and ec needs no test.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14);
  (void)ec;
  std::string_view text(buffer, end - buffer);
  bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  // From here on the number is a run of digits plus an exponent: 1234.5 is "12345" with exponent
  // 3. The loop that drops zeros leaves at least one digit.
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string result = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 14) {
    if (exponent < 0) {
      result += "0";
      result.push_back(separator);
      // An exponent of -1 puts the first digit right after the separator, and each step below adds
      // a zero: 0.0025 has digits "25" and exponent -3, so two zeros come first.
      result.append(-exponent - 1, '0');
      result += digits;
    } else {
      // The count of digits before the separator. For 1234.5 it is 4, which splits "12345" into
      // "1234" and "5"; for 1200 the digits are only "12", so two of the dropped zeros are put
      // back.
      size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        result += digits;
        result.append(whole - digits.size(), '0');
      } else {
        result += digits.substr(0, whole);
        result.push_back(separator);
        result += digits.substr(whole);
      }
    }
  } else {
    // A single digit gets no separator: 1.5e20 gives "1.5E20" and 1e-7 gives "1E-7".
    result.push_back(digits[0]);
    if (digits.size() > 1) {
      result.push_back(separator);
      result += digits.substr(1);
    }
    result += "E";
    result += Int32ToStr(exponent);
  }
  return result;
}

// Splits the scaled value into whole units and ten-thousandths and writes decimals only as far as
// they are nonzero: 20000 is "2" and 10500 is "1.05".
std::string FormatCurrency(Int64 value, char separator) {
  // The lowest Int64 has no positive counterpart, so the sign is taken off in unsigned arithmetic,
  // where the subtraction is well defined.
  UInt64 magnitude = value < 0 ? 0 - static_cast<UInt64>(value) : static_cast<UInt64>(value);
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), magnitude / 10000);
  (void)ec;
  // The sign is written on its own because the whole part may be 0: -5000 gives "-0.5".
  std::string result = value < 0 ? "-" : "";
  result.append(buffer, end);
  UInt64 fraction = magnitude % 10000;
  if (fraction != 0) {
    // Padding keeps the place of the digits: a fraction of 500 becomes "0500" and then "05". The
    // fraction is not 0 here, so the loop stops at a nonzero digit before the text runs empty.
    std::string decimals = PadWithZeros(Int32ToStr(static_cast<Int32>(fraction)), 4);
    while (decimals.back() == '0') decimals.pop_back();
    result.push_back(separator);
    result += decimals;
  }
  return result;
}

// A part of a date, time or interval literal: leading zeros dropped, then an
// optional "-" and digits within 32 bits. An empty part reads as 0 only where
// allowed.
bool ReadPart(std::string_view part, bool allowEmpty, bool allowNegative, Int64& value) {
  value = 0;
  if (part.empty()) return allowEmpty;
  // The 32-bit limit lets callers narrow a part to Int32, or multiply years by 12 in 64 bits,
  // without overflow.
  if (!TryDigitsToInt64(StripLeadingZeros(part), value) ||
      value < std::numeric_limits<Int32>::min() || value > std::numeric_limits<Int32>::max() ||
      (value < 0 && !allowNegative)) {
    // TryDigitsToInt64 may already have stored a number that is out of range or has a forbidden
    // sign.
    value = 0;
    return false;
  }
  return true;
}

std::string TwoDigits(Int64 value) {
  return PadWithZeros(Int64ToStr(value), 2);
}

// Day-time fields from the largest: the qualifier bit and the separator that
// precedes the field in a literal.
struct DayTimeLiteralField {
  TQLXSubTypeCode Bit;
  const char* Separator;
};
// The interval writer and reader use one index for this table and for their own fields arrays, so
// the order here must match theirs. The separator of the first field a qualifier selects is not
// used.
constexpr DayTimeLiteralField kDayTimeFields[] = {
    {IQ_DAY, ""}, {IQ_HOUR, " "}, {IQ_MINUTE, ":"}, {IQ_SECOND, ":"}, {IQ_MSECOND, "."}};

[[noreturn]] void RaiseConvertError(std::string_view text, const char* kind) {
  throw EQLXConvertError(FormatText("'%s' is not a valid %s", {text, kind}));
}

// The platform parsers accept blanks around the number and a leading "+".
std::string NumberText(std::string_view text) {
  // Blanks go first so that a "+" behind them is found. Just one "+" is removed: "++5" keeps the
  // other, and the number readers reject it.
  std::string trimmed = TrimChar(text, ' ');
  if (!trimmed.empty() && trimmed[0] == '+') trimmed.erase(0, 1);
  return trimmed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and character classes

bool IsValidName(std::string_view text) {
  return IsValidWith(text, NameChars);
}
bool IsValidDottedName(std::string_view text) {
  return IsValidWith(text, DottedNameChars);
}

// Replaces characters one for one, so the length stays the same. Empty text stays empty, which
// IsValidName rejects.
std::string MakeValidName(std::string_view text) {
  std::string result(text);
  for (size_t i = 0; i < result.size(); ++i)
    if (!(i == 0 ? NameStartChars : NameChars).Contains(result[i])) result[i] = '_';
  return result;
}

bool IsNameStartChar(char c) {
  return NameStartChars.Contains(c);
}
bool IsDigitChar(char c) {
  return DigitChars.Contains(c);
}
bool IsIdentifierChar(char c) {
  return NameStartChars.Contains(c) || DigitChars.Contains(c);
}
bool IsBlankChar(char c) {
  return BlankChars.Contains(c);
}
bool IsLineBreakChar(char c) {
  return LineBreakChars.Contains(c);
}
bool IsSignChar(char c) {
  return SignChars.Contains(c);
}
bool IsExponentChar(char c) {
  return ExponentChars.Contains(c);
}

// ---------------------------------------------------------------------------
// Text-index words

std::string GetNextWord(Int32 collation, std::string_view text, Int32& position,
                        bool allowWildcards) {
  // Position counts from 1. On return it is just past the separator that ended the word, or one
  // past the end of the text, so a caller passes it back unchanged to get the next word. With a
  // blank as separator, "THE RED FOX" from position 1 skips the stop word THE, returns "RED" and
  // leaves position 9, the F. An empty result means no word was left.
  std::string word;
  bool wildcard = false;
  auto accepted = [&] {
    if (word.empty()) return false;
    // A word with a wildcard is taken whatever its length. Others need three characters and must
    // not be stop words; a rejected word is cleared, so the scan goes on with the next one.
    if (wildcard || (word.size() >= 3 && !IsStopWord(collation, word))) return true;
    word.clear();
    wildcard = false;
    return false;
  };
  size_t i = position > 0 ? static_cast<size_t>(position - 1) : 0;
  while (i < text.size()) {
    char c = text[i++];
    if (allowWildcards && c == '*') {
      word.push_back(c);
      wildcard = true;
    } else if (LetterChars.Contains(c)) {
      word.push_back(c);
    } else if (SeparatorChars.Contains(c)) {
      // A character that is neither letter nor separator is dropped without ending the word, so
      // the characters on both sides of it join. Separators in a row find an empty word and are
      // passed over.
      if (accepted()) break;
    }
  }
  position = static_cast<Int32>(i) + 1;
  // The last word of the text may have no separator after it, so it is tested here for the first
  // time. A word that ended the loop passes the same test again.
  return accepted() ? word : std::string();
}

// Bisects the half-open range from low to high, which takes at most 8 comparisons for 144 entries.
// Whether case matters is up to the comparison under the given collation.
bool IsStopWord(Int32 collation, std::string_view word) {
  size_t low = 0;
  size_t high = std::size(kStopWords);
  while (low < high) {
    size_t middle = (low + high) / 2;
    Int32 result = CompareTexts(collation, kStopWords[middle], word, 0, false);
    if (result == 0) return true;
    if (result < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Numbers and bytes

std::string ByteToHex(UInt8 value) {
  return std::string{kHexDigits[value >> 4], kHexDigits[value & 15]};
}

std::string Int32ToHex(Int32 value) {
  // The shifts work on the unsigned bits, so zeros come in from the left and a negative value
  // shows its two's complement: -1 gives "FFFFFFFF" and 26 gives "0000001A".
  UInt32 bits = static_cast<UInt32>(value);
  std::string result(8, '0');
  for (int i = 7; i >= 0; --i, bits >>= 4) result[i] = kHexDigits[bits & 15];
  return result;
}

std::string BytesToHexText(const TQLXBytes& bytes) {
  std::string result;
  result.reserve(bytes.size() * 2);
  for (UInt8 b : bytes) {
    result.push_back(kHexDigits[b >> 4]);
    result.push_back(kHexDigits[b & 15]);
  }
  return result;
}

// The bytes are built aside and moved over at the end, so a bad digit leaves the output empty and
// not half filled. "0aFF" gives 10 and 255; empty text is valid and gives no bytes.
bool HexTextToBytes(std::string_view text, TQLXBytes& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  TQLXBytes result(text.size() / 2);
  for (size_t i = 0; i < result.size(); ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    result[i] = static_cast<UInt8>(high << 4 | low);
  }
  bytes = std::move(result);
  return true;
}

bool TryDigitsToInt64(std::string_view text, Int64& value) {
  value = 0;
  bool negative = !text.empty() && text[0] == '-';
  UInt64 magnitude;
  if (!ParseUnsignedDigits(text.substr(negative ? 1 : 0), magnitude)) return false;
  constexpr UInt64 kMax = static_cast<UInt64>(std::numeric_limits<Int64>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
  // sign.
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  // Negating before the conversion to signed also covers the lowest Int64, whose magnitude does
  // not fit in an Int64.
  value = negative ? static_cast<Int64>(0 - magnitude) : static_cast<Int64>(magnitude);
  return true;
}

// The number is read in 64 bits and then compared, so text beyond 32 bits fails and does not wrap.
// "-0" passes even without allowNegative, as its value is 0.
bool IsInt32Literal(std::string_view text, bool allowNegative) {
  Int64 value;
  return TryDigitsToInt64(text, value) && value >= std::numeric_limits<Int32>::min() &&
         value <= std::numeric_limits<Int32>::max() && (allowNegative || value >= 0);
}

bool IsInt64Literal(std::string_view text) {
  Int64 value;
  return TryDigitsToInt64(text, value);
}

bool IsCharCodeLiteral(std::string_view text) {
  UInt8 value;
  return CharCodeLiteralToByte(text, value);
}

// The "#" is optional: "#65" and "65" both give 65. A lone "#" fails for lack of digits and "#256"
// for its range.
bool CharCodeLiteralToByte(std::string_view text, UInt8& value) {
  value = 0;
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  UInt64 number;
  if (!ParseUnsignedDigits(text, number) || number > 255) return false;
  value = static_cast<UInt8>(number);
  return true;
}

Int32 ParseInt32(std::string_view text) {
  std::string number = NumberText(text);
  if (!IsInt32Literal(number, true)) RaiseConvertError(text, "integer value");
  Int64 value;
  // The result needs no test, because IsInt32Literal has just read the same text with the same
  // function.
  TryDigitsToInt64(number, value);
  return static_cast<Int32>(value);
}

Int64 ParseInt64(std::string_view text) {
  Int64 value;
  if (!TryDigitsToInt64(NumberText(text), value)) RaiseConvertError(text, "integer value");
  return value;
}

namespace {

// Number text under the display separator, read by a literal reader.
template <typename T, typename Reader>
T ParseWithSeparator(std::string_view text, const char* kind, Reader reader) {
  // Turns the display form into literal form. With "," as separator "1,5" is read as "1.5", while
  // "1.5" is refused: the reader would otherwise take its point for a decimal one. The error
  // quotes the text as the caller gave it.
  std::string number = NumberText(text);
  char separator = DecimalSeparator();
  if (separator != '.' && number.find('.') != std::string::npos) RaiseConvertError(text, kind);
  std::replace(number.begin(), number.end(), separator, '.');
  T value;
  if (!reader(number, value)) RaiseConvertError(text, kind);
  return value;
}

}  // namespace

Int64 ParseCurrency(std::string_view text) {
  return ParseWithSeparator<Int64>(text, "decimal value", LiteralToCurrency);
}

double ParseDouble(std::string_view text) {
  return ParseWithSeparator<double>(text, "floating point value", LiteralToDouble);
}

std::string CurrencyToStr(Int64 value) {
  return FormatCurrency(value, DecimalSeparator());
}
std::string DoubleToStr(double value) {
  return FormatGeneral(value, DecimalSeparator());
}

std::string ByteSizeToText(Int64 size) {
  static constexpr struct {
    Int64 Unit;
    const char* Name;
  } kUnits[] = {{Int64{1} << 40, "TB"},
                {Int64{1} << 30, "GB"},
                {Int64{1} << 20, "MB"},
                {Int64{1} << 10, "KB"}};
  // Negative sizes end here too. The smallest unit below is 1024, so a size that gets past this
  // line always finds one.
  if (size < 1024) return Int64ToStr(size) + "B";
  for (const auto& unit : kUnits) {
    if (size < unit.Unit) continue;
    // The quotient in units of 1/10,000, rounded half away from zero, then
    // rounded again to 2 decimals.
    Int64 whole = size / unit.Unit;
    Int64 rest = size % unit.Unit;  // below 2^40: times 10,000 fits
    // For 1234 bytes whole is 1 and rest is 210, which gives 12051 here and 12100 after the next
    // line, shown as "1.21KB" with a "." separator. The unit is chosen before rounding, so 1048575
    // comes out as "1024KB".
    Int64 scaled = whole * 10000 + (rest * 10000 + unit.Unit / 2) / unit.Unit;
    scaled = (scaled + 50) / 100 * 100;
    return CurrencyToStr(scaled) + unit.Name;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Boolean, floating-point and decimal literals

std::string BooleanToLiteral(bool value) {
  return value ? "TRUE" : "FALSE";
}

bool LiteralToBoolean(std::string_view text, bool& value) {
  value = false;
  if (TextEquals(text, "TRUE")) {
    value = true;
    return true;
  }
  // The value is false for "FALSE" and for bad text alike; only the result tells them apart.
  return TextEquals(text, "FALSE");
}

// Fifteen digits do not always identify a double: 0.1 + 0.2 is written as "0.3". The texts for NaN
// and the infinities are not read back by LiteralToDouble.
std::string DoubleToLiteral(double value) {
  return FormatGeneral(value, '.');
}

bool LiteralToDouble(std::string_view text, double& value) {
  value = 0;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  bool point = false;
  bool exponent = false;
  bool exponentSign = false;
  // This scan sets the grammar, because from_chars alone would also take "inf" and "nan". It
  // allows one point, which must come before the exponent, one exponent, and a sign directly after
  // it: "1E-5" passes, "1E2.5" and "+1" do not.
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (DigitChars.Contains(c)) continue;
    if (c == '.' && !point && !exponent) {
      point = true;
    } else if (ExponentChars.Contains(c) && !exponent) {
      exponent = true;
    } else if (SignChars.Contains(c) && exponent && !exponentSign &&
               ExponentChars.Contains(text[i - 1])) {
      exponentSign = true;
    } else {
      return false;
    }
  }
  double parsed;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Catches what the scan lets through: "-" and "." have no digits, "1E" stops before its end, and
  // "1E999" is out of range. Parsing into a local keeps value at 0 in these cases.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

bool IsDoubleLiteral(std::string_view text) {
  double value;
  return LiteralToDouble(text, value);
}

std::string CurrencyToLiteral(Int32 scale, Int64 value) {
  // FormatCurrency writes only the decimals the value needs, and a scale of 0 or less leaves the
  // text like that.
  std::string text = FormatCurrency(value, '.');
  return scale > 0 ? PadDecimals(text, scale, '.') : text;
}

bool LiteralToCurrency(std::string_view text, Int64& value) {
  value = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // Without a point the search gives npos, and whole then takes the entire text.
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!AllIn(whole, DigitChars) || !AllIn(decimals, DigitChars)) return false;
  // Either side of the point may be missing but not both: "5." and ".5" are numbers, while "", "-"
  // and "." are not.
  if (whole.empty() && decimals.empty()) return false;
  UInt64 magnitude = 0;
  if (!whole.empty() && !ParseUnsignedDigits(whole, magnitude)) return false;
  UInt64 fraction = 0;
  // Runs four times whatever the length, counting missing decimals as 0: ".5" gives 5000. For
  // "1.99995" the fraction 9999 rounds up to 10000, and the addition below carries it into the
  // whole part, giving 20000.
  for (size_t k = 0; k < 4; ++k)
    fraction = fraction * 10 + (k < decimals.size() ? decimals[k] - '0' : 0);
  // Decimals beyond the fourth round half away from zero.
  if (decimals.size() > 4 && decimals[4] >= '5') ++fraction;
  UInt64 scaled;
  if (__builtin_mul_overflow(magnitude, UInt64{10000}, &scaled) ||
      __builtin_add_overflow(scaled, fraction, &scaled))
    return false;
  constexpr UInt64 kMax = static_cast<UInt64>(std::numeric_limits<Int64>::max());
  // The checks above only guard 64 unsigned bits; this one applies the signed range, one wider for
  // negative numbers.
  if (scaled > kMax + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<Int64>(0 - scaled) : static_cast<Int64>(scaled);
  return true;
}

// ---------------------------------------------------------------------------
// Dates, times and timestamps

std::string DateToLiteral(Date date) {
  TQLXDateParts parts;
  DecodeDateValue(date, parts);
  return PadWithZeros(Int32ToStr(parts.Year), 4) + "-" + TwoDigits(parts.Month) + "-" +
         TwoDigits(parts.Day);
}

bool LiteralToDate(std::string_view text, Date& date) {
  date = Date();
  // Each split moves the text before the dash into its part and leaves the remainder, so rest ends
  // up as the day.
  std::string rest = TrimBlanksAndLineBreaks(text);
  std::string year, month;
  SplitFirst(rest, "-", year);
  SplitFirst(rest, "-", month);
  Int64 y, m, d;
  if (!ReadPart(year, false, false, y) || !ReadPart(month, false, false, m) ||
      !ReadPart(rest, false, false, d))
    return false;
  TQLXDateParts parts{static_cast<Int32>(y), static_cast<Int32>(m), static_cast<Int32>(d)};
  // ReadPart only limited the parts to 32 bits; the outcome of encoding them decides whether the
  // literal is accepted.
  return EncodeDateValue(parts, date, false);
}

bool IsDateLiteral(std::string_view text) {
  Date date;
  return LiteralToDate(text, date);
}

QLX_BEGIN_STRING_CONCAT
std::string TimeToLiteral(Time time, bool twentyFourHour) {
  TQLXTimeParts parts;
  DecodeTimeValue(time, parts);
  Int32 hour = parts.Hour;
  // Hour 0 is shown as 12 and hours after 12 count from 1 again, so 0:05 gives "12:05 AM" and
  // 15:30 gives "03:30 PM". The marker comes from parts.Hour, as the changed hour no longer tells
  // the halves apart.
  if (!twentyFourHour) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  std::string result = TwoDigits(hour) + ":" + TwoDigits(parts.Minute);
  // Milliseconds force the seconds out even when those are 0, as in "09:30:00.007"; without them
  // the fraction would follow the minutes.
  if (parts.Second != 0 || parts.MSecond != 0) result += ":" + TwoDigits(parts.Second);
  if (parts.MSecond != 0) result += "." + PadWithZeros(Int32ToStr(parts.MSecond), 3);
  if (!twentyFourHour) result += parts.Hour >= 12 ? " PM" : " AM";
  return result;
}
QLX_END_STRING_CONCAT

bool LiteralToTime(std::string_view text, Time& time) {
  time = Time();
  std::string rest = TrimBlanksAndLineBreaks(text);
  std::string hourText, minuteText, secondText, msecondText;
  SplitFirst(rest, ":", hourText);
  // The hour is already cut off, so no further colon means minutes and perhaps a marker: "3:30 PM"
  // leaves "30 PM" here.
  if (rest.find(':') == std::string::npos) {
    SplitFirst(rest, " ", minuteText);
  } else {
    SplitFirst(rest, ":", minuteText);
    size_t point = rest.find('.');
    size_t blank = rest.find(' ');
    // A missing blank is npos, which is larger than any point position, so the test holds without
    // a marker too. A point after the blank belongs to the marker text, which is then rejected.
    if (point != std::string::npos && point < blank) {
      SplitFirst(rest, ".", secondText);
      SplitFirst(rest, " ", msecondText);
    } else {
      SplitFirst(rest, " ", secondText);
    }
  }
  std::string marker = TrimBlanksAndLineBreaks(rest);
  Int64 hour, minute, second, msecond;
  // Parts the text does not give are empty and read as 0. Negative numbers are refused, so the
  // range test below needs upper limits only.
  if (!ReadPart(hourText, true, false, hour) || !ReadPart(minuteText, true, false, minute) ||
      !ReadPart(secondText, true, false, second) || !ReadPart(msecondText, true, false, msecond))
    return false;
  if (TextEquals(marker, "AM")) {
    // Twelve is the odd hour of both halves: 12 AM becomes 0 and 12 PM stays 12, while 3 PM
    // becomes 15.
    if (hour == 12) hour = 0;
  } else if (TextEquals(marker, "PM")) {
    if (hour != 12) hour += 12;
  } else if (!marker.empty()) {
    return false;
  }
  // Has to follow the marker step: "15:00 PM" turns into hour 27 and fails here.
  if (hour >= 24 || minute >= 60 || second >= 60 || msecond >= 1000) return false;
  TQLXTimeParts parts{static_cast<Int32>(hour), static_cast<Int32>(minute),
                      static_cast<Int32>(second), static_cast<Int32>(msecond)};
  return EncodeTimeValue(parts, time);
}

bool IsTimeLiteral(std::string_view text) {
  Time time;
  return LiteralToTime(text, time);
}

std::string TimestampToLiteral(bool twentyFourHour, Timestamp timestamp) {
  return DateToLiteral(TimestampToDate(timestamp)) + " " +
         TimeToLiteral(TimestampToTime(timestamp), twentyFourHour);
}

bool LiteralToTimestamp(std::string_view text, Timestamp& timestamp) {
  timestamp = Timestamp();
  std::string rest = TrimBlanksAndLineBreaks(text);
  std::string dateText;
  // Splits at the first blank only, so the blank before an AM or PM marker stays in the time text.
  // The date is required; the time may be left out.
  SplitFirst(rest, " ", dateText);
  Date date;
  Time time;
  if (dateText.empty() || !LiteralToDate(dateText, date)) return false;
  if (!rest.empty() && !LiteralToTime(rest, time)) return false;
  timestamp = Timestamp(DateToTimestamp(date).Value + time.Value);
  return true;
}

bool IsTimestampLiteral(std::string_view text) {
  Timestamp timestamp;
  return LiteralToTimestamp(text, timestamp);
}

// ---------------------------------------------------------------------------
// Intervals

std::string YearMonthIntervalToLiteral(YearMonthInterval value, TQLXSubTypeCode subType) {
  if (!IsYearMonthQualifier(subType)) return std::string();
  TQLXYearMonthParts parts;
  DecodeYearMonthInterval(value, subType, parts);
  switch (subType) {
    case IQ_MONTH:
      return Int32ToStr(parts.Months);
    case IQ_YEAR:
      return Int32ToStr(parts.Years);
    default: {
      // Minus five months is "-0-05": the sign cannot ride on a year of 0.
      std::string sign = value.Value < 0 && parts.Years == 0 ? "-" : "";
      // Years and months may both be negative, but the sign is written once: -1 and -5 give
      // "-1-05".
      return sign + Int32ToStr(parts.Years) + "-" + TwoDigits(std::abs(parts.Months));
    }
  }
}

bool LiteralToYearMonthInterval(std::string_view text, TQLXSubTypeCode subType,
                                YearMonthInterval& value) {
  value = YearMonthInterval();
  if (!IsYearMonthQualifier(subType)) return false;
  std::string rest = TrimBlanksAndLineBreaks(text);
  Int64 months = 0;
  if (subType == IQ_MONTH || subType == IQ_YEAR) {
    if (!ReadPart(rest, false, true, months)) return false;
    // Done in 64 bits, so 200000000 years become 2400000000 months and are refused by the range
    // test below, not wrapped.
    if (subType == IQ_YEAR) months *= 12;
  } else {
    bool negative = !rest.empty() && rest[0] == '-';
    // The sign has to go before the split, which would otherwise stop at it and find an empty
    // year. "-1-05" is read as 1 and 5, makes 17 months and is negated at the end.
    if (negative) rest.erase(0, 1);
    std::string yearText;
    SplitFirst(rest, "-", yearText);
    Int64 years, extra;
    if (!ReadPart(yearText, false, false, years) || !ReadPart(rest, false, false, extra))
      return false;
    // The month part has no limit of 11: "1-15" gives 27 months.
    months = years * 12 + extra;
    if (negative) months = -months;
  }
  if (months < std::numeric_limits<Int32>::min() || months > std::numeric_limits<Int32>::max())
    return false;
  value = YearMonthInterval(static_cast<Int32>(months));
  return true;
}

bool IsYearMonthIntervalLiteral(std::string_view text, TQLXSubTypeCode subType) {
  YearMonthInterval value;
  return LiteralToYearMonthInterval(text, subType, value);
}

QLX_BEGIN_STRING_CONCAT
std::string DayTimeIntervalToLiteral(TQLXSubTypeCode subType, DayTimeInterval value) {
  if (!IsDayTimeQualifier(subType)) return std::string();
  TQLXDayTimeParts parts;
  DecodeDayTimeInterval(subType, value, parts);
  const Int64 fields[5] = {parts.Days, parts.Hours, parts.Minutes, parts.Seconds, parts.MSeconds};
  std::string result;
  bool first = true;
  bool nonZero = false;
  for (int i = 0; i < 5; ++i) {
    if (!(subType & kDayTimeFields[i].Bit)) continue;
    Int64 field = fields[i];
    // Tracks only the fields shown. A small negative value can have 0 in all of them when the
    // qualifier leaves out the finer ones, and then no sign is added.
    nonZero = nonZero || field != 0;
    // The first field is written unpadded with its own sign. Later ones are written as magnitudes,
    // so days 0, hours -2 and minutes -5 build "0 2:05", which gets its sign after the loop: "-0
    // 2:05".
    if (first) {
      result = Int64ToStr(field);
      first = false;
      continue;
    }
    result += kDayTimeFields[i].Separator;
    Int64 magnitude = field < 0 ? -field : field;
    if (kDayTimeFields[i].Bit == IQ_HOUR)
      result += Int64ToStr(magnitude);
    else if (kDayTimeFields[i].Bit == IQ_MSECOND)
      result += PadWithZeros(Int64ToStr(magnitude), 3);
    else
      result += TwoDigits(magnitude);
  }
  // A negative value whose first field is 0 keeps its sign on that field.
  if (value.Value < 0 && nonZero && result[0] != '-') result.insert(0, "-");
  return result;
}
QLX_END_STRING_CONCAT

bool LiteralToDayTimeInterval(std::string_view text, TQLXSubTypeCode subType,
                              DayTimeInterval& value) {
  value = DayTimeInterval();
  if (!IsDayTimeQualifier(subType)) return false;
  std::string rest = TrimBlanksAndLineBreaks(text);
  // Taken from the text, because a first part of "-0" reads as 0 and would lose the sign.
  const bool negative = !rest.empty() && rest[0] == '-';
  Int64 fields[5] = {0, 0, 0, 0, 0};
  bool first = true;
  for (int i = 0; i < 5; ++i) {
    if (!(subType & kDayTimeFields[i].Bit)) continue;
    std::string part;
    // The next field's separator ends this one; the last field takes the rest.
    const char* next = nullptr;
    // Looks for the next field the qualifier selects, since fields in between may be left out.
    for (int k = i + 1; k < 5 && !next; ++k)
      if (subType & kDayTimeFields[k].Bit) next = kDayTimeFields[k].Separator;
    if (next)
      SplitFirst(rest, next, part);
    else
      part = std::move(rest);
    // Passing first as allowNegative permits a minus on the leading field only. With days, hours
    // and minutes, "-1 2:30" gives -1, -2 and -30, while "1 -2:30" is refused.
    if (!ReadPart(part, false, first, fields[i])) return false;
    // With a negative first field (or "-0") the others count down.
    if (!first && negative) fields[i] = -fields[i];
    first = false;
  }
  // Fields outside the qualifier are still 0. The others are within 32 bits but not held to 23
  // hours or 59 minutes, so "0:90" as hours and minutes passes 90 minutes on to the encoder.
  TQLXDayTimeParts parts{static_cast<Int32>(fields[0]), fields[1], fields[2], fields[3], fields[4]};
  value = EncodeDayTimeInterval(parts);
  return true;
}

bool IsDayTimeIntervalLiteral(std::string_view text, TQLXSubTypeCode subType) {
  DayTimeInterval value;
  return LiteralToDayTimeInterval(text, subType, value);
}

}  // namespace qlx
