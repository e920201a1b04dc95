// Text primitives: the message formatter, number text, case-insensitive
// compare wrappers, padding, trimming and splitting of ANSI text.
// Stateless and reentrant; positions are 1-based.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

// Replaces each "%s" or "%S" with the next argument, in order. Any other "%"
// is copied unchanged and inserted texts are never rescanned. A placeholder
// with no argument left stays as it is.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);
std::string FormatText(std::string_view format, const std::vector<std::string>& args);

std::string Int32ToStr(Int32 value);
std::string Int64ToStr(Int64 value);

Int32 SubstringPos(std::string_view part, std::string_view text);
inline Int32 TextLength(std::string_view text) {
  return static_cast<Int32>(text.size());
}
inline Int32 StringLength(std::string_view text) {
  return static_cast<Int32>(text.size());
}
inline Int32 TextSize(std::string_view text) {
  return static_cast<Int32>(text.size());
}
inline Int32 WideTextLength(std::u16string_view text) {
  return static_cast<Int32>(text.size());
}

Int32 LengthWithoutTrailingBlanks(const char* text, Int32 length);
Int32 LengthWithoutTrailingBlanks(const char16_t* text, Int32 length);
Int32 LengthWithoutTrailingBlanks(std::string_view text);

// Names, keywords and option values: binary collation, case folded,
// trailing blanks ignored.
bool TextEquals(std::string_view a, std::string_view b);
bool TextEqualsExact(std::string_view a, std::string_view b);
Int32 CompareTextIgnoreCase(std::string_view a, std::string_view b);
Int32 CompareTextExact(std::string_view a, std::string_view b);

std::string UpperCaseText(std::string_view text);
std::string JoinLines(const std::vector<std::string>& texts, Int32 count);
std::string DoubleChars(char c, std::string_view text);
std::string UndoubleChars(char c, std::string_view text);

std::string PadLeftTo(std::string_view text, Int32 length, char c);
std::string PadWithZeros(std::string_view text, Int32 width);
std::string PadDecimals(std::string_view text, Int32 count, char separator);
std::string RightText(std::string_view text, Int32 count);
Int32 LastPos(std::string_view part, std::string_view text);
Int32 CountOccurrences(std::string_view part, std::string_view text);
// head := text before the first separator; text := what follows it.
void SplitFirst(std::string& text, std::string_view separator, std::string& head);

std::string TrimLeftChar(std::string_view text, char c);
std::string TrimRightChar(std::string_view text, char c);
std::string TrimChar(std::string_view text, char c);
std::string TrimLeftText(std::string_view text, std::string_view part);
std::string TrimRightText(std::string_view text, std::string_view part);
std::string TrimText(std::string_view text, std::string_view part);
std::string TrimBlanksAndLineBreaks(std::string_view text);
std::string StripLeadingZeros(std::string_view text);

}  // namespace qlx
