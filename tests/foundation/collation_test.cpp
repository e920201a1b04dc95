#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qlxcollate.h"
#include "qlxos.h"
#include "qlxenv.h"

namespace qlx {
namespace {

constexpr Int32 CI = 1 << COLLATION_CI;
constexpr Int32 AI = 1 << COLLATION_AI;
constexpr Int32 KI = 1 << COLLATION_KI;
constexpr Int32 WI = 1 << COLLATION_WI;
constexpr Int32 ANY = 1;  // not an option bit: marks pairs equal under no option
constexpr Int32 ENU = 1033, DEU = 1031, DEP = 0x10407, JPN = 1041, TRK = 1055, RUS = 1049;
constexpr Int32 ESP = 1034, ESN = 3082;

Int32 CompareWide(Int32 collation, std::u16string_view a, std::u16string_view b,
                  Int32 partialLength = 0, bool ignoreCase = false) {
  return CompareWideBuffers(collation, a.data(), static_cast<Int32>(a.size()), b.data(),
                            static_cast<Int32>(b.size()), partialLength, ignoreCase);
}

TEST(CollationNames, NamesOfIdentifiers) {
  TQLXEnvironment env;
  struct Case {
    Int32 collation;
    Int32 charSet;
    const char* expected;
  } cases[] = {
      {0, CHARSET_ANSI, "ANSI"},
      {0, CHARSET_UNICODE, "UNI"},
      {0, 2, ""},
      {CI, CHARSET_ANSI, "ANSI_CI"},
      {CI, CHARSET_UNICODE, "UNI_CI"},
      {ENU | CI | AI, CHARSET_ANSI, "ENU_CI_AI"},
      {DEU | WI | KI | AI | CI, CHARSET_UNICODE, "DEU_CI_AI_KI_WI"},
      {DEP | AI, CHARSET_ANSI, "DEP_AI"},
      {1068, CHARSET_ANSI, "AZEL"},
      {2092 | CI, CHARSET_ANSI, "AZEC_CI"},
      // An LCID that is not listed keeps only its suffixes.
      {0x7777 | WI, CHARSET_ANSI, "_WI"},
      {0x7777, CHARSET_ANSI, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env.GetCollationName(c.collation, c.charSet), c.expected) << std::hex << c.collation;
}

TEST(CollationNames, ParseSuffixesInAnyCase) {
  struct Case {
    const char* name;
    const char* base;
    bool ci, ai, ki, wi;
  } cases[] = {
      {"ENU_ci_AI", "ENU", true, true, false, false},
      {"DEU_WI_KI", "DEU", false, false, true, true},
      {"ANSI", "ANSI", false, false, false, false},
      {"uni_Ci", "uni", true, false, false, false},
      {"X_CI_CI", "X", true, false, false, false},
  };
  for (const Case& c : cases) {
    TQLXCollationNameParts parts = ParseCollationName(c.name);
    EXPECT_EQ(parts.BaseName, c.base) << c.name;
    EXPECT_EQ(parts.CI, c.ci) << c.name;
    EXPECT_EQ(parts.AI, c.ai) << c.name;
    EXPECT_EQ(parts.KI, c.ki) << c.name;
    EXPECT_EQ(parts.WI, c.wi) << c.name;
  }
  TQLXEnvironment env;
  EXPECT_EQ(env.FindLocaleByAbbreviation("enu"), ENU);
  EXPECT_EQ(env.FindLocaleByAbbreviation("AzeL"), 1068);
  EXPECT_EQ(env.FindLocaleByAbbreviation("XYZ"), -1);
}

TEST(EnvironmentLocales, ListIsUniqueAndEveryLocaleOrders) {
  EXPECT_EQ(platform::CheckLocaleCollators(), "");
  TQLXEnvironment env;
  ASSERT_EQ(static_cast<size_t>(env.LocaleCount()), platform::LocaleTable().size());
  std::set<std::string> names;
  Int32 deu = -1;
  for (Int32 i = 0; i < env.LocaleCount(); ++i) {
    const TQLXLocale& locale = env.Locale(i);
    EXPECT_TRUE(names.insert(UpperCaseBinaryText(locale.Abbreviation)).second)
        << locale.Abbreviation;
    EXPECT_FALSE(locale.LanguageName.empty());
    if (locale.LocaleID == DEU) deu = i;
    // Linguistic order puts "a" before "B", where bytes put it after: proves
    // the locale compares through a collator and not the binary fallback.
    EXPECT_EQ(CompareTexts(locale.LocaleID, "a", "B", 0, false), -1) << locale.Abbreviation;
    EXPECT_EQ(CompareWide(locale.LocaleID, u"a", u"B"), -1) << locale.Abbreviation;
    EXPECT_GT(GetLocaleCodePage(locale.LocaleID), 0) << locale.Abbreviation;
  }
  ASSERT_GE(deu, 0);
  ASSERT_LT(deu + 1, env.LocaleCount());
  EXPECT_EQ(env.Locale(deu + 1).LocaleID, DEP);
  EXPECT_EQ(env.Locale(deu + 1).Abbreviation, "DEP");
  EXPECT_EQ(env.Locale(deu + 1).LanguageName, "German (German Phone Book)");
  EXPECT_EQ(env.GetLocaleAbbreviation(1068, CHARSET_ANSI), "AZEL");
  EXPECT_EQ(env.GetLocaleAbbreviation(2092, CHARSET_ANSI), "AZEC");
  EXPECT_EQ(env.GetLocaleAbbreviation(1091, CHARSET_ANSI), "UZBL");
  EXPECT_EQ(env.GetLocaleAbbreviation(2115, CHARSET_ANSI), "UZBC");

  EXPECT_EQ(GetLocaleCodePage(0), 0);
  EXPECT_EQ(GetLocaleCodePage(0x7777), 0);
  EXPECT_EQ(GetLocaleCodePage(ENU), 1252);
  EXPECT_EQ(GetLocaleCodePage(RUS), 1251);
  EXPECT_EQ(GetLocaleCodePage(JPN), 932);

  env.ClearLocales();
  EXPECT_EQ(env.LocaleCount(), 0);
  EXPECT_EQ(env.GetLocaleAbbreviation(ENU, CHARSET_ANSI), "");
}

TEST(EnvironmentLocales, ProcessInformation) {
  TQLXEnvironment env;
  EXPECT_EQ(env.GetProcessID(), platform::ProcessId());
  EXPECT_EQ(env.GetThreadID(), platform::ThreadId());
  EXPECT_LE(env.GetComputerName().size(), 15u);
  ASSERT_FALSE(env.GetTempPath().empty());
  EXPECT_EQ(env.GetTempPath().back(), '/');
  EXPECT_EQ(TQLXEnvironment::GetTickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
}

// Thread ids are kept per thread: another thread has its own, and the one
// thread of a forked child has the child's (its process id), not the id the
// parent's thread kept.
TEST(EnvironmentLocales, ThreadIdsBelongToTheirThreadAndProcess) {
  const std::uint32_t mine = platform::ThreadId();
  EXPECT_EQ(platform::ThreadId(), mine);
  std::uint32_t other = mine;
  std::thread([&] { other = platform::ThreadId(); }).join();
  EXPECT_NE(other, mine);
  testing::ChildProcess child([](const std::string&) {
    return std::to_string(platform::ThreadId()) + " " + std::to_string(platform::ProcessId());
  });
  const std::string answer = child.Ask("id");
  const std::string childId = answer.substr(0, answer.find(' '));
  EXPECT_EQ(childId, answer.substr(answer.find(' ') + 1));
  EXPECT_NE(childId, std::to_string(mine));
}

// Each pair is compared with no option and with each single option; the
// options that make it equal are listed (ANY: equal even with none).
TEST(CollationCompare, OptionsDecideWhatIsEqual) {
  struct Case {
    Int32 lcid;
    std::u16string a, b;
    Int32 equalUnder;  // the single options under which a = b
  } cases[] = {
      {ENU, u"abc", u"abc", ANY | CI | AI | KI | WI},
      {ENU, u"a", u"A", CI},
      {ENU, u"abc", u"ABC", CI},
      {ENU, u"a", u"\u00E1", AI},                 // á
      {ENU, u"resume", u"R\u00E9sum\u00E9", 0},   // case and accents: needs both
      {ENU, u"A", u"\uFF21", CI | AI | WI},       // full-width A
      {ENU, u"\u3042", u"\u30A2", CI | AI | KI},  // hiragana a, katakana a
      {JPN, u"\u3042", u"\u30A2", CI | AI | KI},
      {JPN, u"\u304B\u3099", u"\u304C", ANY | CI | AI | KI | WI},  // decomposed ga = ga
      {ENU, u"\uFF76\uFF9E", u"\u30AC", CI | AI | WI},  // half-width ka + voiced mark = ga
      {TRK, u"i", u"I", 0},                             // Turkish: I is the capital of dotless i
      {TRK, u"\u0131", u"I", CI},
      {ENU, u"i", u"I", CI},
  };
  for (const Case& c : cases) {
    for (Int32 option : {0, CI, AI, KI, WI}) {
      bool equal = (c.equalUnder & (option == 0 ? ANY : option)) != 0;
      Int32 result = CompareWide(c.lcid | option, c.a, c.b);
      EXPECT_EQ(result == 0, equal) << c.lcid << " option " << std::hex << option << " case "
                                    << std::string(c.a.begin(), c.a.end());
      EXPECT_EQ(CompareWide(c.lcid | option, c.b, c.a), -result);
    }
  }
  // Both options together.
  EXPECT_EQ(CompareWide(ENU | CI | AI, u"resume", u"R\u00E9sum\u00E9"), 0);
  EXPECT_EQ(CompareWide(ENU | KI | WI, u"\uFF76\uFF9E", u"\u304C"), 0);
}

TEST(CollationCompare, AnsiTextsUnderLocales) {
  struct Case {
    Int32 collation;
    const char* a;
    const char* b;
    Int32 partialLength;
    bool ignoreCase;
    Int32 expected;
  } cases[] = {
      {ENU, "a", "B", 0, false, -1},
      {ENU, "abc", "ABC", 0, false, -1},
      {ENU, "abc", "ABC", 0, true, 0},  // IgnoreCase adds what the collation lacks
      {ENU | CI, "abc", "ABC", 0, false, 0},
      {ENU | CI, "abc",
       "\xE1"
       "bc",
       0, false, -1},
      {ENU | AI, "abc",
       "\xE1"
       "bc",
       0, false, 0},
      {ENU, "abc", "abc  ", 0, false, 0},
      {ENU, "ab", "ab ", 5, false, -1},  // blanks count under a partial length
      {ENU, "abX", "abY", 2, false, 0},
      {ENU, "ab", "abc", 5, false, -1},
      {ENU, "", "  ", 0, false, 0},
      // Locale-specific orders.
      {DEP | AI, "M\xFCller", "Mueller", 0, false, 0},
      {DEU | AI, "M\xFCller", "Muller", 0, false, 0},
      {DEU | AI, "M\xFCller", "Mueller", 0, false, 1},
      {ESP, "chico", "czar", 0, false, 1},  // traditional Spanish: ch after c
      {ESN, "chico", "czar", 0, false, -1},
      {RUS | CI, "\xE0\xE1\xE2", "\xC0\xC1\xC2", 0, false, 0},  // Cyrillic in 1251
      {JPN | KI, "\x82\xA0", "\x83\x41", 0, false, 0},          // あ and ア in Shift-JIS
      {JPN, "\x82\xA0", "\x83\x41", 0, false, -1},
      // An unlisted LCID compares in the neutral order.
      {0x7777, "a", "B", 0, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTexts(c.collation, c.a, c.b, c.partialLength, c.ignoreCase), c.expected)
        << std::hex << c.collation << " " << c.a << " / " << c.b;
    EXPECT_EQ(CompareTexts(c.collation, c.b, c.a, c.partialLength, c.ignoreCase), -c.expected)
        << std::hex << c.collation << " " << c.b << " / " << c.a;
  }
}

TEST(CollationBinary, CompareEdgeCases) {
  struct Case {
    std::string a, b;
    Int32 partialLength;
    bool ignoreCase;
    Int32 expected;
  } cases[] = {
      {"abc", "abc  ", 0, false, 0}, {"abc", "ABC", 0, false, 1},   {"abc", "ABC", 0, true, 0},
      {"abX", "abY", 2, false, 0},   {"abX", "abY", 3, false, -1},  {"ab", "abc", 5, false, -1},
      {"ab ", "ab", 5, false, 1},    {"ab ", "ab", 0, false, 0},    {"", "", 0, false, 0},
      {"\xFF", "\x9F", 0, true, 0},  {"\xFF", "\x9F", 0, false, 1}, {"\x9A", "\x8A", 0, true, 0},
      {"\xE0", "\xC0", 0, true, 0},  {"\xF7", "\xD7", 0, true, 1},  // division and multiplication
                                                                    // signs are not letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBinaryText(c.a, c.b, c.partialLength, c.ignoreCase), c.expected)
        << c.a << " / " << c.b;
    EXPECT_EQ(CompareBinaryText(c.b, c.a, c.partialLength, c.ignoreCase), -c.expected);
    // Collation 0 with the case bit takes the same binary path.
    Int32 collation = c.ignoreCase ? CI : 0;
    EXPECT_EQ(CompareTexts(collation, c.a, c.b, c.partialLength, false), c.expected);
    std::u16string wa(c.a.begin(), c.a.end()), wb(c.b.begin(), c.b.end());
    for (char16_t& u : wa) u &= 0xFF;
    for (char16_t& u : wb) u &= 0xFF;
    EXPECT_EQ(CompareWide(collation, wa, wb, c.partialLength), c.expected) << c.a << " / " << c.b;
  }
  // Sharp s has no capital in the binary collation: it equals nothing else.
  for (int c = 0; c < 256; ++c) {
    if (c == 223) continue;
    std::string other(1, static_cast<char>(c));
    EXPECT_NE(CompareBinaryText("\xDF", other, 0, true), 0) << c;
  }
}

TEST(CollationCase, MappingUnderCollations) {
  struct Case {
    Int32 collation;
    const char* text;
    bool upper;
    const char* expected;
  } cases[] = {
      {0, "\xE0\xF7z", true, "\xC0\xF7Z"},
      {0, "\xC0\x8AZ", false, "\xE0\x9Az"},
      {ENU, "abc\xFF", true, "ABC\x9F"},
      {ENU | CI, "I", false, "i"},
      {ENU, "\xB5", true, "\xB5"},  // micro sign: its capital is not in 1252, so it stays
      {TRK, "I", false, "\xFD"},    // dotless i in 1254
      {TRK, "i", true, "\xDD"},     // dotted capital I
      {TRK, "\xDD", false, "i"},
      {1068, "I", false, "\xFD"},  // Azeri (Latin)
      {RUS, "\xE0\xFF", true, "\xC0\xDF"},
      {JPN, "\x82\x81z", true, "\x82\x60Z"},  // full-width a in Shift-JIS
  };
  for (const Case& c : cases) {
    std::string result =
        c.upper ? UpperCaseCollation(c.collation, c.text) : LowerCaseCollation(c.collation, c.text);
    EXPECT_EQ(result, c.expected) << std::hex << c.collation << " " << c.text;
  }
  struct WideCase {
    Int32 collation;
    std::u16string text;
    bool upper;
    std::u16string expected;
  } wideCases[] = {
      {TRK, u"I", false, u"\u0131"},
      {TRK, u"i", true, u"\u0130"},
      {ENU, u"I", false, u"i"},
      {ENU, u"i", true, u"I"},
      {ENU, u"\u00DF", true, u"\u00DF"},  // keeps its length
      {ENU, u"\u0101\U00010428", true, u"\u0100\U00010400"},
      {0, u"\u00E9\u0101", true, u"\u00C9\u0101"},
      {0, u"\u00C9\u0100", false, u"\u00E9\u0100"},
  };
  for (const WideCase& c : wideCases) {
    std::u16string result = c.upper ? UpperCaseCollationWide(c.collation, c.text)
                                    : LowerCaseCollationWide(c.collation, c.text);
    EXPECT_EQ(result, c.expected) << std::hex << c.collation;
  }
}

TEST(CollationCodePage, AllBytesOf1252RoundTrip) {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  std::u16string wide = AnsiToWideText(bytes, 1252);
  ASSERT_EQ(wide.size(), 255u);
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x91 - 1], u'\u2018');
  EXPECT_EQ(wide[0xFF - 1], u'\u00FF');
  EXPECT_EQ(WideToAnsiText(wide, 1252), bytes);
  EXPECT_EQ(AnsiToWideText(bytes, 0), wide);
  EXPECT_EQ(WideToAnsiText(wide, 0), bytes);
}

TEST(CollationCodePage, ConversionCases) {
  struct Case {
    Int32 codePage;
    std::u16string wide;
    std::string ansi;
  };
  const Case roundTrips[] = {
      {1251, u"\u041F\u0440\u0438", "\xCF\xF0\xE8"},
      {1254, u"\u0130\u0131", "\xDD\xFD"},
      {932, u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
      {936, u"\u4E2D", "\xD6\xD0"},
  };
  for (const Case& c : roundTrips) {
    EXPECT_EQ(WideToAnsiText(c.wide, c.codePage), c.ansi) << c.codePage;
    EXPECT_EQ(AnsiToWideText(c.ansi, c.codePage), c.wide) << c.codePage;
  }
  // Characters a page cannot hold become "?", never a look-alike: a full-width
  // apostrophe must not turn into a quote.
  const Case lossy[] = {
      {1252, u"a\u0100\u221Eb", "a??b"},
      {1252, u"\uFF07\uFF21", "??"},
      {1252, u"x\U0001F600y", "x?y"},  // one "?" for a surrogate pair
      {1252, u"\xD800z", "?z"},        // a lone surrogate
      {1251, u"\u00E9", "?"},
      {932, u"\u00E9a", "?a"},
  };
  for (const Case& c : lossy) EXPECT_EQ(WideToAnsiText(c.wide, c.codePage), c.ansi);
  // Conversion stops at the first NUL.
  EXPECT_EQ(AnsiToWideText(std::string("ab\0cd", 5), 1252), u"ab");
  EXPECT_EQ(WideToAnsiText(std::u16string(u"ab\0cd", 5), 1252), "ab");
  EXPECT_EQ(AnsiToWideText("", 1252), u"");
  // A byte the page leaves undefined decodes to the replacement character.
  EXPECT_EQ(AnsiToWideText("\xD2", 1253), u"\uFFFD");
  EXPECT_EQ(WideToAnsiText(AnsiToWideText("a\xD2", 1253), 1253), "a?");
  EXPECT_EQ(AnsiToWideText("abc", 12345), u"");
}

// Every thread compares with its own collator clones; results must not differ
// from a single thread's.
TEST(CollationCompare, ConcurrentComparesAgree) {
  const std::vector<std::string> words = {"apple",  "Apple",     "\xE1pple", "banana", "Banana",
                                          "cherry", "M\xFCller", "Mueller",  "czar",   "chico"};
  const Int32 collations[] = {ENU, ENU | CI, ENU | AI, DEP | AI, ESP, TRK | CI};
  std::vector<Int32> expected;
  for (Int32 collation : collations)
    for (const auto& a : words)
      for (const auto& b : words) expected.push_back(CompareTexts(collation, a, b, 0, false));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        size_t k = 0;
        for (Int32 collation : collations)
          for (const auto& a : words)
            for (const auto& b : words)
              if (CompareTexts(collation, a, b, 0, false) != expected[k++]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
}  // namespace qlx
