/*
 * Checks placeholder formatting, small text helpers, comparisons and the exception types, mostly
 * as pairs of input and exact expected output. The last test instead generates strings and
 * compares the binary order with a simple model built from std::lexicographical_compare. No state
 * is shared between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "qlxerror.h"
#include "qlxstring.h"

namespace qlx {
namespace {

// Both %s and %S take the next argument; other percent sequences are copied unchanged. Inserted
// text is not scanned again, so an argument "%s" stays in the output, and surplus arguments are
// ignored.
TEST(FormatText, PlaceholdersFillInOrder) {
  struct Case {
    std::string format;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"The %s %s does not exist", {"parameter", "X"}, "The parameter X does not exist"},
      {"%S and %s", {"a", "b"}, "a and b"},
      {"100%", {}, "100%"},
      {"%d %% %s", {"x"}, "%d %% x"},
      {"%s-%s", {"%s", "y"}, "%s-y"},
      {"%s", {"a", "extra"}, "a"},
      // Fewer arguments than placeholders: the rest stay, nothing is read past the end.
      {"%s %s %s", {"one"}, "one %s %s"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

TEST(TextPrimitives, TableOfCases) {
  // The magnitude 2147483648 does not fit in an Int32, so negating the value before conversion
  // would overflow.
  EXPECT_EQ(Int32ToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(Int64ToStr(0), "0");
  EXPECT_EQ(Int64ToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(TrimBlanksAndLineBreaks(" abc\r\n "), "abc");
  EXPECT_EQ(TrimBlanksAndLineBreaks("abc \r\n"), "abc ");
  EXPECT_EQ(TrimBlanksAndLineBreaks("abc\r\n\r\n"), "abc");
  // Blanks come off before line breaks, and only whole "\r\n" pairs do.
  EXPECT_EQ(TrimBlanksAndLineBreaks("\r\n abc"), " abc");
  EXPECT_EQ(TrimBlanksAndLineBreaks("\rabc\n"), "\rabc\n");
  EXPECT_EQ(TrimBlanksAndLineBreaks("   "), "");
  // PadLeftTo also cuts to the width, keeping the first characters, while PadWithZeros leaves
  // longer text whole.
  EXPECT_EQ(PadLeftTo("abcdef", 4, ' '), "abcd");
  EXPECT_EQ(PadLeftTo("ab", 4, '*'), "**ab");
  EXPECT_EQ(PadWithZeros("12345", 3), "12345");
  EXPECT_EQ(PadWithZeros("7", 3), "007");
  EXPECT_EQ(StripLeadingZeros("000"), "0");
  EXPECT_EQ(StripLeadingZeros("0012"), "12");
  EXPECT_EQ(PadDecimals("12", 2, '.'), "12.00");
  EXPECT_EQ(PadDecimals("12.5", 2, '.'), "12.50");
  EXPECT_EQ(PadDecimals("12.345", 2, '.'), "12.345");
  EXPECT_EQ(UndoubleChars('\'', "''"), "'");
  // Pairs are taken from the left: the first two quotes become one and the third stays.
  EXPECT_EQ(UndoubleChars('\'', "'''"), "''");
  EXPECT_EQ(DoubleChars('\'', "it's"), "it''s");
  EXPECT_EQ(LastPos("ab", "abcab"), 4);
  // Matches do not overlap; counting overlaps would give 3.
  EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
  EXPECT_EQ(SubstringPos("c", "abc"), 3);
  EXPECT_EQ(SubstringPos("x", "abc"), 0);
  EXPECT_EQ(RightText("abcdef", 2), "ef");
  EXPECT_EQ(TrimChar("xxaxx", 'x'), "a");
  EXPECT_EQ(TrimChar("xxx", 'x'), "");
  EXPECT_EQ(TrimText("ababcab", "ab"), "c");
  EXPECT_EQ(JoinLines({"a", "b", "c"}, 2), "a\r\nb");
  // 0xF7 is the division sign in Windows-1252, so it must not shift by 0x20 as the letter 0xE0
  // does.
  EXPECT_EQ(UpperCaseText("abc\xE0\xF7"), "ABC\xC0\xF7");
}

TEST(TextPrimitives, CompareWrappers) {
  EXPECT_TRUE(TextEquals("abc", "ABC  "));
  EXPECT_FALSE(TextEqualsExact("abc", "ABC  "));
  EXPECT_TRUE(TextEqualsExact("abc", "abc  "));
  EXPECT_EQ(CompareTextIgnoreCase("a", "B"), -1);
  // By byte value 'a' (0x61) follows 'B' (0x42), the reverse of the result without case.
  EXPECT_EQ(CompareTextExact("a", "B"), 1);
}

TEST(TextPrimitives, SplitFirst) {
  std::string text = "a,b,c", head;
  SplitFirst(text, ",", head);
  EXPECT_EQ(head, "a");
  EXPECT_EQ(text, "b,c");
  text = "abc";
  // Without a separator the head takes everything and the text becomes empty.
  SplitFirst(text, ",", head);
  EXPECT_EQ(head, "abc");
  EXPECT_EQ(text, "");
}

// The prefix appears for codes 1 to 9999 and only in what(); ErrorMsg keeps the bare message.
TEST(EngineException, MessagePrefixByCode) {
  struct Case {
    Int32 code;
    std::string expected;
  } cases[] = {{1011, "Quillbase Error #1011 X"},
               {9999, "Quillbase Error #9999 X"},
               {1, "Quillbase Error #1 X"},
               {0, "X"},
               {10000, "X"},
               {-5, "X"}};
  for (const auto& c : cases) {
    EQLXException e(c.code, "X");
    EXPECT_EQ(std::string(e.what()), c.expected) << c.code;
    EXPECT_EQ(e.ErrorMsg(), "X");
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
  auto positioned = EQLXException::CreateAtPosition(700, "T", 3, 14);
  EXPECT_EQ(positioned.ErrorLine(), 3);
  EXPECT_EQ(positioned.ErrorColumn(), 14);
}

TEST(EngineException, AbortIsNotAnEngineError) {
  bool caughtAsEngine = false, caughtAsAbort = false;
  // If the abort type derived from EQLXException, the inner handler would take it and the outer
  // one would never run.
  try {
    try {
      RaiseAbort("Invalid backup file");
    } catch (const EQLXException&) {
      caughtAsEngine = true;
    }
  } catch (const EQLXAbortException& e) {
    caughtAsAbort = true;
    EXPECT_STREQ(e.what(), "Invalid backup file");
  }
  EXPECT_FALSE(caughtAsEngine);
  EXPECT_TRUE(caughtAsAbort);
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

// The binary compare reads eight bytes at a time; check it against a plain
// unsigned byte-by-byte order at every length and difference position.
TEST(BinaryCompare, MatchesUnsignedByteOrderAtEveryPosition) {
  // 0x7f and 0x80 expose a signed comparison, the zero byte a compare that stops at a terminator,
  // and the blank tests trailing trimming.
  const char bytes[] = {'a', 'b', '\x7f', '\x80', '\xff', '\0', ' '};
  // The fixed seed repeats the same strings on each run, so a reported round can be reproduced.
  unsigned state = 7;
  auto next = [&state](unsigned bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string a, b;
    // Lengths 0 to 23 cover up to two full eight-byte blocks plus each possible remainder.
    int length = static_cast<int>(next(24));
    for (int i = 0; i < length; ++i) a.push_back(bytes[next(sizeof(bytes))]);
    b = a;
    if (!b.empty() && next(4) != 0)
      b[next(static_cast<unsigned>(b.size()))] = bytes[next(sizeof(bytes))];
    if (next(3) == 0) b.append(1, bytes[next(sizeof(bytes))]);
    // Trailing blanks do not count, so the model strips them first. It does not pad: "a" sorts
    // before "a\0", although padding with a blank would reverse that.
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    std::string ta = trim(a), tb = trim(b);
    int expected = std::lexicographical_compare(ta.begin(), ta.end(), tb.begin(), tb.end(),
                                                [](char x, char y) {
                                                  return static_cast<unsigned char>(x) <
                                                         static_cast<unsigned char>(y);
                                                })
                       ? -1
                       : (ta == tb ? 0 : 1);
    ASSERT_EQ(CompareTextExact(a, b), expected) << round;
    // Swapping the arguments must flip the sign exactly, and equal texts must give 0 both ways.
    ASSERT_EQ(CompareTextExact(b, a), -expected) << round;
  }
}

}  // namespace
}  // namespace qlx
