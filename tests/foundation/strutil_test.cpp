/*
 * Checks byte sets, substring search, a growing text buffer, a sorted word list and an ordered
 * strings list by comparing results with small literal values. Helpers flatten a container into a
 * std::string or a vector, so one comparison covers content, order and count. Each test builds its
 * own objects and only reads the shared character sets. Stream tests write, rewind to position 0
 * and then load.
 */
#include <gtest/gtest.h>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

constexpr Int32 kBinaryFlags = 0;
constexpr Int32 kBinaryCIFlags = 1 << COLLATION_CI;

std::string Members(const TQLXCharSet& set) {
  std::string result;
  // The counter is an int because a char could never reach 256 and the loop would not end. Codes
  // come out ascending, so the line breaks must read 10, then 13.
  for (int c = 0; c < 256; ++c)
    if (set.Contains(static_cast<char>(c))) result.push_back(static_cast<char>(c));
  return result;
}

TEST(StringUtil, CharSetOperations) {
  TQLXCharSet set;
  EXPECT_FALSE(set.Contains('\0'));
  EXPECT_FALSE(set.Contains('\xff'));
  set.IncludeRange(10, 5);
  EXPECT_EQ(Members(set), "");
  set.Include(0x41);
  set.Include(255);
  EXPECT_TRUE(set.Contains('A'));
  EXPECT_TRUE(set.Contains('\xff'));
  EXPECT_TRUE(set.ContainsWide(u'A'));
  // The low bytes of 0x0141 and 0x01FF are 0x41 and 0xFF, both in the set, so cutting a wide
  // character to one byte would match here.
  EXPECT_FALSE(set.ContainsWide(char16_t(0x0141)));
  EXPECT_FALSE(set.ContainsWide(char16_t(0x01FF)));
}

TEST(StringUtil, GlobalCharacterClasses) {
  // The Windows-1252 letters above 127 are letters, name characters and name starts.
  const int highLetters[] = {131, 138, 140, 142, 154, 156, 158, 159, 192, 214, 216, 246, 248, 255};
  for (int c : highLetters) {
    char ch = static_cast<char>(c);
    EXPECT_TRUE(LetterChars.Contains(ch) && NameStartChars.Contains(ch) && NameChars.Contains(ch))
        << c;
    EXPECT_FALSE(SeparatorChars.Contains(ch)) << c;
  }
  // Mostly edge codes: 47 and 58 enclose the digits, 64 and 91 the capitals, 96 and 123 the small
  // letters. 215 and 247 lie among the high letters without being letters.
  for (int c : {215, 247, 130, 160, 191, 0, 47, 58, 64, 91, 96, 123})
    EXPECT_TRUE(SeparatorChars.Contains(static_cast<char>(c))) << c;
  // Every code is a digit, a letter or a separator, and only one of them.
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    EXPECT_EQ(DigitChars.Contains(ch) + LetterChars.Contains(ch) + SeparatorChars.Contains(ch), 1)
        << c;
  }
  // The 70 are the high letters: 192 to 255 gives 64 codes, less 215 and 247, plus the eight
  // listed above that lie below 192.
  EXPECT_EQ(Members(NameChars).size(), 26u * 2 + 10 + 4 + 1 + 70u);
  EXPECT_TRUE(DottedNameChars.Contains('.'));
  EXPECT_FALSE(NameChars.Contains('.'));
  EXPECT_FALSE(NameStartChars.Contains('1'));
  EXPECT_TRUE(BlankChars.Contains('\0') && BlankChars.Contains(' ') && !BlankChars.Contains('!'));
  EXPECT_EQ(Members(LineBreakChars), "\n\r");
  EXPECT_TRUE(ListBreakChars.Contains(',') && ListBreakChars.Contains('\t'));
  // The case-mapping sets agree with the binary case mapping.
  for (int c = 0; c < 256; ++c) {
    UInt8 u = static_cast<UInt8>(c);
    if (LowerCaseLetters.Contains(static_cast<char>(c))) {
      EXPECT_NE(UpCaseAnsiChar(u), u) << c;
    }
    if (UpperCaseLetters.Contains(static_cast<char>(c))) {
      EXPECT_NE(LowCaseAnsiChar(u), u) << c;
    }
  }
}

TEST(StringUtil, SubstringPosAndCountOccurrencesOfEmptyPart) {
  // Positions count from 1, which leaves 0 for not found; an empty part gives 0 too.
  EXPECT_EQ(SubstringPos("", "abc"), 0);
  EXPECT_EQ(CountOccurrences("", "abc"), 0);
  EXPECT_EQ(SubstringPos("bc", "abc"), 2);
}

