/*
 * Covers the text helpers around SQL: quoting, XML escaping, replacing and wrapping text, building
 * and splitting qualified names, and the scanner that turns named parameters into question marks.
 * The scanning functions take a position counted from 1 and move it forward as they read, so
 * repeated calls walk through the text and end one past its last character. Most tests pin exact
 * output strings, including the results for empty and unterminated input.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qlxenv.h"
#include "qlxquote.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

TEST(Quote, QuoteTextDoublesInnerQuotes) {
  EXPECT_EQ(QuoteText("O'Brien", '\''), "'O''Brien'");
  EXPECT_EQ(QuoteText("", '\''), "''");
  EXPECT_EQ(QuoteText("a \"b\" c", '"'), "\"a \"\"b\"\" c\"");
  // Two inner quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(QuoteText("''", '\''), "''''''");
  // An embedded NUL does not end the text.
  EXPECT_EQ(QuoteText(std::string("a\0'b", 4), '\''), std::string("'a\0''b'", 7));
}

TEST(Quote, WideTextCannotSmuggleQuotes) {
  // Look-alikes of the quote characters (fullwidth, modifier and prime forms)
  // must not turn into ' or " on the way to a code page, or text quoted after
  // conversion could end its literal early.
  std::u16string lookAlikes = u"\uFF07\uFF02\u02BC\u02B9\u02BA\u2032\u2033\u02C8";
  std::string ansi = WideToAnsiText(u"O" + lookAlikes + u"Brien", 0);
  EXPECT_EQ(ansi.find('\''), std::string::npos) << ansi;
  EXPECT_EQ(ansi.find('"'), std::string::npos) << ansi;
  std::string quoted = QuoteText(ansi, '\'');
  // Searching from index 1 skips the opening quote; the next one found must be the last character,
  // which proves that nothing inside could close the literal.
  EXPECT_EQ(quoted.find('\'', 1), quoted.size() - 1);
}

TEST(Quote, XMLTextRoundTrip) {
  std::string text = "a<b & \"c\" it's >";
  std::string encoded = EncodeXMLText(text);
  EXPECT_EQ(encoded, "a&lt;b &amp; &quot;c&quot; it&apos;s &gt;");
  EXPECT_EQ(DecodeXMLText(encoded), text);
  // Incomplete or unknown entities stay; a produced character is not rescanned.
  EXPECT_EQ(DecodeXMLText("&foo; &amp &lt"), "&foo; &amp &lt");
  EXPECT_EQ(DecodeXMLText("&amp;lt;"), "&lt;");
  // Encoding turns the ampersand of "&amp;" into an entity of its own, giving "&amp;amp;", so one
  // decoding returns the original text.
  EXPECT_EQ(DecodeXMLText(EncodeXMLText("&amp;")), "&amp;");
}

TEST(Quote, AssemblyHelpers) {
  // Only the first letter of a word changes, so "wORLD" becomes "WORLD". Commas and hyphens start
  // a new word, and a word led by a digit stays as it is.
  EXPECT_EQ(CapitalizeWords("hello wORLD,foo-bar 2x"), "Hello WORLD,Foo-Bar 2x");
  EXPECT_EQ(CapitalizeWords("\xe9t\xe9 a"), "\xc9t\xe9 A");
  EXPECT_EQ(ReplaceText("aAaA", "a", "b", false), "bAbA");
  EXPECT_EQ(ReplaceText("aAaA", "a", "b", true), "bbbb");
  // The replacement is not searched again: the first "aa" becomes "a" and the last "a" is copied,
  // giving "aa" and not "a".
  EXPECT_EQ(ReplaceText("aaa", "aa", "a", false), "aa");
  EXPECT_EQ(ReplaceText("abc", "", "x", false), "abc");
  // The position counts from 1, so 7 is the "w".
  EXPECT_EQ(ReplaceAt("Hello world", "world", 7, "there"), "Hello there");
  EXPECT_EQ(RepeatText("=-", 3), "=-=-=-");
  EXPECT_EQ(RepeatText("x", 0), "");
  EXPECT_EQ(IfThenText(false, "a", "b"), "b");
  TQLXStringBuilder builder;
  AppendWithSeparator("a", builder, ", ");
  // An empty text still gets its separator once the builder holds something, which leaves the gap
  // in "a, , b".
  AppendWithSeparator("", builder, ", ");
  AppendWithSeparator("b", builder, ", ");
  EXPECT_EQ(builder.GetText(), "a, , b");
}

TEST(Quote, WrapLines) {
  const std::string crlf = "\r\n";
  // Breaks at the last blank before the line passes the limit.
  EXPECT_EQ(WrapLines("aaa bbb ccc", crlf, " ,", 5, false), "aaa\r\nbbb\r\nccc");
  // A comma is not lost: the line break follows it.
  EXPECT_EQ(WrapLines("aa,bb,cc", crlf, " ,", 4, false), "aa,\r\nbb,\r\ncc");
  // Without force a long word grows until the next break character.
  EXPECT_EQ(WrapLines("abcdefg hi", crlf, " ", 3, false), "abcdefg\r\nhi");
  // With force the break comes after the character that passes the limit, so a limit of 3 gives a
  // first line of four characters.
  EXPECT_EQ(WrapLines("abcdefg", crlf, " ", 3, true), "abcd\r\nefg");
  // Existing line breaks restart the count.
  EXPECT_EQ(WrapLines("abcd\ncd ef", crlf, " ", 5, false), "abcd\ncd ef");
  EXPECT_EQ(WrapLines("short", crlf, " ", 80, false), "short");
}

// A default schema is left out when no database is given, compared without regard to case or
// trailing blanks. With a database, an empty schema is filled in by the default, so the parts keep
// their places.
TEST(Quote, QualifiedNames) {
  EXPECT_EQ(BuildQualifiedName("", "Default", "T", "C", "Default"), "T.C");
  EXPECT_EQ(BuildQualifiedName("", "default ", "T", "C", "Default"), "T.C");
  EXPECT_EQ(BuildQualifiedName("", "S", "T", "C", "Default"), "S.T.C");
  EXPECT_EQ(BuildQualifiedName("D", "", "T", "C", "Default"), "D.Default.T.C");
  EXPECT_EQ(BuildQualifiedName("D", "S", "T", "C", "Default"), "D.S.T.C");
  EXPECT_EQ(BuildQualifiedName("", "", "", "C", "Default"), "C");

  struct Case {
    std::string name, database, schema, qualifier, last;
  } cases[] = {
      {"b", "", "", "", "b"},
      {"a.b", "", "", "a", "b"},
      {"s.a.b", "", "s", "a", "b"},
      {"a.b.c.d", "a", "b", "c", "d"},
      {"a.b.c.d.e", "a", "b", "c", "d"},
      {"\"x.y\".z", "", "\"x", "y\"", "z"},
  };
  // Parts are assigned so that the last one is the column: "a.b" fills qualifier and last part,
  // "s.a.b" the schema too. From a fifth part on the rest is dropped, and a dot inside double
  // quotes still separates.
  for (const auto& c : cases) {
    auto parts = SplitQualifiedName(c.name);
    EXPECT_EQ(parts.Database, c.database) << c.name;
    EXPECT_EQ(parts.Schema, c.schema) << c.name;
    EXPECT_EQ(parts.Qualifier, c.qualifier) << c.name;
    EXPECT_EQ(parts.LastPart, c.last) << c.name;
  }
}

TEST(Quote, SmallHelpers) {
  std::string guid = NewGUIDText();
  // 32 hex digits, four hyphens and two braces make 38; the opening brace shifts the hyphens to
  // indexes 9, 14, 19 and 24.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[i], '-');
  for (char c : guid.substr(1, 36))
    EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
  EXPECT_NE(NewGUIDText(), guid);

  EXPECT_TRUE(HasUnicodeBOM({0xFF, 0xFE, 0x41}));
  EXPECT_FALSE(HasUnicodeBOM({0xFF}));
  EXPECT_FALSE(HasUnicodeBOM({0xFE, 0xFF}));
  // A zero in either byte of a pair counts, whatever the byte order, but a lone zero byte is too
  // little to judge by.
  EXPECT_TRUE(LooksLikeWideText({0x41, 0x00}));
  EXPECT_TRUE(LooksLikeWideText({0x00, 0x41}));
  EXPECT_FALSE(LooksLikeWideText({0x41, 0x42, 0x00}));
  EXPECT_FALSE(LooksLikeWideText({0x00}));
}

// Records each reported parameter in order. The callback captures this object's address, so the
// object must stay in place while the callback is used; names are copied into strings and do not
// depend on the scanned text.
struct Collected {
  std::vector<std::pair<std::string, Int32>> params;
  TQLXAddParamCallback Callback() {
    return [this](std::string_view name, Int32 type) { params.emplace_back(name, type); };
  }
};

TEST(Preprocess, NamedParametersBecomePositional) {
  std::string sql =
      "SELECT * FROM T WHERE Id = :Id AND Name = :\"a b\" AND At = '10:30' -- :x\r\n"
      "  AND /* :y */ Cast(Z AS INT)::T OR W = : OR V = :Id";
  Collected collected;
  Int32 position = 1;
  std::string result =
      PreprocessSQL(sql, position, collected.Callback(), TQLXPreprocessMode::Normal);
  EXPECT_EQ(result,
            "SELECT * FROM T WHERE Id = ? AND Name = ? AND At = '10:30' -- :x\r\n"
            "  AND /* :y */ Cast(Z AS INT)::T OR W = : OR V = ?");
  EXPECT_EQ(position, static_cast<Int32>(sql.size()) + 1);
  // A name used twice is reported twice, because each question mark needs its own entry. The
  // colons in the quoted time, in both comments, in "::T" and before a blank are left as they
  // were.
  std::vector<std::pair<std::string, Int32>> expected = {{"Id", 1}, {"a b", 1}, {"Id", 1}};
  EXPECT_EQ(collected.params, expected);
}

