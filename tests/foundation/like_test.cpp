/*
 * Holds LIKE matching to tables of text, pattern and expected answer through MatchLikePattern,
 * which then serves as the reference for TQLXLikeMatcher: that one reads a pattern once with
 * Compile and answers many texts with Matches. Collation, escape and wildcards are arguments, so
 * the same matcher covers the CONTAINS search; an escape or single wildcard of 0 means there is
 * none. The remaining tests cover recognising and stripping trailing wildcards, and matching file
 * masks.
 */
#include <gtest/gtest.h>

#include "qlxenv.h"
#include "qlxquote.h"

namespace qlx {
namespace {

constexpr Int32 kBinary = 0;
constexpr Int32 kBinaryCI = 1 << COLLATION_CI;

TEST(Like, TableOfPatterns) {
  struct Case {
    // Held as std::string, not as char pointers, so that the rows with embedded NUL characters
    // keep their full length; those rows pass the length explicitly.
    std::string text, pattern;
    char escape;
    bool expected;
  } cases[] = {
      {"abc", "abc%", 0, true},
      {"abc", "a%c", 0, true},
      {"abc", "a_c", 0, true},
      {"abc", "%", 0, true},
      {"abc", "abc%%", 0, true},
      {"abc", "%%", 0, true},
      {"abc", "%b%", 0, true},
      {"abc", "%c", 0, true},
      {"abc", "%a", 0, false},
      {"abc", "ab", 0, false},
      {"abc", "abcd", 0, false},
      {"abc", "_", 0, false},
      {"abc", "___", 0, true},
      {"", "", 0, true},
      {"", "%", 0, true},
      {"", "_", 0, false},
      {"abc", "", 0, false},
      {"ab", "ab_", 0, false},
      {"ab", "ABC", 0, false},
      {"aXbXbc", "a%bc", 0, true},
      {"abab", "%ab%ab", 0, true},
      {"mississippi", "m%iss%ppi", 0, true},
      {"mississippi", "m%iss%ppix", 0, false},
      {"50%", "50\\%", '\\', true},
      {"500", "50\\%", '\\', false},
      {"5_0", "5!_0", '!', true},
      {"5x0", "5!_0", '!', false},
      {"a\\", "a\\", '\\', true},  // a lone escape at the end is literal
      {"50%", "50\\%", 0, false},  // no escape: the backslash is a literal
      {"ABC", "A%", 0, true},
      {"ABC", "a%", 0, false},
      // Embedded NUL characters are ordinary characters.
      {std::string("ab\0cd", 5), "ab%", 0, true},
      {std::string("ab\0cd", 5), "ab", 0, false},
      {std::string("ab\0", 3), std::string("ab_", 3), 0, true},
  };
  // Some rows need a matcher that backs up: in "aXbXbc" LIKE "a%bc" the first "b" is followed by
  // "X", so "%" has to grow to "XbX" before "bc" fits the end.
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(kBinary, c.text, c.pattern, c.escape, '_', '%'), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
}

TEST(Like, CaseInsensitiveCollation) {
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "ABC", "a%", 0, '_', '%'));
  // 0xC9 and 0xE9 are the two cases of one accented letter in Windows-1252, so folding has to go
  // beyond ASCII.
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "\xc9T\xc9", "\xe9t\xe9", 0, '_', '%'));
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "50%", "50\\%", '\\', '_', '%'));
  EXPECT_FALSE(MatchLikePattern(kBinaryCI, "ABD", "a%c", 0, '_', '%'));
}

TEST(Like, ContainsSearchWildcards) {
  // The CONTAINS search: "*" multi wildcard, no single wildcard, no escape.
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "Database", "data*", 0, 0, '*'));
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "Data_base", "data_base", 0, 0, '*'));
  EXPECT_FALSE(MatchLikePattern(kBinaryCI, "DataXbase", "data_base", 0, 0, '*'));
}