TEST(StringUtil, BuilderEditing) {
  TQLXStringBuilder builder("hello");
  builder.Append(" world");
  builder.AppendChar('!');
  builder.Append("");
  EXPECT_EQ(builder.GetText(), "hello world!");
  // Indexes count from 0 here. The text becomes ">> hello world!", inserting at Length() appends
  // the '?', and deleting 6 characters from index 3 removes "hello ".
  builder.Insert(0, ">> ");
  builder.InsertChar(builder.Length(), '?');
  builder.Delete(3, 6);
  EXPECT_EQ(builder.GetText(), ">> world!?");
  builder.SetChar(0, '<');
  EXPECT_EQ(builder.GetChar(0), '<');
  builder.Delete(0, 0);
  EXPECT_EQ(builder.Length(), 10);
  builder.SetText(std::string("a\0b", 3));
  EXPECT_EQ(builder.GetText(), std::string("a\0b", 3));
  builder.Clear();
  EXPECT_EQ(builder.GetText(), "");
  EXPECT_EQ(builder.Length(), 0);
}

TEST(StringUtil, BuilderGrowsInProportionalSteps) {
  TQLXStringBuilder small(std::string(100, 'x'));
  Int32 before = small.Capacity();
  while (small.Capacity() == before) small.AppendChar('y');
  EXPECT_EQ(small.Capacity() - before, 32);

  TQLXStringBuilder large(std::string(3200, 'x'));
  before = large.Capacity();
  EXPECT_GE(before, 3200);
  while (large.Capacity() == before) large.AppendChar('y');
  EXPECT_EQ(large.Capacity() % 100, 0);
  EXPECT_EQ(large.Capacity() - before, 100);
  // The engine never shrinks a builder unless asked.
  large.SetLength(10);
  // Growth took the capacity from at least 3200 up by 100, and cutting the length must not release
  // it.
  EXPECT_GE(large.Capacity(), 3300);
}

// A star in the last place is trailing, one anywhere earlier is inner. A lone "*" is therefore
// trailing only, and "*a*" is both.
TEST(WordList, WildcardFlags) {
  struct Case {
    std::string text;
    bool inner, trailing;
  } cases[] = {{"ab*", false, true}, {"a*b", true, false}, {"*a*", true, true},
               {"ab", false, false}, {"*", false, true},   {"", false, false}};
  for (const auto& c : cases) {
    TQLXWord word;
    word.SetText(c.text);
    EXPECT_EQ(word.InnerWildcard(), c.inner) << c.text;
    EXPECT_EQ(word.TrailingWildcard(), c.trailing) << c.text;
  }
}

std::vector<std::string> Texts(const TQLXWordList& list) {
  std::vector<std::string> result;
  for (Int32 i = 0; i < list.Count(); ++i) result.push_back(list.Word(i).Text());
  return result;
}

TEST(WordList, SortedWithoutDuplicatesUnderCollation) {
  TQLXWordList binary(kBinaryFlags);
  TQLXWordList ci(kBinaryCIFlags);
  // Without case, "Apple" arrives first and the later "apple" and "APPLE" are dropped as
  // duplicates, so the first spelling stays. In binary order "APPLE" precedes "Apple" because 'P'
  // is 0x50 and 'p' is 0x70.
  for (const char* w : {"pear", "Apple", "apple", "APPLE", "pear", "fig"}) {
    binary.Add(w);
    ci.Add(w);
  }
  EXPECT_EQ(Texts(binary), (std::vector<std::string>{"APPLE", "Apple", "apple", "fig", "pear"}));
  EXPECT_EQ(Texts(ci), (std::vector<std::string>{"Apple", "fig", "pear"}));
  EXPECT_TRUE(ci.Contains("APPLE", 0));
  EXPECT_FALSE(binary.Contains("aPPLE", 0));
  // A length of 3 compares just "FIG", which equals "fig"; a length of 0 compares the whole word.
  EXPECT_TRUE(ci.Contains("FIGURE", 3));
  EXPECT_FALSE(ci.Contains("FIGURE", 0));

  Int32 index;
  // On a miss, Find returns non-zero and sets index to the place where the word would keep the
  // order: "banana" goes after the three apples at 3, and "zoo" at 5, the current count.
  EXPECT_NE(binary.Find("banana", 0, index), 0);
  EXPECT_EQ(index, 3);
  EXPECT_NE(binary.Find("zoo", 0, index), 0);
  EXPECT_EQ(index, 5);
  EXPECT_NE(binary.Find("AAA", 0, index), 0);
  EXPECT_EQ(index, 0);
  TQLXWordList empty(kBinaryFlags);
  EXPECT_EQ(empty.Find("x", 0, index), 1);
  EXPECT_EQ(index, 0);

  EXPECT_FALSE(ci.HasInnerWildcards() || ci.HasTrailingWildcards());
  ci.Add("ba*");
  EXPECT_TRUE(ci.HasTrailingWildcards());
  EXPECT_FALSE(ci.HasInnerWildcards());
  ci.Add("b*a");
  EXPECT_TRUE(ci.HasInnerWildcards());
  ci.Clear();
  EXPECT_EQ(ci.Count(), 0);
}