TEST(Preprocess, QuotedTextsAndCommentsAreOpaque) {
  struct Case {
    std::string sql, expected;
  } cases[] = {
      {"'it''s :a' :b", "'it''s :a' ?"},
      {"\"col \"\":x\" :b", "\"col \"\":x\" ?"},
      {"/* unterminated :a", "/* unterminated :a"},
      {"'unterminated :a", "'unterminated :a"},
      {"a -- c\n:b", "a -- c\n?"},
      {"x=:1abc;", "x=?;"},
      {"{:a}", "{?}"},
      {":\"\"", ":\"\""},
  };
  // The null callback shows that replacement works without anyone collecting names. A name may
  // begin with a digit and ends at the semicolon or brace, while an empty quoted name is no
  // parameter and stays.
  for (const auto& c : cases) {
    Int32 position = 1;
    EXPECT_EQ(PreprocessSQL(c.sql, position, nullptr, TQLXPreprocessMode::Normal), c.expected)
        << c.sql;
  }
  // Starting inside the text copies from there.
  Int32 position = 8;
  // Position 8 is the colon, and the result holds only what follows from there, not the skipped
  // "SELECT ".
  EXPECT_EQ(PreprocessSQL("SELECT :a", position, nullptr, TQLXPreprocessMode::Normal), "?");
}