TEST(Like, WideText) {
  EXPECT_TRUE(MatchLikePattern(kBinary, u"\u0141\u00f3d\u017a", u"\u0141%\u017a", 0, u'_', u'%'));
  EXPECT_TRUE(MatchLikePattern(kBinary, u"\u0141\u00f3d\u017a", u"_\u00f3__", 0, u'_', u'%'));
  EXPECT_FALSE(MatchLikePattern(kBinary, u"\u0141\u00f3d", u"\u0142%", 0, u'_', u'%'));
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, u"ABC", u"a_c", 0, u'_', u'%'));
  EXPECT_TRUE(MatchLikePattern(kBinary, u"50%", u"50#%", u'#', u'_', u'%'));
  EXPECT_FALSE(MatchLikePattern(kBinary, u"500", u"50#%", u'#', u'_', u'%'));
}

// A pattern read once answers every text as the general scan does, whatever
// its shape: a literal run between wildcards (searched), escaped wildcards,
// a lone escape, a single wildcard or a wildcard inside (left to the scan);
// with and without case, on code-page and UTF-16 text (there also with a
// character beyond one byte after the text and the pattern).
TEST(Like, APatternReadOnceAnswersAsTheScan) {
  const std::string patterns[] = {
      "%7%",  "7%",     "%7",    "7",      "%ab%",  "ab%",   "%ab",  "ab",   "",
      "%",    "%%",     "%%b%%", "a%b",    "%a_%",  "_b%",   "%\\%%", "%\\_%", "\\%%",
      "%a\\", "%\\\\%", "%\\",   "a\\b%",  "%\\a%", "%\\_",  "a%%",  "%\xe9%",
  };
  const std::string texts[] = {
      "",    "7",    "17",     "771",   "ab",    "AB",   "xaBy", "aab",
      "abab", "a%b", "a_b",    "%",     "_",     "a\\",  "a\\b", "\\",
      "b",   "ba",   "ab ",    " ab",   "\xc9",  "x\xe9", std::string("a\0b", 3),
  };
  const auto widen = [](const std::string& text) {
    std::u16string wide;
    // The cast through UInt8 keeps 0xE9 as U+00E9; where char is signed, widening it directly
    // would give U+FFE9.
    for (const char c : text) wide.push_back(static_cast<UInt8>(c));
    return wide;
  };
  for (const Int32 collation : {kBinary, kBinaryCI}) {
    // With "%" or "_" as the escape, one character is both escape and wildcard, and the compiled
    // form must settle that conflict the same way as the scan.
    for (const char escape : {'\\', '\0', '%', '_'}) {
      const auto wideEscape = static_cast<char16_t>(static_cast<UInt8>(escape));
      for (const std::string& pattern : patterns) {
        TQLXLikeMatcher<char> matcher;
        matcher.Compile(collation, pattern, escape, '_', '%');
        ASSERT_TRUE(matcher.CompiledFor(collation, pattern, escape, '_', '%'));
        // The expected value comes from the scan, so this shows agreement between the two; the
        // tables above pin down the scan itself.
        for (const std::string& text : texts)
          EXPECT_EQ(matcher.Matches(text),
                    MatchLikePattern(collation, text, pattern, escape, '_', '%'))
              << "'" << text << "' LIKE '" << pattern << "' ESCAPE '" << escape
              << "' collation " << collation;
        // The suffix goes on both pattern and text and changes the pattern's shape: the last
        // wildcard of "%7%" is now followed by a literal, and a lone escape at the end now has a
        // character after it.
        for (const std::u16string& suffix : {std::u16string(), std::u16string(u"\u0141")}) {
          const std::u16string widePattern = widen(pattern) + suffix;
          TQLXLikeMatcher<char16_t> wide;
          wide.Compile(collation, widePattern, wideEscape, u'_', u'%');
          for (const std::string& text : texts) {
            const std::u16string wideText = widen(text) + suffix;
            EXPECT_EQ(wide.Matches(wideText), MatchLikePattern(collation, wideText, widePattern,
                                                               wideEscape, u'_', u'%'))
                << "'" << text << "' LIKE '" << pattern << "' ESCAPE '" << escape
                << "' collation " << collation << " UTF-16, suffix " << suffix.size();
          }
        }
      }
    }
  }
  // Read again when anything it was read with differs.
  TQLXLikeMatcher<char> matcher;
  matcher.Compile(kBinaryCI, "%7%", 0, '_', '%');
  EXPECT_FALSE(matcher.CompiledFor(kBinaryCI, "%8%", 0, '_', '%'));
  EXPECT_FALSE(matcher.CompiledFor(kBinary, "%7%", 0, '_', '%'));
  EXPECT_FALSE(matcher.CompiledFor(kBinaryCI, "%7%", '\\', '_', '%'));
  EXPECT_TRUE(matcher.Matches("x7y"));
  EXPECT_FALSE(matcher.Matches("xy"));
}

