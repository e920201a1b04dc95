#include "qlxliteral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "qlxenv.h"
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
static_assert(std::is_sorted(std::begin(kStopWords), std::end(kStopWords)));

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool AllIn(std::string_view text, const TQLXCharSet& set) {
  for (char c : text)
    if (!set.Contains(c)) return false;
  return true;
}

bool IsValidWith(std::string_view text, const TQLXCharSet& rest) {
  return !text.empty() && NameStartChars.Contains(text[0]) && AllIn(text.substr(1), rest);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits only, at least one, within 64 bits unsigned.
bool ParseUnsignedDigits(std::string_view text, UInt64& value) {
  value = 0;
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
  if (value == 0) return "0";
  char buffer[40];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14);
  (void)ec;
  std::string_view text(buffer, end - buffer);
  bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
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
      result.append(-exponent - 1, '0');
      result += digits;
    } else {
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

std::string FormatCurrency(Int64 value, char separator) {
  UInt64 magnitude = value < 0 ? 0 - static_cast<UInt64>(value) : static_cast<UInt64>(value);
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), magnitude / 10000);
  (void)ec;
  std::string result = value < 0 ? "-" : "";
  result.append(buffer, end);
  UInt64 fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string decimals = PadWithZeros(Int32ToStr(static_cast<Int32>(fraction)), 4);
    while (decimals.back() == '0') decimals.pop_back();
    result.push_back(separator);
    result += decimals;
  }
  return result;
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
  std::string word;
  bool wildcard = false;
  auto accepted = [&] {
    if (word.empty()) return false;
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
      if (accepted()) break;
    }
  }
  position = static_cast<Int32>(i) + 1;
  return accepted() ? word : std::string();
}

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
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<Int64>(0 - magnitude) : static_cast<Int64>(magnitude);
  return true;
}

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

bool CharCodeLiteralToByte(std::string_view text, UInt8& value) {
  value = 0;
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  UInt64 number;
  if (!ParseUnsignedDigits(text, number) || number > 255) return false;
  value = static_cast<UInt8>(number);
  return true;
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
  if (size < 1024) return Int64ToStr(size) + "B";
  for (const auto& unit : kUnits) {
    if (size < unit.Unit) continue;
    // The quotient in units of 1/10,000, rounded half away from zero, then
    // rounded again to 2 decimals.
    Int64 whole = size / unit.Unit;
    Int64 rest = size % unit.Unit;  // below 2^40: times 10,000 fits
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
  return TextEquals(text, "FALSE");
}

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
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

bool IsDoubleLiteral(std::string_view text) {
  double value;
  return LiteralToDouble(text, value);
}

std::string CurrencyToLiteral(Int32 scale, Int64 value) {
  std::string text = FormatCurrency(value, '.');
  return scale > 0 ? PadDecimals(text, scale, '.') : text;
}

bool LiteralToCurrency(std::string_view text, Int64& value) {
  value = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!AllIn(whole, DigitChars) || !AllIn(decimals, DigitChars)) return false;
  if (whole.empty() && decimals.empty()) return false;
  UInt64 magnitude = 0;
  if (!whole.empty() && !ParseUnsignedDigits(whole, magnitude)) return false;
  UInt64 fraction = 0;
  for (size_t k = 0; k < 4; ++k)
    fraction = fraction * 10 + (k < decimals.size() ? decimals[k] - '0' : 0);
  // Decimals beyond the fourth round half away from zero.
  if (decimals.size() > 4 && decimals[4] >= '5') ++fraction;
  UInt64 scaled;
  if (__builtin_mul_overflow(magnitude, UInt64{10000}, &scaled) ||
      __builtin_add_overflow(scaled, fraction, &scaled))
    return false;
  constexpr UInt64 kMax = static_cast<UInt64>(std::numeric_limits<Int64>::max());
  if (scaled > kMax + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<Int64>(0 - scaled) : static_cast<Int64>(scaled);
  return true;
}

}  // namespace qlx
