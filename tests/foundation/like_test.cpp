#include <gtest/gtest.h>

#include "qlxenv.h"
#include "qlxquote.h"

namespace qlx {
namespace {

constexpr Int32 kBinary = 0;
constexpr Int32 kBinaryCI = 1 << COLLATION_CI;

TEST(Like, TableOfPatterns) {
  struct Case {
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
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(kBinary, c.text, c.pattern, c.escape, '_', '%'), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
}

TEST(Like, CaseInsensitiveCollation) {
  EXPECT_TRUE(MatchLikePattern(kBinaryCI, "ABC", "a%", 0, '_', '%'));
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
  for (const auto& c : cases)
    EXPECT_EQ(IsPrefixPattern(c.pattern, '%', c.escape), c.prefix) << c.pattern;

  struct Strip {
    std::string pattern;
    char escape;
    Int32 length;
    std::string result;
  } strips[] = {
      {"abc%%", 0, 3, "abc"},       {"abc", 0, 0, "abc"},       {"%", 0, 0, ""},
      {"abc\\%%", '\\', 4, "abc%"}, {"a\\_b%", '\\', 3, "a_b"}, {"a\\\\%", '\\', 2, "a\\"},
  };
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
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcard(c.name, c.mask, '\\', c.caseSensitive), c.expected)
        << c.name << " vs " << c.mask;
}

}  // namespace
}  // namespace qlx