TEST(Like, PrefixPatterns) {
  struct Case {
    std::string pattern;
    char escape;
    bool prefix;
  } cases[] = {
      {"abc%", 0, true},       {"abc%%", 0, true}, {"a%c%", 0, false}, {"a%c%%", 0, false},
      {"abc\\%", '\\', false}, {"abc", 0, false},  {"", 0, false},     {"%", 0, true},
      {"%%", 0, true},         {"a_c%", 0, true},
  };
  // A prefix pattern has its multi wildcards at the end and nowhere else. "abc\%" fails because
  // its "%" is escaped, while "a_c%" passes: the single wildcard is not an argument, so "_" does
  // not count.
  for (const auto& c : cases)
    EXPECT_EQ(IsPrefixPattern(c.pattern, '%', c.escape), c.prefix) << c.pattern;

  struct Strip {
    std::string pattern;
    char escape;
    // Length of the result when a trailing wildcard was removed, and 0 when there was none, as for
    // "abc". "%" also gives 0, because nothing is left, so 0 alone does not tell the two apart.
    Int32 length;
    std::string result;
  } strips[] = {
      {"abc%%", 0, 3, "abc"},       {"abc", 0, 0, "abc"},       {"%", 0, 0, ""},
      {"abc\\%%", '\\', 4, "abc%"}, {"a\\_b%", '\\', 3, "a_b"}, {"a\\\\%", '\\', 2, "a\\"},
  };
  // The loop copies each row because the call rewrites the pattern in place, dropping trailing
  // wildcards and resolving escapes: "abc\%%" loses its last "%" and its "\%" becomes "%", which
  // leaves "abc%" with length 4.
  for (auto c : strips) {
    EXPECT_EQ(StripTrailingWildcards(c.pattern, '%', c.escape), c.length) << c.result;
    EXPECT_EQ(c.pattern, c.result);
  }
}

TEST(FileMask, Matching) {
  struct Case {
    std::string name, mask;
    bool caseSensitive, expected;
  } cases[] = {
      {"data.QLXTbl", "*.QLXTbl", true, true},
      {"data.QLXTbl", "*.qlxtbl", true, false},
      {"data.QLXTbl", "*.qlxtbl", false, true},
      {"data.QLXTbl", "*.*", true, true},
      {"data", "*.*", true, false},  // "*" is the only wildcard; the "." is literal
      {"data", "data**", true, true},
      {"data", "*", true, true},
      {"", "", true, true},
      {"a", "", true, false},
      {"a?c", "a?c", true, true},
      {"abc", "a?c", true, false},  // "?" is no wildcard
      {"a*c", "a\\*c", true, true},
      {"abc", "a\\*c", true, false},
      {"QLXConfig.QLXCfg.Old", "QLXConfig*.Old", false, true},
  };
  // The backslash is the escape for every row, so "a\*c" asks for a real star and refuses "abc".
  // In the last row "*" covers ".QLXCfg".
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcard(c.name, c.mask, '\\', c.caseSensitive), c.expected)
        << c.name << " vs " << c.mask;
}

}  // namespace
}  // namespace qlx