TEST(WordList, Difference) {
  TQLXWordList a(kBinaryCIFlags), b(kBinaryCIFlags), empty(kBinaryCIFlags);
  for (const char* w : {"c", "a", "b"}) a.Add(w);
  for (const char* w : {"B", "d"}) b.Add(w);
  // The left list's collation decides equality, so "B" removes "b" and the rest stays sorted.
  auto diff = a.Difference(b);
  EXPECT_EQ(diff->Collation(), kBinaryCIFlags);
  EXPECT_EQ(Texts(*diff), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Texts(*b.Difference(a)), (std::vector<std::string>{"d"}));
  EXPECT_EQ(empty.Difference(a)->Count(), 0);
  EXPECT_EQ(Texts(*a.Difference(empty)), (std::vector<std::string>{"a", "b", "c"}));
}

std::vector<std::string> Items(const TQLXStringsList& list) {
  return list.Items();
}

// Quotes protect commas, and a doubled quote yields one. A leading or doubled comma produces an
// empty item, but a trailing comma adds none. An unclosed quote runs to the end of the text, and
// blanks around items are kept.
TEST(StringsList, CommaText) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"a,\"b,c\",", {"a", "b,c"}},
      {"", {}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"a\"\"b", {"a\"b"}},
      {"\"unterminated, still", {"unterminated, still"}},
      {" a , b", {" a ", " b"}},
  };
  TQLXStringsList list;
  for (const auto& c : cases) {
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
  EXPECT_EQ(list.QuoteItem("plain"), "plain");
  EXPECT_EQ(list.QuoteItem("a,b"), "\"a,b\"");
  EXPECT_EQ(list.QuoteItem("a b"), "\"a b\"");
  EXPECT_EQ(list.QuoteItem("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(list.QuoteItem(""), "");
}

TEST(StringsList, NameValueAccessAndText) {
  TQLXStringsList list;
  list.Add("KEY=VALUE=X");
  list.Add("plain");
  list.Add("Other = 2");
  EXPECT_EQ(list.GetName(0), "KEY");
  EXPECT_EQ(list.GetValue(0), "VALUE=X");
  EXPECT_EQ(list.GetName(1), "");
  EXPECT_EQ(list.GetValue(1), "");
  EXPECT_EQ(list.GetName(2), "Other ");
  // The search ignores case and trailing blanks.
  EXPECT_EQ(list.IndexOf("PLAIN  "), 1);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  EXPECT_EQ(list.GetText(), "KEY=VALUE=X\r\nplain\r\nOther = 2");
  EXPECT_EQ(list.Capacity(), 16);
}

TEST(StringsList, StreamForm) {
  TQLXStringsList list;
  list.Add("a");
  list.Add("bc");
  TQLXMemoryStream ansi(CHARSET_ANSI);
  list.SaveToStream(ansi);
  // The layout is a four-byte count, low byte first, then a four-byte length and the bytes of each
  // item: 4 + 5 + 6 = 15 bytes.
  TQLXBytes expected = {2, 0, 0, 0, 1, 0, 0, 0, 0x61, 2, 0, 0, 0, 0x62, 0x63};
  ASSERT_EQ(ansi.Size(), static_cast<Int32>(expected.size()));
  EXPECT_EQ(TQLXBytes(ansi.Memory(), ansi.Memory() + ansi.Size()), expected);

  TQLXStringsList loaded;
  loaded.Add("old");
  ansi.SetPosition(0);
  loaded.LoadFromStream(ansi);
  EXPECT_EQ(loaded.Items(), list.Items());

  TQLXMemoryStream wide(CHARSET_UNICODE);
  list.SaveToStream(wide);
  wide.SetPosition(0);
  loaded.LoadFromStream(wide);
  EXPECT_EQ(loaded.Items(), list.Items());
}

TEST(StringsList, CorruptStreamCountIsRefused) {
  // One string follows the count, so 3 promises more than the stream holds. Negative and huge
  // counts must end in the same ecFile error.
  for (Int32 count : {-1, 3, 0x7FFFFFFF}) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.WriteInteger(count);
    stream.WriteString("a");
    stream.SetPosition(0);
    TQLXStringsList list;
    try {
      list.LoadFromStream(stream);
      ADD_FAILURE() << count;
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecFile) << count;
    }
  }
}

class CountingList : public TQLXStringsList {
 public:
  Int32 GetCapacityStep() const override { return 5; }
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

TEST(StringsList, ChangedHookAndCapacityStep) {
  CountingList list;
  // Six items with a step of 5 need two steps, hence a capacity of 10.
  list.AssignStrings({"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Capacity(), 10);
  EXPECT_EQ(list.changes, 1 + 6 + 1);  // Clear, each Add, the end of the assignment
  // ClearItems empties the list without calling the hook, whereas Clear calls it even when the
  // list is already empty.
  list.ClearItems();
  EXPECT_EQ(list.changes, 8);
  EXPECT_EQ(list.Count(), 0);
  list.Clear();
  EXPECT_EQ(list.changes, 9);
}

}  // namespace
}  // namespace qlx
