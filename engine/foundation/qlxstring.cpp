/*
 * Builds, measures, compares, pads, trims and splits byte text without keeping any state between
 * calls. Comparisons and upper-casing are handed to the binary text routines, and trims of both
 * ends run the right trim first and then the left one. Search results are 1-based, so 0 is free to
 * mean "not found". Functions that build text return a new string, except SplitFirst, which
 * changes the strings passed to it.
 */
#include "qlxstring.h"

#include <charconv>

#include "qlxenv.h"

namespace qlx {
namespace {

// One left-to-right pass over the format serves both argument containers. Inserted text goes
// straight to the result, so a "%s" inside an argument stays literal. "%s of %s" with the single
// argument "3" gives "3 of %s"; surplus arguments are ignored.
template <typename Args>
std::string FormatWith(std::string_view format, const Args& args) {
  std::string result;
  // Only an estimate of 16 bytes per argument to save reallocations; longer arguments still fit
  // because the string grows.
  result.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'S') &&
        next != args.end()) {
      result.append(*next);
      ++next;
      // Skips the letter after the "%"; the loop's own step skips the "%" itself.
      ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

template <typename T>
std::string IntegerText(T value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room and its error code can be ignored. No terminator is written, which is why the
  // string is built from the two pointers.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  (void)ec;
  return std::string(buffer, end);
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  return FormatWith(format, args);
}

std::string FormatText(std::string_view format, const std::vector<std::string>& args) {
  return FormatWith(format, args);
}

std::string Int32ToStr(Int32 value) {
  return IntegerText(value);
}
std::string Int64ToStr(Int64 value) {
  return IntegerText(value);
}

Int32 SubstringPos(std::string_view part, std::string_view text) {
  // find would report an empty part at offset 0, which would come out as position 1; here it
  // counts as not found.
  if (part.empty()) return 0;
  auto pos = text.find(part);
  return pos == std::string_view::npos ? 0 : static_cast<Int32>(pos) + 1;
}

// Returns a length and leaves the text as it is; a length of 0 or less comes back unchanged
// without text being read.
Int32 LengthWithoutTrailingBlanks(const char* text, Int32 length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

Int32 LengthWithoutTrailingBlanks(const char16_t* text, Int32 length) {
  while (length > 0 && text[length - 1] == u' ') --length;
  return length;
}

Int32 LengthWithoutTrailingBlanks(std::string_view text) {
  return LengthWithoutTrailingBlanks(text.data(), static_cast<Int32>(text.size()));
}

// This and the next three wrappers differ only in the last flag, true to fold case, and in whether
// they return a Boolean or the comparison's sign.
bool TextEquals(std::string_view a, std::string_view b) {
  return CompareBinaryText(a, b, 0, true) == 0;
}

bool TextEqualsExact(std::string_view a, std::string_view b) {
  return CompareBinaryText(a, b, 0, false) == 0;
}

Int32 CompareTextIgnoreCase(std::string_view a, std::string_view b) {
  return CompareBinaryText(a, b, 0, true);
}

Int32 CompareTextExact(std::string_view a, std::string_view b) {
  return CompareBinaryText(a, b, 0, false);
}

std::string UpperCaseText(std::string_view text) {
  return UpperCaseBinaryText(text);
}

std::string JoinLines(const std::vector<std::string>& texts, Int32 count) {
  std::string result;
  // A count above the number of texts is cut to it; 0 or a negative count gives an empty result.
  Int32 n = std::min<Int32>(count, static_cast<Int32>(texts.size()));
  for (Int32 i = 0; i < n; ++i) {
    if (i > 0) result.append("\r\n");
    result.append(texts[i]);
  }
  return result;
}

std::string DoubleChars(char c, std::string_view text) {
  std::string result;
  result.reserve(text.size() + 4);
  for (char t : text) {
    result.push_back(t);
    if (t == c) result.push_back(c);
  }
  return result;
}

// A run of n equal characters c shrinks to half of n, rounded up: four become two, three become
// two, and a single one stays. The result is collected backwards and turned round at the end.
std::string UndoubleChars(char c, std::string_view text) {
  // Scanning from the end, each adjacent pair collapses into one character.
  std::string reversed;
  reversed.reserve(text.size());
  size_t i = text.size();
  while (i > 0) {
    char t = text[i - 1];
    reversed.push_back(t);
    if (t == c && i >= 2 && text[i - 2] == c)
      i -= 2;
    else
      i -= 1;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string PadLeftTo(std::string_view text, Int32 length, char c) {
  if (length <= 0) return std::string();
  // A text that is too long is cut on the right: "12345" to length 3 gives "123". PadWithZeros, by
  // contrast, returns it whole.
  if (static_cast<Int32>(text.size()) >= length) return std::string(text.substr(0, length));
  return std::string(length - text.size(), c) + std::string(text);
}

std::string PadWithZeros(std::string_view text, Int32 width) {
  if (static_cast<Int32>(text.size()) >= width) return std::string(text);
  return std::string(width - text.size(), '0') + std::string(text);
}

// Fills up the decimals and never cuts them: with count 3, "1.5" becomes "1.500" and "1.2345"
// stays. A text without the separator gets one first, so "7" with count 2 becomes "7.00".
std::string PadDecimals(std::string_view text, Int32 count, char separator) {
  std::string result(text);
  auto pos = result.rfind(separator);
  if (pos == std::string::npos) {
    result.push_back(separator);
    pos = result.size() - 1;
  }
  Int32 decimals = static_cast<Int32>(result.size() - pos - 1);
  if (decimals < count) result.append(count - decimals, '0');
  return result;
}

std::string RightText(std::string_view text, Int32 count) {
  if (count <= 0) return std::string();
  if (static_cast<size_t>(count) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - count));
}

Int32 LastPos(std::string_view part, std::string_view text) {
  if (part.empty()) return 0;
  auto pos = text.rfind(part);
  return pos == std::string_view::npos ? 0 : static_cast<Int32>(pos) + 1;
}

Int32 CountOccurrences(std::string_view part, std::string_view text) {
  // An empty part would never move the search forward, and the loop would not end.
  if (part.empty()) return 0;
  Int32 count = 0;
  // Each search resumes behind the whole match, so overlapping matches are not counted: "aa"
  // occurs once in "aaa".
  for (size_t pos = text.find(part); pos != std::string_view::npos;
       pos = text.find(part, pos + part.size()))
    ++count;
  return count;
}

// Meant to be called repeatedly: "a,,b" yields "a", then an empty head, then "b". An empty text
// afterwards does not tell "a" from "a,". The two strings must be different objects.
void SplitFirst(std::string& text, std::string_view separator, std::string& head) {
  auto pos = separator.empty() ? std::string::npos : text.find(separator);
  if (pos == std::string::npos) {
    head = std::move(text);
    // A moved-from string has unspecified contents, so it must be emptied explicitly.
    text.clear();
    return;
  }
  head = text.substr(0, pos);
  text.erase(0, pos + separator.size());
}

std::string TrimLeftChar(std::string_view text, char c) {
  size_t start = 0;
  while (start < text.size() && text[start] == c) ++start;
  return std::string(text.substr(start));
}

std::string TrimRightChar(std::string_view text, char c) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == c) --end;
  return std::string(text.substr(0, end));
}

std::string TrimChar(std::string_view text, char c) {
  return TrimLeftChar(TrimRightChar(text, c), c);
}

// Removes whole copies of part only: "ababa" without leading "ab" leaves "a". The check for an
// empty part is needed because an empty prefix matches forever.
std::string TrimLeftText(std::string_view text, std::string_view part) {
  if (part.empty()) return std::string(text);
  while (text.substr(0, part.size()) == part) text.remove_prefix(part.size());
  return std::string(text);
}

std::string TrimRightText(std::string_view text, std::string_view part) {
  if (part.empty()) return std::string(text);
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than part.
  while (text.size() >= part.size() && text.substr(text.size() - part.size()) == part)
    text.remove_suffix(part.size());
  return std::string(text);
}

std::string TrimText(std::string_view text, std::string_view part) {
  return TrimLeftText(TrimRightText(text, part), part);
}

std::string TrimBlanksAndLineBreaks(std::string_view text) {
  // The blanks at both ends first, then whole line breaks ("\r\n" pairs)
  // at both ends, trimmed in place: every file name passes here, and one
  // string made is enough.
  constexpr std::string_view kLineBreak = "\r\n";
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (text.ends_with(kLineBreak)) text.remove_suffix(kLineBreak.size());
  while (text.starts_with(kLineBreak)) text.remove_prefix(kLineBreak.size());
  // Blanks that only come to the ends once line breaks are gone stay: "\r\n a" gives " a". A lone
  // "\n" is not removed either.
  return std::string(text);
}

std::string StripLeadingZeros(std::string_view text) {
  // The last character is never stripped, so "000" gives "0" and "007" gives "7"; an empty text
  // stays empty.
  size_t start = 0;
  while (start + 1 < text.size() && text[start] == '0') ++start;
  return std::string(text.substr(start));
}

}  // namespace qlx