// The keyword scan returns bare words as written and passes over comments, quoted texts and
// punctuation. The token scan also returns quoted texts with their quotes and the parentheses, but
// still skips comments and the semicolon.
TEST(Preprocess, KeywordAndTokenScans) {
  std::string text =
      "-- header :x\r\n/* block */ 'quoted BEGIN' ; PROCEDURE \"P\" (IN a INT) BEGIN END";
  Int32 position = 1;
  EXPECT_EQ(GetFirstKeyword(text, position), "PROCEDURE");
  EXPECT_EQ(GetFirstKeyword(text, position), "IN");
  EXPECT_EQ(GetFirstKeyword(text, position), "a");
  EXPECT_EQ(GetFirstKeyword(text, position), "INT");
  EXPECT_EQ(GetFirstKeyword(text, position), "BEGIN");
  EXPECT_EQ(GetFirstKeyword(text, position), "END");
  EXPECT_EQ(GetFirstKeyword(text, position), "");
  EXPECT_EQ(position, static_cast<Int32>(text.size()) + 1);

  std::vector<std::string> tokens;
  // The keyword scan left the position past the end, so without this reset the loop would stop at
  // once with no tokens.
  position = 1;
  for (std::string token = GetFirstToken(text, position); !token.empty();
       token = GetFirstToken(text, position))
    tokens.push_back(token);
  std::vector<std::string> expected = {
      "'quoted BEGIN'", "PROCEDURE", "\"P\"", "(", "IN", "a", "INT", ")", "BEGIN", "END"};
  EXPECT_EQ(tokens, expected);
}

}  // namespace
}  // namespace qlx
